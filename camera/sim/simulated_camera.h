// A simulated camera: the firmware side of both protocol generations, seen
// as the bytes of bulk transfers on endpoints 0x01 (out) and 0x81 (in) plus
// the USB device descriptor. Its settings come from DIR/camera.conf, its
// media are the folders DIR/internal and DIR/card (see camera/sim/README.md).
#ifndef CAMERA_SIM_SIMULATED_CAMERA_H
#define CAMERA_SIM_SIMULATED_CAMERA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class BulkResult {
    Ok,       // *transferred may be less than asked for (a short transfer)
    Failed,   // the endpoint stalled
    Overflow, // the device sent more than asked; *transferred is the capacity
    Timeout,  // the transfer never completes; nothing moved
    NoDevice, // the camera was unplugged
};

class CameraFirmware;

class SimulatedCamera {
  public:
    // Null with a one-line reason in *error when DIR or its settings are unusable.
    static std::unique_ptr<SimulatedCamera> Open(const std::string& dir, std::string* error);
    ~SimulatedCamera();
    SimulatedCamera(const SimulatedCamera&) = delete;
    SimulatedCamera& operator=(const SimulatedCamera&) = delete;

    // The 18-byte device descriptor; empty once the camera is unplugged.
    std::vector<uint8_t> DeviceDescriptor() const;
    bool IsPlugged() const;

    BulkResult BulkOut(const uint8_t* data, size_t length, size_t* transferred);
    BulkResult BulkIn(uint8_t* buffer, size_t capacity, size_t* transferred);

  private:
    explicit SimulatedCamera(std::unique_ptr<CameraFirmware> firmware);
    std::unique_ptr<CameraFirmware> firmware_;
};

} // namespace sim

#endif
