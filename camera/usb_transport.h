// The camera transport over USB through libusb: the attached devices whose
// vendor and product ids are in the model table, bulk transfers on the
// camera's in and out endpoints.
#ifndef CAMERA_USB_TRANSPORT_H
#define CAMERA_USB_TRANSPORT_H

#include "camera/camera_transport.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

class UsbTransport : public CameraTransport {
  public:
    UsbTransport();
    ~UsbTransport() override;
    UsbTransport(const UsbTransport&) = delete;
    UsbTransport& operator=(const UsbTransport&) = delete;

    int32_t Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) override;
    void EnumerateDevices() override;
    int32_t TestOpen() override;
    void ReadDeviceDescriptor() override;
    int32_t GetDevicePath(char* buffer, size_t capacity) override;
    // "libusb" and the library's version.
    int32_t GetDriverVersion(char* buffer, size_t capacity) override;
    int32_t SetOption(bool flag) override;

    // A camera that stops answering fails the transfer after this long
    // (plus the time the length needs at a slow rate) instead of hanging.
    static constexpr unsigned kTransferTimeoutMs = 10000;
    static unsigned TransferTimeoutMs(size_t length);

  private:
    // Runs `use` on the device of `path`, when one is attached.
    bool WithDevice(const std::string& path, const std::function<void(libusb_device*)>& use);
    bool OpenSelected();
    void CloseHandle();

    libusb_context* context_ = nullptr;
    libusb_device_handle* handle_ = nullptr; // kept open between transfers
    std::string handle_path_;                // the device `handle_` belongs to
};

#endif
