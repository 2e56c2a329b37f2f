// The simulated camera's firmware: the protocol of its generation behind
// the bulk endpoints, with the configured transfer faults in front of it.
#ifndef CAMERA_SIM_CAMERA_FIRMWARE_H
#define CAMERA_SIM_CAMERA_FIRMWARE_H

#include "camera/sim/camera_state.h"
#include "camera/sim/simulated_camera.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {

class CameraFirmware {
  public:
    static std::unique_ptr<CameraFirmware> Create(const std::filesystem::path& dir,
                                                  std::string* error);

    std::vector<uint8_t> DeviceDescriptor() const;
    // False once unplugged by a fault, and while the file DIR/unplugged exists.
    bool plugged() const;
    BulkResult BulkOut(const uint8_t* data, size_t length, size_t* transferred);
    BulkResult BulkIn(uint8_t* buffer, size_t capacity, size_t* transferred);

  private:
    enum class Fault { None, Fail, Short, Long, Stall, Unplug };
    CameraFirmware(std::filesystem::path dir, const CameraSettings& settings);
    Fault NextTransferFault();
    // The result of a fault that ends a transfer before anything moves.
    std::optional<BulkResult> Stop(Fault fault);

    CameraState state_;
    std::unique_ptr<Protocol> protocol_;
    uint32_t transfers_ = 0;
    bool plugged_ = true;
};

} // namespace sim

#endif
