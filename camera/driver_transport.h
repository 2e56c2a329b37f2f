// The camera transport over the camera's driver (zarnusb), reached through
// the Win32 calls: SetupAPI lists the driver's device interfaces, and every
// transfer opens the device path with its pipe suffix, reads or writes once
// and closes it again. Control requests give the device descriptor and the
// driver's version.
#ifndef CAMERA_DRIVER_TRANSPORT_H
#define CAMERA_DRIVER_TRANSPORT_H

#include "camera/camera_transport.h"

#include <array>

class DriverTransport : public CameraTransport {
  public:
    DriverTransport();

    int32_t Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) override;
    void EnumerateDevices() override;
    int32_t TestOpen() override;
    void ReadDeviceDescriptor() override;
    int32_t GetDevicePath(char* buffer, size_t capacity) override;
    // "3.0.4 [P]" for zarnusb: major, minor, build and the build type's letter.
    int32_t GetDriverVersion(char* buffer, size_t capacity) override;

    // The first 9 bytes of the device's configuration descriptor.
    int32_t GetConfigurationDescriptor(std::array<uint8_t, 9>* descriptor);

    // The longest path CreateFile takes: the device path, "\" and a pipe name.
    static constexpr size_t kMaxPipePath = 259;
};

#endif
