// Second protocol generation (device release 0x0001): a 31-byte command
// block on the out endpoint, an optional data phase in the direction of flag
// bit 7, then a 13-byte status block on the in endpoint. All multi-byte
// fields are little-endian.
#ifndef CAMERA_WIRE_SECOND_GENERATION_H
#define CAMERA_WIRE_SECOND_GENERATION_H

#include "camera/wire/byte_order.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wire {

enum Gen2Opcode : uint8_t {
    kGen2Format = 0x19,        // medium; no data
    kGen2DeviceInfo = 0x51,    // in: DeviceInfoBlock
    kGen2ReadSectors = 0x52,   // medium, first sector; in: whole 512-byte sectors
    kGen2FileData = 0x54,      // medium, file name; in (read) or out (write): the file
    kGen2DeleteFile = 0x56,    // medium, file name; no data
    kGen2MakeFolder = 0x57,    // medium, folder name; no data
    kGen2ChangeFolder = 0x58,  // medium, folder name or "\"; no data
    kGen2StorageStatus = 0x59, // selector; in: StorageStatus
    kGen2Settings = 0x5A,      // in or out: SettingsBlock
};

constexpr uint8_t kGen2MediumInternal = 1;
constexpr uint8_t kGen2MediumCard = 2;
constexpr size_t kSectorSize = 512;
constexpr char kRootFolderName[] = "\\";
constexpr char kPictureFolderPath[] = "\\DCIM\\100_NOVA\\";

constexpr size_t kCommandBlockSize = 31;
constexpr size_t kCommandNameMax = 12;             // characters, NUL-padded to 13 bytes
constexpr size_t kCommandArgumentsSize = 14;       // bytes 17-30
constexpr uint32_t kCommandSignature = 0x5A61726E; // the bytes "nraZ"
constexpr uint8_t kCommandFlagDataIn = 0x80;       // data phase runs camera to host

struct CommandBlock {
    uint32_t signature = kCommandSignature;
    uint32_t tag = 0;
    uint32_t data_length = 0;
    uint8_t flags = 0;
    uint8_t medium = 0; // or the storage query selector of opcode 0x59
    uint8_t command_length = 0;
    uint8_t opcode = 0;
    std::array<uint8_t, kCommandArgumentsSize> arguments{}; // from byte 17

    bool DataIn() const { return (flags & kCommandFlagDataIn) != 0; }

    void SetSector(uint32_t sector) {
        arguments.fill(0);
        WriteLe32(arguments.data(), sector);
    }
    uint32_t Sector() const { return ReadLe32(arguments.data()); }

    // Stores at most 12 characters, NUL-padded; the other argument bytes are cleared.
    void SetName(const std::string& name) {
        WriteNameField(arguments.data(), arguments.size(), kCommandNameMax, name);
    }
    // The arguments up to their first NUL, at most 12 characters.
    std::string Name() const { return ReadNameField(arguments.data(), kCommandNameMax); }

    std::array<uint8_t, kCommandBlockSize> Encode() const {
        std::array<uint8_t, kCommandBlockSize> out{};
        WriteLe32(&out[0], signature);
        WriteLe32(&out[4], tag);
        WriteLe32(&out[8], data_length);
        out[12] = flags;
        out[13] = medium;
        out[14] = command_length;
        out[15] = opcode;
        out[16] = 0;
        for (size_t i = 0; i < kCommandArgumentsSize; ++i)
            out[17 + i] = arguments[i];
        return out;
    }
    static bool Decode(const uint8_t* data, size_t length, CommandBlock* out) {
        if (data == nullptr || out == nullptr || length < kCommandBlockSize)
            return false;
        out->signature = ReadLe32(&data[0]);
        out->tag = ReadLe32(&data[4]);
        out->data_length = ReadLe32(&data[8]);
        out->flags = data[12];
        out->medium = data[13];
        out->command_length = data[14];
        out->opcode = data[15];
        for (size_t i = 0; i < kCommandArgumentsSize; ++i)
            out->arguments[i] = data[17 + i];
        return true;
    }
};

constexpr size_t kStatusBlockSize = 13;
constexpr uint32_t kStatusSignature = 0x5A617253; // the bytes "Sraz"; the host does not check it
constexpr uint8_t kStatusOk = 0;
constexpr uint8_t kStatusNoSuchFolder = 0xE7; // after opcode 0x58

struct StatusBlock {
    uint32_t signature = kStatusSignature;
    uint32_t tag = 0;     // the command's tag
    uint32_t residue = 0; // bytes of the data phase not transferred
    uint8_t status = kStatusOk;

    std::array<uint8_t, kStatusBlockSize> Encode() const {
        std::array<uint8_t, kStatusBlockSize> out{};
        WriteLe32(&out[0], signature);
        WriteLe32(&out[4], tag);
        WriteLe32(&out[8], residue);
        out[12] = status;
        return out;
    }
    static bool Decode(const uint8_t* data, size_t length, StatusBlock* out) {
        if (data == nullptr || out == nullptr || length < kStatusBlockSize)
            return false;
        out->signature = ReadLe32(&data[0]);
        out->tag = ReadLe32(&data[4]);
        out->residue = ReadLe32(&data[8]);
        out->status = data[12];
        return true;
    }
};

// Firmware modes (DeviceInfoBlock byte 7; on the first generation derived
// from the model byte and the firmware version).
enum FirmwareModeValue : uint8_t {
    kFirmwareBootLoader = 1,
    kFirmwareProduction = 2,
    kFirmwareDiagnosticMode = 3,
    kFirmwareInternalRom = 4,
    kFirmwareDevelopment = 255,
};

constexpr size_t kDeviceInfoBlockSize = 16;
constexpr uint8_t kInfoFormatFixedTransfer = 1; // the transfer size field is ignored
constexpr uint32_t kFixedMaxTransferSize = 458752;

struct DeviceInfoBlock {
    uint8_t info_format = 0;        // byte 0
    uint16_t hardware_revision = 0; // bytes 1-2
    uint16_t second_version = 0;    // bytes 3-4
    uint16_t hardware_id = 0;       // bytes 5-6
    uint8_t firmware_mode = 0;      // byte 7
    uint16_t firmware_version = 0;  // bytes 8-9; bytes 10-11 unused
    uint32_t max_transfer_size = 0; // bytes 12-15

    std::array<uint8_t, kDeviceInfoBlockSize> Encode() const {
        std::array<uint8_t, kDeviceInfoBlockSize> out{};
        out[0] = info_format;
        WriteLe16(&out[1], hardware_revision);
        WriteLe16(&out[3], second_version);
        WriteLe16(&out[5], hardware_id);
        out[7] = firmware_mode;
        WriteLe16(&out[8], firmware_version);
        WriteLe32(&out[12], max_transfer_size);
        return out;
    }
    static bool Decode(const uint8_t* data, size_t length, DeviceInfoBlock* out) {
        if (data == nullptr || out == nullptr || length < kDeviceInfoBlockSize)
            return false;
        out->info_format = data[0];
        out->hardware_revision = ReadLe16(&data[1]);
        out->second_version = ReadLe16(&data[3]);
        out->hardware_id = ReadLe16(&data[5]);
        out->firmware_mode = data[7];
        out->firmware_version = ReadLe16(&data[8]);
        out->max_transfer_size = ReadLe32(&data[12]);
        return true;
    }
};

constexpr size_t kSettingsBlockSize = 16;

struct SettingsBlock {
    uint8_t reserved = 0;            // byte 0, not interpreted
    uint8_t resolution = 0;          // byte 1
    uint8_t beep = 0;                // byte 2
    uint16_t remaining_internal = 0; // bytes 3-4
    uint16_t remaining_card = 0;     // bytes 5-6
    uint16_t picture_counter = 0;    // bytes 7-8
    uint8_t low_light = 0;           // byte 9
    uint8_t shut_off = 0;            // byte 10
    uint16_t picture_height = 0;     // bytes 11-12
    uint16_t picture_width = 0;      // bytes 13-14
    uint8_t battery = 0;             // byte 15, battery status byte

    std::array<uint8_t, kSettingsBlockSize> Encode() const {
        std::array<uint8_t, kSettingsBlockSize> out{};
        out[0] = reserved;
        out[1] = resolution;
        out[2] = beep;
        WriteLe16(&out[3], remaining_internal);
        WriteLe16(&out[5], remaining_card);
        WriteLe16(&out[7], picture_counter);
        out[9] = low_light;
        out[10] = shut_off;
        WriteLe16(&out[11], picture_height);
        WriteLe16(&out[13], picture_width);
        out[15] = battery;
        return out;
    }
    static bool Decode(const uint8_t* data, size_t length, SettingsBlock* out) {
        if (data == nullptr || out == nullptr || length < kSettingsBlockSize)
            return false;
        out->reserved = data[0];
        out->resolution = data[1];
        out->beep = data[2];
        out->remaining_internal = ReadLe16(&data[3]);
        out->remaining_card = ReadLe16(&data[5]);
        out->picture_counter = ReadLe16(&data[7]);
        out->low_light = data[9];
        out->shut_off = data[10];
        out->picture_height = ReadLe16(&data[11]);
        out->picture_width = ReadLe16(&data[13]);
        out->battery = data[15];
        return true;
    }
};

// Storage query selectors (CommandBlock medium byte of opcode 0x59).
constexpr uint8_t kStorageSelectorTotal = 0; // 32-bit value only
constexpr uint8_t kStorageSelectorInternal = 1;
constexpr uint8_t kStorageSelectorCard = 2;
constexpr uint8_t kStorageSelectorFree = 4; // 32-bit value only
constexpr size_t kStorageStatusSize = 10;
constexpr uint8_t kStorageStatusDetailed = 2; // format version from which bytes 7-9 count

struct StorageStatus {
    uint8_t format_version = 0;  // byte 0; byte 1 unused
    uint32_t value = 0;          // bytes 2-5; byte 6 unused
    uint8_t byte_value = 0;      // byte 7
    uint8_t write_protected = 0; // byte 8
    uint8_t present = 0;         // byte 9

    std::array<uint8_t, kStorageStatusSize> Encode() const {
        std::array<uint8_t, kStorageStatusSize> out{};
        out[0] = format_version;
        WriteLe32(&out[2], value);
        out[7] = byte_value;
        out[8] = write_protected;
        out[9] = present;
        return out;
    }
    static bool Decode(const uint8_t* data, size_t length, StorageStatus* out) {
        if (data == nullptr || out == nullptr || length < kStorageStatusSize)
            return false;
        out->format_version = data[0];
        out->value = ReadLe32(&data[2]);
        out->byte_value = data[7];
        out->write_protected = data[8];
        out->present = data[9];
        return true;
    }
};

} // namespace wire

#endif
