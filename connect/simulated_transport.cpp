/*
 * Adapts a simulated camera to the camera transport interface. Open builds the camera from a
 * folder and hands it to the private constructor, which calls Start once the camera and path are
 * in place. Enumeration, the open test and the descriptor read all consult the camera's plugged
 * state and descriptor. Transfer opens the pipe with retries, moves bytes through the camera's
 * bulk calls and maps each bulk result to a camera status.
 */
#include "connect/simulated_transport.h"

#include "camera/camera_status.h"
#include "camera/sim/simulated_camera.h"

std::unique_ptr<SimulatedTransport> SimulatedTransport::Open(const std::string& dir,
                                                             std::string* error) {
    // On a null camera this returns null as well and adds nothing to error beyond what the
    // camera's Open wrote.
    std::unique_ptr<sim::SimulatedCamera> camera = sim::SimulatedCamera::Open(dir, error);
    if (camera == nullptr) {
        return nullptr;
    }
    return std::unique_ptr<SimulatedTransport>(
        new SimulatedTransport(std::move(camera), "sim:" + dir));
}

SimulatedTransport::SimulatedTransport(std::unique_ptr<sim::SimulatedCamera> camera,
                                       std::string path)
    : camera_(std::move(camera)), path_(std::move(path)) {
    Start();
}

SimulatedTransport::~SimulatedTransport() = default;

void SimulatedTransport::EnumerateDevices() {
    // An unplugged simulated camera adds no device to the list at all.
    if (!camera_->IsPlugged()) {
        return;
    }
    DeviceRecord record;
    record.device_path = path_;
    record.driver_kind = 0;
    AddDevice(std::move(record));
}

int32_t SimulatedTransport::TestOpen() {
    // Both a selected device and a camera that is still plugged are needed, so unplugging after
    // enumeration gives kStatusNoDevice.
    return selected_device() != nullptr && camera_->IsPlugged() ? kStatusOk : kStatusNoDevice;
}

void SimulatedTransport::ReadDeviceDescriptor() {
    const std::vector<uint8_t> bytes = camera_->DeviceDescriptor();
    StoreDeviceDescriptor(bytes.data(), bytes.size());
}

int32_t SimulatedTransport::GetDevicePath(char* buffer, size_t capacity) {
    return CopySelectedDevicePath(buffer, capacity);
}

int32_t SimulatedTransport::GetDriverVersion(char* buffer, size_t capacity) {
    const bool selected = selected_device() != nullptr;
    // Without a selected device the buffer still receives an empty text alongside the failure
    // status.
    CopyText(selected ? "simulated camera" : "", buffer, capacity);
    return selected ? kStatusOk : kStatusPipeOpenFailed;
}

// The flag has no effect on the simulated camera, and the call always succeeds.
int32_t SimulatedTransport::SetOption(bool) {
    return kStatusOk;
}

int32_t SimulatedTransport::Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) {
    // count is zeroed first, so every early return reports that nothing moved.
    if (count != nullptr) {
        *count = 0;
    }
    if (selected_device() == nullptr) {
        return kStatusPipeOpenFailed;
    }
    // The shared retry helper opens the pipe, with the camera's plugged state as the condition it
    // tests.
    const int32_t opened = OpenPipeWithRetries([this] { return camera_->IsPlugged(); });
    if (opened != kStatusOk) {
        return opened;
    }
    size_t moved = 0;
    const sim::BulkResult result =
        write ? camera_->BulkOut(buffer, length, &moved) : camera_->BulkIn(buffer, length, &moved);
    if (count != nullptr) {
        *count = moved;
    }
    switch (result) {
    case sim::BulkResult::Ok:
        // A bulk call that succeeded but moved fewer bytes than asked, such as 512 of 1024, is a
        // short transfer, while count still reports 512.
        return moved < length ? kStatusTransferTooShort : kStatusOk;
    case sim::BulkResult::Overflow:
        return kStatusTransferTooLong;
    case sim::BulkResult::Timeout:
        // A transfer that never completes ends as a timed-out transfer, so the
        // layer above handles a stalled simulated camera like a stalled USB one.
        return kTransferErrorTimedOut;
    case sim::BulkResult::NoDevice:
        // A camera that vanished mid-transfer is reported like a disconnected USB device.
        return kTransferErrorDisconnected;
    case sim::BulkResult::Failed:
    // Failed, and any result not listed above, ends as a plain transfer failure.
    default:
        return kTransferErrorFailed;
    }
}
