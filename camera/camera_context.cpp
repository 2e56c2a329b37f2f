/*
 * Builds the context around its transport and one protocol object per generation, and hands
 * Refresh to the object that matches the selected device's release number. Generation is worked
 * out again at every call, so if the transport selects another device the protocol changes with
 * it, without the context being rebuilt.
 */
#include "camera/camera_context.h"
#include "camera/context_generations.h"

#include "camera/camera_status.h"
#include "camera/wire/usb_device.h"

CameraContext::CameraContext(std::unique_ptr<CameraTransport> transport)
    : transport_(std::move(transport)), first_generation_(std::make_unique<FirstGeneration>(*this)),
      second_generation_(std::make_unique<SecondGeneration>(*this)) {}

// Defined here, where the Protocol classes are complete, because a unique_ptr can only delete a
// complete type.
CameraContext::~CameraContext() = default;

ProtocolGeneration CameraContext::Generation() const {
    const DeviceRecord* device = transport_->selected_device();
    // With no selected device the release is taken as 0.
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
    // shrink_to_fit asks the vector to give back spare capacity, so shrinking the buffer can
    // actually free memory.
    transfer_buffer_.shrink_to_fit();
}

int32_t CameraContext::Refresh() {
    // Both caches are cleared before the connection check, so a failed Refresh leaves them empty
    // rather than stale.
    info_ = wire::DeviceInfoBlock{};
    settings_ = wire::SettingsBlock{};
    if (GetProperty(kPropertyConnected, nullptr) != 1) {
        return kStatusNotConnected;
    }
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr ? protocol->Refresh() : kStatusUnknownGeneration;
}

CameraContext::Protocol* CameraContext::CurrentProtocol() {
    return ForGeneration(Generation(), first_generation_.get(), second_generation_.get());
}
