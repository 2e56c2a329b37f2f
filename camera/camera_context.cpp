#include "camera/camera_context.h"

#include "camera/camera_status.h"
#include "camera/wire/usb_device.h"

CameraContext::CameraContext(std::unique_ptr<CameraTransport> transport)
    : transport_(std::move(transport)) {}

CameraContext::~CameraContext() = default;

ProtocolGeneration CameraContext::Generation() const {
    const DeviceRecord* device = transport_->selected_device();
    const uint16_t release = device != nullptr ? device->descriptor.device_release : 0;
    switch (release) {
    case wire::kReleaseFirstGeneration:
        return ProtocolGeneration::First;
    case wire::kReleaseSecondGeneration:
        return ProtocolGeneration::Second;
    default:
        return ProtocolGeneration::Unknown;
    }
}

void CameraContext::ResizeTransferBuffer(size_t size) {
    transfer_buffer_.resize(size);
    transfer_buffer_.shrink_to_fit();
}

int32_t CameraContext::Refresh() {
    info_ = wire::DeviceInfoBlock{};
    settings_ = wire::SettingsBlock{};
    if (GetProperty(kPropertyConnected, nullptr) != 1) {
        return kStatusNotConnected;
    }
    switch (Generation()) {
    case ProtocolGeneration::First:
        return RefreshFirstGeneration();
    case ProtocolGeneration::Second:
        return RefreshSecondGeneration();
    default:
        return kStatusUnknownGeneration;
    }
}
