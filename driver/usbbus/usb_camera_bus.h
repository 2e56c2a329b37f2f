// A USB port with a simulated camera plugged in: the bus driver's physical
// device below a function driver. It answers the USB request blocks the
// function driver submits (descriptors, configuration, pipe abort and reset,
// endpoint status, port reset) and carries bulk transfers to the camera's
// firmware (sim::SimulatedCamera) from a thread of its own, as the host
// controller does. The camera's fault injection reaches the driver as USB
// errors; a camera that drops off the bus is reported to Plug and Play.
#ifndef DRIVER_USBBUS_USB_CAMERA_BUS_H
#define DRIVER_USBBUS_USB_CAMERA_BUS_H

#include "driver/kernel/kernel.h"
#include "driver/kernel/simulation.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {
class SimulatedCamera;
}

class UsbCameraBus {
  public:
    // The camera's configuration: one vendor-specific interface with the
    // bulk endpoints 0x81 and 0x01 of 64-byte packets.
    static std::vector<uint8_t> CameraConfiguration();

    // Without a camera the port answers only the descriptors it is given.
    explicit UsbCameraBus(std::unique_ptr<sim::SimulatedCamera> camera);
    // Removes the function driver's device (once its handles are closed),
    // deletes the physical device and unloads the bus driver.
    ~UsbCameraBus();
    UsbCameraBus(const UsbCameraBus&) = delete;
    UsbCameraBus& operator=(const UsbCameraBus&) = delete;

    DEVICE_OBJECT* PhysicalDevice() const { return bus_.physical_device; }

    // What the device reports instead of its own descriptors (set before Attach).
    void SetConfigurationDescriptor(std::vector<uint8_t> configuration);
    void SetDeviceDescriptor(std::vector<uint8_t> device);
    void SetString(uint8_t index, const std::u16string& text);
    // A string descriptor as the device sends it, whatever its bytes say.
    void SetStringDescriptor(uint8_t index, std::vector<uint8_t> bytes);
    // An in transfer the camera never answers fails with STATUS_IO_TIMEOUT
    // after base plus 1 ms per 64 bytes (default 10 s), as a host without
    // a time limit of its own would otherwise wait forever.
    void SetUnansweredLimit(std::chrono::milliseconds base);

    // The Plug and Play manager's work on arrival: AddDevice of the function
    // driver, then START_DEVICE; a failed start is followed by REMOVE_DEVICE.
    // Answers the first failure or the start's status.
    NTSTATUS Attach(DRIVER_OBJECT* function_driver);
    // The camera is pulled out: transfers in flight fail with
    // STATUS_DEVICE_NOT_CONNECTED and surprise removal is reported.
    void Unplug();

    // Bulk transfers the bus carried, in order, and the other URB functions.
    struct BulkTransfer {
        uint8_t endpoint;
        uint32_t length;
        bool operator==(const BulkTransfer& other) const {
            return endpoint == other.endpoint && length == other.length;
        }
    };
    std::vector<BulkTransfer> BulkTransfers() const;
    std::vector<USHORT> UrbFunctions() const;
    int PortResets() const;
    size_t PendingTransfers();

  private:
    struct Pipe {
        uint8_t endpoint;
        uint16_t packet_size;
    };

    static NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp);
    static void CancelTransfer(DEVICE_OBJECT* device, IRP* irp);
    static void ReportGone(PVOID context);
    NTSTATUS Handle(IRP* irp);
    NTSTATUS HandlePnp(IRP* irp);
    NTSTATUS HandlePower(IRP* irp);
    NTSTATUS HandleUrb(IRP* irp, URB* urb);
    NTSTATUS GetDescriptor(URB* urb);
    NTSTATUS SelectConfiguration(URB* urb);
    NTSTATUS QueueTransfer(IRP* irp, URB* urb);
    NTSTATUS AbortPipe(URB* urb);
    void CarryTransfers();
    void CarryOne(IRP* irp);
    IRP* TakeNext();
    bool HoldUnanswered(IRP* irp);
    void FailAll(NTSTATUS status, USHORT only_endpoint);
    void MarkGone();
    bool Gone() const;

    std::unique_ptr<sim::SimulatedCamera> camera_;
    ksim::BusDevice bus_;
    DEVICE_OBJECT* function_device_ = nullptr;
    DRIVER_OBJECT* function_driver_ = nullptr;
    WORK_QUEUE_ITEM gone_item_{};

    mutable std::mutex lock_; // guards the fields below and the camera
    std::vector<uint8_t> device_descriptor_;
    std::vector<uint8_t> configuration_;
    std::map<uint8_t, std::vector<uint8_t>> strings_;
    std::vector<Pipe> pipes_; // of the selected configuration
    std::chrono::milliseconds unanswered_limit_{10000};
    bool gone_ = false;
    bool stopping_ = false;
    std::vector<BulkTransfer> bulk_log_;
    std::vector<USHORT> urb_log_;
    int port_resets_ = 0;
    std::condition_variable work_;

    KSPIN_LOCK queue_lock_ = 0; // guards pending_ and unanswered_
    LIST_ENTRY pending_;
    IRP* unanswered_ = nullptr; // the camera never answered it
    int carrying_endpoint_ = -1; // endpoint of the transfer with the camera now
    NTSTATUS carrying_abort_ = STATUS_SUCCESS; // its pipe was aborted meanwhile
    std::chrono::steady_clock::time_point unanswered_deadline_;

    std::thread carrier_;
};

#endif
