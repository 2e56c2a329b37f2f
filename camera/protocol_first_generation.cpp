// First-generation protocol: 16-byte commands and replies of 32,768-byte blocks.
#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/directory_reply.h"

namespace {

// Model byte: bit 7 the boot loader, the low 7 bits the hardware revision,
// which reads as 2 for 0xFF, for 0 and whenever bit 1 is set.
uint16_t HardwareRevision(uint8_t model_byte) {
    const uint8_t revision = model_byte & 0x7F;
    if (model_byte == 0xFF || revision == 0 || (model_byte & 0x02) != 0) {
        return 2;
    }
    return revision;
}

} // namespace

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
    if (transfer_buffer_.size() < kFirstGenerationMaxTransfer) {
        ResizeTransferBuffer(kFirstGenerationMaxTransfer);
    }
    return transport_->ReadReply(transfer_buffer_.data(), transfer_buffer_.size(), count);
}

int32_t CameraContext::RefreshFirstGeneration() {
    info_.max_transfer_size = kFirstGenerationMaxTransfer;
    size_t count = 0;
    if (!SendShortCommand(wire::kGen1Info, 1, 0)) {
        return kStatusSendFailed;
    }
    if (ReadReplyToBuffer(&count) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    info_.hardware_id = transfer_buffer_[wire::kInfoHardwareIdOffset];

    if (!SendShortCommand(wire::kGen1Directory, 0, 0)) {
        return kStatusSendFailed;
    }
    if (ReadReplyToBuffer(&count) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    const uint8_t model_byte = transfer_buffer_[wire::kDirectoryModelByteOffset];
    info_.firmware_mode = (model_byte & wire::kModelBootLoader) != 0 ? wire::kFirmwareBootLoader
                                                                     : wire::kFirmwareProduction;
    info_.hardware_revision = HardwareRevision(model_byte);

    DirectoryReply reply;
    if (!ParseDirectoryReply(transfer_buffer_.data(), count, &reply)) {
        return kStatusUnknownDirectoryFormat;
    }
    info_.firmware_version = reply.firmware_version;
    if ((reply.firmware_version & wire::kFirmwareDiagnostic) != 0) {
        info_.firmware_mode = wire::kFirmwareDiagnosticMode;
    }
    const wire::DirectoryTrailer& trailer = reply.trailer;
    settings_.remaining_internal = trailer.remaining_internal;
    settings_.remaining_card = trailer.remaining_card;
    settings_.picture_counter = trailer.picture_counter;
    const bool high =
        (trailer.flags & wire::kDirectoryResolutionMask) == wire::kDirectoryResolutionHigh;
    settings_.resolution = high ? 1 : 0;
    settings_.picture_width = high ? 640 : 320;
    settings_.picture_height = high ? 480 : 240;
    settings_.beep = trailer.flags & wire::kDirectoryFlagBeep;
    settings_.low_light = trailer.low_light;
    settings_.shut_off = trailer.shut_off;
    return kStatusOk;
}
