// Camera properties: settings, status and versions by numeric identifier.
#include "camera/camera_status.h"
#include "camera/context_generations.h"

#include <cstdio>

namespace {

// This buffer size counts the terminator, so property text holds at most 259 characters.
constexpr size_t kPropertyTextCapacity = 260;

// Ties a property id to the storage selector sent to the camera and to which part of the
// StorageStatus answer gives the value.
struct StorageField {
    int32_t id;
    uint8_t selector;
    enum { Value, ByteValue, WriteProtected, Present } field;
};

constexpr StorageField kStorageFields[] = {
    {kPropertyCardValue, wire::kStorageSelectorCard, StorageField::Value},
    {kPropertyInternalValue, wire::kStorageSelectorInternal, StorageField::Value},
    {kPropertyCardByte, wire::kStorageSelectorCard, StorageField::ByteValue},
    {kPropertyInternalByte, wire::kStorageSelectorInternal, StorageField::ByteValue},
    {kPropertyCardWriteProtected, wire::kStorageSelectorCard, StorageField::WriteProtected},
    {kPropertyCardPresent, wire::kStorageSelectorCard, StorageField::Present},
    {kPropertyInternalPresent, wire::kStorageSelectorInternal, StorageField::Present},
    {kPropertySelector0Value, wire::kStorageSelectorTotal, StorageField::Value},
    {kPropertySelector4Value, wire::kStorageSelectorFree, StorageField::Value},
};

const StorageField* FindStorageField(int32_t id) {
    for (const StorageField& field : kStorageFields) {
        if (field.id == id) {
            return &field;
        }
    }
    return nullptr;
}

// Records the code when status is given and returns 0, so a failed property reads as 0.
int32_t Fail(int32_t* status, int32_t code) {
    if (status != nullptr) {
        *status = code;
    }
    return 0;
}

} // namespace

const char* FirmwareModeName(int mode) {
    switch (mode) {
    case wire::kFirmwareBootLoader:
        return "Bootloader";
    case wire::kFirmwareProduction:
        return "Production";
    case wire::kFirmwareDiagnosticMode:
        return "Diagnostic";
    case wire::kFirmwareInternalRom:
        return "Internal ROM";
    case wire::kFirmwareDevelopment:
        return "Development";
    default:
        return "Unknown";
    }
}

// Hardware revision 2 sends a whole-byte level code, with 0x04 meaning not charging: 6 gives 66
// and not charging, and anything above 7 gives 255. Other revisions use bit 0x10 and the low
// nibble: 0x1F gives 100, 0x0F gives 66 while charging, 0x07 gives 66 and 0x03 gives 33.
BatteryStatus DecodeBattery(uint16_t hardware_revision, uint8_t status_byte) {
    BatteryStatus battery;
    if (hardware_revision == 2) {
        battery.not_charging = (status_byte & 0x04) != 0;
        switch (status_byte) {
        case 0:
        case 1:
        case 4:
            battery.level = 0;
            break;
        case 2:
        case 5:
            battery.level = 33;
            break;
        case 3:
        case 6:
            battery.level = 66;
            break;
        case 7:
            battery.level = 100;
            break;
        default:
            battery.level = 255;
            break;
        }
    } else {
        battery.not_charging = (status_byte & 0x10) != 0;
        switch (status_byte & 0x0F) {
        case 0x0F:
            battery.level = battery.not_charging ? 100 : 66;
            break;
        case 0x07:
            battery.level = 66;
            break;
        case 0x03:
            battery.level = 33;
            break;
        default:
            battery.level = 0;
            break;
        }
    }
    // A level of 100 always reads "Charge Complete", whatever the charging bit says.
    battery.text = battery.not_charging ? "Not Charging" : "Charging...";
    if (battery.level == 100) {
        battery.text = "Charge Complete";
    }
    return battery;
}

// These ids come from stored device info, the transport or a constant. They are answered in every
// firmware mode.
bool CameraContext::AnsweredInAnyMode(int32_t id) {
    switch (id) {
    case kPropertyFirmwareVersion:
    case kPropertyHardwareRevision:
    case kPropertyHardwareId:
    case kPropertyFirmwareMode:
    case kPropertySecondVersion:
    case kPropertyInfoFormat:
    case kPropertyMaxTransferSize:
    case kPropertyConnected:
    case kPropertyApiVersion:
        return true;
    default:
        return false;
    }
}

int32_t CameraContext::GetProperty(int32_t id, int32_t* status) {
    if (status != nullptr) {
        *status = kStatusOk;
    }
    // Outside production and diagnostic firmware, such as in the boot loader, only the ids above
    // are answered.
    if (info_.firmware_mode != wire::kFirmwareProduction &&
        info_.firmware_mode != wire::kFirmwareDiagnosticMode && !AnsweredInAnyMode(id)) {
        return Fail(status, kStatusUnknownProperty);
    }
    switch (id) {
    case kPropertyBeep:
        return settings_.beep;
    case kPropertyPictureWidth:
        return settings_.picture_width;
    case kPropertyPictureHeight:
        return settings_.picture_height;
    case kPropertyLowLightLockout:
        return settings_.low_light;
    case kPropertyAutoShutOff:
        return settings_.shut_off;
    case kPropertyPictureCounter:
        return settings_.picture_counter;
    case kPropertyFirmwareVersion:
        return info_.firmware_version;
    case kPropertyHardwareRevision:
        return info_.hardware_revision;
    case kPropertyHardwareId:
        return info_.hardware_id;
    case kPropertyBatteryLevel:
        // This reads the camera live and also stores battery_. kPropertyNotCharging and its text
        // reflect the most recent battery read, so read the level first.
        return ReadBattery(status);
    case kPropertyFirmwareMode:
        return info_.firmware_mode;
    case kPropertySecondVersion:
        return info_.second_version;
    case kPropertyInfoFormat:
        return info_.info_format;
    case kPropertyRemainingCard:
        return settings_.remaining_card;
    case kPropertyRemainingInternal:
        return settings_.remaining_internal;
    case kPropertyResolution:
        return settings_.resolution;
    case kPropertyNotCharging:
        return battery_.not_charging;
    case kPropertyMaxTransferSize:
        return static_cast<int32_t>(info_.max_transfer_size);
    case kPropertyConnected:
        return transport_->IsConnected(true) ? 1 : 0;
    case kPropertyApiVersion:
        return kApiVersion;
    default:
        // Any id not handled above goes through the storage table, which answers unknown ids with
        // kStatusUnknownProperty.
        return ReadStorageProperty(id, status);
    }
}

int32_t CameraContext::ReadBattery(int32_t* status) {
    // battery_ is cleared first, so a failed read leaves no charging state from an earlier read.
    battery_ = BatteryStatus{};
    Protocol* protocol = CurrentProtocol();
    if (protocol == nullptr) {
        return Fail(status, kStatusUnknownGeneration);
    }
    uint8_t status_byte = 0;
    const int32_t result = protocol->ReadBatteryByte(&status_byte);
    if (result != kStatusOk) {
        return Fail(status, result);
    }
    battery_ = DecodeBattery(info_.hardware_revision, status_byte);
    return battery_.level;
}

int32_t CameraContext::ReadStorageProperty(int32_t id, int32_t* status) {
    const StorageField* field = FindStorageField(id);
    if (field == nullptr) {
        return Fail(status, kStatusUnknownProperty);
    }
    // These two ids report kStatusWrongGeneration when there is no protocol. The other storage ids
    // report kStatusUnknownProperty.
    const bool selector_value = id == kPropertySelector0Value || id == kPropertySelector4Value;
    Protocol* protocol = CurrentProtocol();
    if (protocol == nullptr) {
        return Fail(status, selector_value ? kStatusWrongGeneration : kStatusUnknownProperty);
    }
    wire::StorageStatus storage;
    const int32_t result = protocol->ReadStorageStatus(field->selector, &storage);
    // Present answers 1 and every other field answers 0. Either way *status says
    // kStatusWrongGeneration.
    if (result == kStatusWrongGeneration) {
        // A camera without the command (the first generation) always has both media.
        Fail(status, kStatusWrongGeneration);
        return field->field == StorageField::Present ? 1 : 0;
    }
    if (result != kStatusOk) {
        return Fail(status, result);
    }
    // The plain value comes in every status format. The byte, write-protect and present fields
    // need the detailed format.
    if (field->field == StorageField::Value) {
        return static_cast<int32_t>(storage.value);
    }
    if (storage.format_version < wire::kStorageStatusDetailed) {
        return Fail(status, kStatusUnknownProperty);
    }
    switch (field->field) {
    case StorageField::ByteValue:
        return storage.byte_value;
    case StorageField::WriteProtected:
        return storage.write_protected;
    // Only Present reaches here.
    default:
        return storage.present;
    }
}

int32_t CameraContext::SetProperty(int32_t id, int32_t value) {
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr ? protocol->SetProperty(id, value) : kStatusUnknownGeneration;
}

std::string CameraContext::GetPropertyText(int32_t id, int32_t* status) {
    int32_t local_status = kStatusOk;
    int32_t* result = status != nullptr ? status : &local_status;
    // The numeric value is fetched first and formatted below. On failure that value is 0 and the
    // status already says why.
    const int32_t value = GetProperty(id, result);
    char text[kPropertyTextCapacity] = "";
    switch (id) {
    case kPropertyPictureCounter:
        std::snprintf(text, sizeof text, "%04d", value);
        break;
    case kPropertyFirmwareVersion:
    case kPropertyHardwareRevision:
    case kPropertySecondVersion:
        // Firmware version 0x0102 becomes "v0102".
        std::snprintf(text, sizeof text, "v%04x", static_cast<unsigned>(value));
        break;
    case kPropertyHardwareId:
        std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(value));
        break;
    case kPropertyBatteryLevel:
        std::snprintf(text, sizeof text, "%d%%", value);
        break;
    case kPropertyFirmwareMode:
        CopyText(FirmwareModeName(value), text, sizeof text);
        break;
    case kPropertyInfoFormat:
        std::snprintf(text, sizeof text, "v%02x", static_cast<unsigned>(value));
        break;
    case kPropertyNotCharging:
        // This text comes from the last battery read, not a fresh one.
        CopyText(battery_.text, text, sizeof text);
        break;
    case kPropertyModelName:
        transport_->GetModelName(text, sizeof text);
        break;
    case kPropertyVendorName:
        transport_->GetVendorName(text, sizeof text);
        break;
    case kPropertyDevicePath:
        transport_->GetDevicePath(text, sizeof text);
        break;
    case kPropertyDriverVersion:
        transport_->GetDriverVersion(text, sizeof text);
        break;
    case kPropertyBuildStamp:
        std::snprintf(text, sizeof text, "%s %s", kBuildDate, kBuildTime);
        break;
    case kPropertyApiVersion:
        // The version is packed into major, minor and 16-bit build fields: 0x01020003 becomes
        // "v1.2.3".
        std::snprintf(text, sizeof text, "v%d.%d.%d", value >> 24, (value >> 16) & 0xFF,
                      value & 0xFFFF);
        break;
    default:
        *result = kStatusUnknownProperty;
        break;
    }
    return text;
}
