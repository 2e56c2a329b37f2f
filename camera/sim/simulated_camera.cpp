/*
 * A thin owner of a CameraFirmware: Open builds the firmware from a folder, and each public call
 * forwards to it. Null out-pointers for the error and the transferred count are swapped for local
 * scratch values, so the firmware always gets a usable pointer.
 */
#include "camera/sim/simulated_camera.h"

#include "camera/sim/camera_firmware.h"

namespace sim {

SimulatedCamera::SimulatedCamera(std::unique_ptr<CameraFirmware> firmware)
    : firmware_(std::move(firmware)) {}

SimulatedCamera::~SimulatedCamera() = default;

// The constructor is private, so every camera comes from here. It is null when firmware creation
// fails.
std::unique_ptr<SimulatedCamera> SimulatedCamera::Open(const std::string& dir, std::string* error) {
    std::string ignored;
    std::unique_ptr<CameraFirmware> firmware =
        CameraFirmware::Create(dir, error != nullptr ? error : &ignored);
    if (!firmware)
        return nullptr;
    return std::unique_ptr<SimulatedCamera>(new SimulatedCamera(std::move(firmware)));
}

std::vector<uint8_t> SimulatedCamera::DeviceDescriptor() const {
    return firmware_->DeviceDescriptor();
}

bool SimulatedCamera::IsPlugged() const {
    return firmware_->plugged();
}

BulkResult SimulatedCamera::BulkOut(const uint8_t* data, size_t length, size_t* transferred) {
    size_t ignored = 0;
    return firmware_->BulkOut(data, length, transferred != nullptr ? transferred : &ignored);
}

BulkResult SimulatedCamera::BulkIn(uint8_t* buffer, size_t capacity, size_t* transferred) {
    size_t ignored = 0;
    return firmware_->BulkIn(buffer, capacity, transferred != nullptr ? transferred : &ignored);
}

} // namespace sim
