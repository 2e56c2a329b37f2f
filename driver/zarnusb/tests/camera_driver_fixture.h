// zarnusb on a USB port with a simulated camera: requests sent the way the
// I/O manager sends them, with their NTSTATUS and byte count.
#ifndef DRIVER_ZARNUSB_TESTS_CAMERA_DRIVER_FIXTURE_H
#define DRIVER_ZARNUSB_TESTS_CAMERA_DRIVER_FIXTURE_H

#include "driver/kernel/tests/kernel_test.h"
#include "driver/usbbus/usb_camera_bus.h"
#include "driver/zarnusb/zarnusb.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

struct Result {
    NTSTATUS status;
    ULONG_PTR information;
    std::vector<uint8_t> data; // the output or the bytes read
};

// A read or write sent without waiting for it.
struct PendingRequest {
    KEVENT done;
    IO_STATUS_BLOCK io_status{};
    std::vector<uint8_t> buffer;
    NTSTATUS sent = STATUS_PENDING;
    Result Wait();
};

class CameraDriverTest : public KernelTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the camera folder (its camera.conf with these lines) and the
    // port; Attach loads the driver on it.
    void Plug(const std::string& conf_lines);
    NTSTATUS Attach();
    DEVICE_OBJECT* Top() const { return IoGetAttachedDevice(bus_->PhysicalDevice()); }

    Result Control(ULONG code, const std::vector<uint8_t>& input, ULONG output_length);
    Result Write(const std::vector<uint8_t>& bytes);
    Result Read(ULONG length);
    std::unique_ptr<PendingRequest> StartRead(ULONG length);

    std::filesystem::path dir_;
    std::unique_ptr<UsbCameraBus> bus_;
    DRIVER_OBJECT* driver_ = nullptr;
};

#endif
