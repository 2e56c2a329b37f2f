// Second-generation protocol: a 31-byte command block, an optional data
// phase and a 13-byte status block carrying the command's tag.
#include "camera/camera_status.h"
#include "camera/context_generations.h"

#include <algorithm>

namespace {

// The tag is compared first, so a status block from another command reports a mismatch whatever
// its status says. Any camera status other than ok becomes kStatusCameraRefused.
int32_t CheckStatusBlock(const wire::StatusBlock& status, uint32_t tag) {
    if (status.tag != tag) {
        return kStatusTagMismatch;
    }
    return status.status == wire::kStatusOk ? kStatusOk : kStatusCameraRefused;
}

} // namespace

// Each call takes a fresh tag from tag_counter_, even when the write then fails, and leaves it in
// the command so the caller can match the status block. The data-in flag is set or cleared on
// every call, so the direction always follows data_in whatever flags the block already carried.
bool CameraContext::SendCommandBlock(wire::CommandBlock* command, uint32_t length, bool data_in) {
    command->signature = wire::kCommandSignature;
    command->tag = tag_counter_++;
    command->data_length = length;
    if (data_in) {
        command->flags |= wire::kCommandFlagDataIn;
    } else {
        command->flags &= static_cast<uint8_t>(~wire::kCommandFlagDataIn);
    }
    const auto bytes = command->Encode();
    return transport_->WriteCommand(bytes.data(), bytes.size()) == kStatusOk;
}

int32_t CameraContext::ReadStatusBlock(wire::StatusBlock* status) {
    // The block starts zero-filled so that a failed transfer still decodes to a defined value. It
    // is decoded whatever the result, and the caller decides from the returned status.
    uint8_t bytes[wire::kStatusBlockSize] = {};
    const int32_t result = transport_->Transfer(bytes, sizeof bytes, false, nullptr);
    wire::StatusBlock::Decode(bytes, sizeof bytes, status);
    return result;
}

// The command is sent, then the data is read from the camera, then the status. The data phase is
// skipped for length 0, and each phase runs only if the one before it succeeded.
int32_t CameraContext::ExchangeIn(wire::CommandBlock* command, wire::StatusBlock* status,
                                  uint8_t* data, uint32_t length) {
    if (!SendCommandBlock(command, length, true)) {
        return kStatusSendFailed;
    }
    if (length > 0 && transport_->Transfer(data, length, false, nullptr) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    if (ReadStatusBlock(status) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    return CheckStatusBlock(*status, command->tag);
}

// This runs the same three phases as ExchangeIn, except that the data is written to the camera
// after the command block.
int32_t CameraContext::ExchangeOut(wire::CommandBlock* command, wire::StatusBlock* status,
                                   const uint8_t* data, uint32_t length) {
    if (!SendCommandBlock(command, length, false)) {
        return kStatusSendFailed;
    }
    if (length > 0 && transport_->WriteCommand(data, length) != kStatusOk) {
        return kStatusSendFailed;
    }
    if (ReadStatusBlock(status) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    return CheckStatusBlock(*status, command->tag);
}

// Here the tag is checked before the read result. A status read that failed and left a
// non-matching block therefore reports kStatusTagMismatch rather than kStatusReceiveFailed.
int32_t CameraContext::ExchangeNone(wire::CommandBlock* command, wire::StatusBlock* status) {
    if (!SendCommandBlock(command, 0, false)) {
        return kStatusSendFailed;
    }
    const int32_t read = ReadStatusBlock(status);
    if (status->tag != command->tag) {
        return kStatusTagMismatch;
    }
    if (read != kStatusOk) {
        return kStatusReceiveFailed;
    }
    return CheckStatusBlock(*status, command->tag);
}

// *count stays 0 unless the exchange succeeds. Then it is the request minus the camera's residue,
// floored at zero: 4096 with residue 512 gives 3584, and with residue 5000 it gives 0.
int32_t CameraContext::ReadSectors(int medium, uint32_t first_sector, uint8_t* buffer,
                                   uint32_t length, uint32_t* count) {
    *count = 0;
    wire::CommandBlock command;
    command.opcode = wire::kGen2ReadSectors;
    command.medium = static_cast<uint8_t>(medium);
    command.SetSector(first_sector);
    wire::StatusBlock status;
    const int32_t result = ExchangeIn(&command, &status, buffer, length);
    if (result == kStatusOk) {
        // A residue larger than the request would claim bytes never read.
        *count = length - std::min(status.residue, length);
    }
    return result;
}

int32_t CameraContext::ReadBlock(uint8_t opcode, uint8_t medium, uint8_t* data, uint32_t length) {
    wire::CommandBlock command;
    command.opcode = opcode;
    command.medium = medium;
    wire::StatusBlock status;
    return ExchangeIn(&command, &status, data, length);
}

// The info block is decoded and the transfer buffer sized even when the read failed, and only then
// is that failure returned. The fixed-transfer format uses the wire constant and other formats use
// the size the camera reports, either one capped at kMaxTransferSizeLimit. Unlike the first
// generation, the buffer is resized on any difference, shrinking as well as growing.
int32_t CameraContext::SecondGeneration::Refresh() {
    uint8_t info[wire::kDeviceInfoBlockSize] = {};
    const int32_t info_result = context_.ReadBlock(wire::kGen2DeviceInfo, 0, info, sizeof info);
    wire::DeviceInfoBlock::Decode(info, sizeof info, &context_.info_);
    uint32_t max_transfer = context_.info_.info_format == wire::kInfoFormatFixedTransfer
                                ? wire::kFixedMaxTransferSize
                                : context_.info_.max_transfer_size;
    context_.info_.max_transfer_size = std::min(max_transfer, kMaxTransferSizeLimit);
    // A reported revision of 0 is taken as 2.
    if (context_.info_.hardware_revision == 0) {
        context_.info_.hardware_revision = 2;
    }
    if (context_.transfer_buffer_.size() != context_.info_.max_transfer_size) {
        context_.ResizeTransferBuffer(context_.info_.max_transfer_size);
    }
    if (info_result != kStatusOk) {
        return info_result;
    }

    // A camera that refuses its settings still counts as refreshed; one that
    // stops answering has not been read.
    const int32_t settings_result = context_.ReadSettings();
    return IsTransferFailure(settings_result) ? settings_result : kStatusOk;
}

// settings_ is replaced only by a successful read; on failure it keeps its earlier values.
int32_t CameraContext::ReadSettings() {
    uint8_t settings[wire::kSettingsBlockSize] = {};
    const int32_t result = ReadBlock(wire::kGen2Settings, 0, settings, sizeof settings);
    if (result == kStatusOk) {
        wire::SettingsBlock::Decode(settings, sizeof settings, &settings_);
    }
    return result;
}

// The level comes from a full settings read, so settings_ is refreshed as a side effect.
int32_t CameraContext::SecondGeneration::ReadBatteryByte(uint8_t* status_byte) {
    const int32_t result = context_.ReadSettings();
    if (result == kStatusOk) {
        *status_byte = context_.settings_.battery;
    }
    return result;
}

int32_t CameraContext::SecondGeneration::ReadStorageStatus(uint8_t selector,
                                                           wire::StorageStatus* storage) {
    uint8_t bytes[wire::kStorageStatusSize] = {};
    // The selector travels in the command's medium byte.
    const int32_t result =
        context_.ReadBlock(wire::kGen2StorageStatus, selector, bytes, sizeof bytes);
    if (result == kStatusOk) {
        wire::StorageStatus::Decode(bytes, sizeof bytes, storage);
    }
    return result;
}

// The cached setting is changed first and the whole settings block is then written, so a failed
// exchange leaves settings_ ahead of the camera. There is no boot-loader check here. Ids this
// generation does not handle, the transport option among them, return kStatusWrongGeneration
// before anything is sent.
int32_t CameraContext::SecondGeneration::SetProperty(int32_t id, int32_t value) {
    const uint8_t low_byte = static_cast<uint8_t>(value);
    switch (id) {
    case kPropertyBeep:
        context_.settings_.beep = low_byte;
        break;
    case kPropertyLowLightLockout:
        context_.settings_.low_light = low_byte;
        break;
    case kPropertyAutoShutOff:
        context_.settings_.shut_off = low_byte;
        break;
    case kPropertyPictureCounter:
        // The counter keeps the low 16 bits of value, while the other settings keep only its low
        // byte.
        context_.settings_.picture_counter = static_cast<uint16_t>(value);
        break;
    case kPropertyResolution:
        context_.settings_.resolution = low_byte;
        context_.settings_.picture_width = value != 0 ? 1280 : 640;
        context_.settings_.picture_height = value != 0 ? 960 : 480;
        break;
    default:
        return kStatusWrongGeneration;
    }
    wire::CommandBlock command;
    command.opcode = wire::kGen2Settings;
    wire::StatusBlock reply;
    const auto bytes = context_.settings_.Encode();
    return context_.ExchangeOut(&command, &reply, bytes.data(),
                                static_cast<uint32_t>(bytes.size()));
}
