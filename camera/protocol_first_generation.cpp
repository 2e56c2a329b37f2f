// First-generation protocol: 16-byte commands and replies of 32,768-byte blocks.
#include "camera/camera_status.h"
#include "camera/context_generations.h"
#include "camera/directory_reply.h"

namespace {

// Model byte: bit 7 the boot loader, the low 7 bits the hardware revision,
// which reads as 2 for 0xFF, for 0 and whenever bit 1 is set.
uint16_t HardwareRevision(uint8_t model_byte) {
    // Only the low 7 bits hold the revision, and bit 7 is left to the caller's boot-loader test.
    // For 0x85 the revision is 5 with bit 1 clear, so 5 is returned. 0x83 has bit 1 set and 0x80
    // has revision 0, so both give 2.
    const uint8_t revision = model_byte & 0x7F;
    if (model_byte == 0xFF || revision == 0 || (model_byte & 0x02) != 0) {
        return 2;
    }
    return revision;
}

} // namespace

// The opcode and two argument bytes are encoded, with the name added only when payload is given.
// It answers true only when the transport reports kStatusOk, and no reply is read here.
bool CameraContext::SendShortCommand(uint8_t opcode, uint8_t argument1, uint8_t argument2,
                                     const char* payload) {
    wire::ShortCommand command;
    command.opcode = opcode;
    command.argument1 = argument1;
    command.argument2 = argument2;
    if (payload != nullptr) {
        command.SetName(payload);
    }
    const auto bytes = command.Encode();
    return transport_->WriteCommand(bytes.data(), bytes.size()) == kStatusOk;
}

int32_t CameraContext::ReadReplyToBuffer(size_t* count) {
    // The buffer grows to the first-generation block size before each read so that a full reply
    // fits. A larger buffer left by another generation is kept as it is.
    if (transfer_buffer_.size() < kFirstGenerationMaxTransfer) {
        ResizeTransferBuffer(kFirstGenerationMaxTransfer);
    }
    return transport_->ReadReply(transfer_buffer_.data(), transfer_buffer_.size(), count);
}

// The info and directory exchanges run in a fixed order: the info reply supplies the hardware id,
// then the directory reply supplies the model byte, firmware version and settings trailer. Any
// failure returns at once and leaves info_ and settings_ holding whatever the earlier steps
// already wrote.
int32_t CameraContext::FirstGeneration::Refresh() {
    context_.info_.max_transfer_size = kFirstGenerationMaxTransfer;
    size_t count = 0;
    if (!context_.SendShortCommand(wire::kGen1Info, 1, 0)) {
        return kStatusSendFailed;
    }
    if (context_.ReadReplyToBuffer(&count) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    context_.info_.hardware_id = context_.transfer_buffer_[wire::kInfoHardwareIdOffset];

    if (!context_.SendShortCommand(wire::kGen1Directory, 0, 0)) {
        return kStatusSendFailed;
    }
    if (context_.ReadReplyToBuffer(&count) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    // The model byte is decoded before ParseDirectoryReply. So firmware_mode and hardware_revision
    // are set even when the reply then turns out to have an unknown format.
    const uint8_t model_byte = context_.transfer_buffer_[wire::kDirectoryModelByteOffset];
    context_.info_.firmware_mode = (model_byte & wire::kModelBootLoader) != 0
                                       ? wire::kFirmwareBootLoader
                                       : wire::kFirmwareProduction;
    context_.info_.hardware_revision = HardwareRevision(model_byte);

    DirectoryReply reply;
    if (!ParseDirectoryReply(context_.transfer_buffer_.data(), count, &reply)) {
        return kStatusUnknownDirectoryFormat;
    }
    context_.info_.firmware_version = reply.firmware_version;
    // The diagnostic bit of the firmware version overrides the boot-loader or production mode
    // taken from the model byte.
    if ((reply.firmware_version & wire::kFirmwareDiagnostic) != 0) {
        context_.info_.firmware_mode = wire::kFirmwareDiagnosticMode;
    }
    const wire::DirectoryTrailer& trailer = reply.trailer;
    context_.settings_.remaining_internal = trailer.remaining_internal;
    context_.settings_.remaining_card = trailer.remaining_card;
    context_.settings_.picture_counter = trailer.picture_counter;
    // Only the exact high pattern under the mask counts as high resolution. Every other value
    // gives 320 x 240.
    const bool high =
        (trailer.flags & wire::kDirectoryResolutionMask) == wire::kDirectoryResolutionHigh;
    context_.settings_.resolution = high ? 1 : 0;
    context_.settings_.picture_width = high ? 640 : 320;
    context_.settings_.picture_height = high ? 480 : 240;
    // The masked bit is stored as it stands, so beep is nonzero when on but need not be 1.
    context_.settings_.beep = trailer.flags & wire::kDirectoryFlagBeep;
    context_.settings_.low_light = trailer.low_light;
    context_.settings_.shut_off = trailer.shut_off;
    return kStatusOk;
}

// *status_byte is written only when the reply's first byte names the battery kind.
int32_t CameraContext::FirstGeneration::ReadBatteryByte(uint8_t* status_byte) {
    size_t count = 0;
    if (!context_.SendShortCommand(wire::kGen1Battery, 0, 0)) {
        return kStatusSendFailed;
    }
    if (context_.ReadReplyToBuffer(&count) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    if (context_.transfer_buffer_[0] != wire::kBatteryReplyKind) {
        return kStatusUnexpectedReplyKind;
    }
    *status_byte = context_.transfer_buffer_[wire::kBatteryByteOffset];
    return kStatusOk;
}

int32_t CameraContext::FirstGeneration::ReadStorageStatus(uint8_t, wire::StorageStatus*) {
    return kStatusWrongGeneration;
}

// Nothing is allowed in boot-loader mode, not even the transport option. The value is cut to its
// low byte before it is sent, so 257 sends 1. A cached setting changes only after its command was
// sent, and no reply is read to confirm it.
int32_t CameraContext::FirstGeneration::SetProperty(int32_t id, int32_t value) {
    if (context_.info_.firmware_mode == wire::kFirmwareBootLoader) {
        return kStatusNotPermitted;
    }
    const uint8_t argument = static_cast<uint8_t>(value);
    const bool extended = context_.info_.firmware_version >= wire::kFirmwareExtendedSettings;
    switch (id) {
    case kPropertyBeep:
        if (!context_.SendShortCommand(wire::kGen1SetBeep, 0, argument)) {
            return kStatusSendFailed;
        }
        context_.settings_.beep = argument;
        return kStatusOk;
    case kPropertyLowLightLockout:
    case kPropertyAutoShutOff: {
        // Low-light lockout and auto shut-off need firmware at or above the extended-settings
        // version.
        if (!extended) {
            return kStatusNotPermitted;
        }
        const bool low_light = id == kPropertyLowLightLockout;
        if (!context_.SendShortCommand(low_light ? wire::kGen1SetLowLight : wire::kGen1SetShutOff,
                                       0, argument)) {
            return kStatusSendFailed;
        }
        (low_light ? context_.settings_.low_light : context_.settings_.shut_off) = argument;
        return kStatusOk;
    }
    case kPropertyPictureCounter:
        // The counter can only be reset: value is ignored and zero is cached.
        if (!context_.SendShortCommand(wire::kGen1ResetCounter, 0, 0)) {
            return kStatusSendFailed;
        }
        context_.settings_.picture_counter = 0;
        return kStatusOk;
    case kPropertyResolution:
        if (!context_.SendShortCommand(wire::kGen1SetResolution, 0, argument)) {
            return kStatusSendFailed;
        }
        context_.settings_.resolution = argument;
        context_.settings_.picture_width = value != 0 ? 640 : 320;
        context_.settings_.picture_height = value != 0 ? 480 : 240;
        return kStatusOk;
    case kPropertyTransportOption:
        return context_.transport_->SetOption(value != 0);
    default:
        return kStatusUnknownProperty;
    }
}
