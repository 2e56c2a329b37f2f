// First protocol generation (device release 0x0000): 16-byte commands on the
// out endpoint, replies of whole 32,768-byte blocks on the in endpoint whose
// first byte (the reply kind) fixes how many blocks follow.
#ifndef CAMERA_WIRE_FIRST_GENERATION_H
#define CAMERA_WIRE_FIRST_GENERATION_H

#include "camera/wire/byte_order.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace wire {

// Opcodes of the 16-byte command (byte 0). Arguments noted as (first, second).
enum Gen1Opcode : uint8_t {
    kGen1ReadFile = 0x11,      // (medium, 0), file name; reply: the file's data
    kGen1Directory = 0x12,     // reply: directory and status, kind 3 or 17
    kGen1Battery = 0x15,       // reply kind 4; byte 3 is the battery status byte
    kGen1DeleteAll = 0x18,     // (medium, 0); no reply
    kGen1Format = 0x19,        // (medium, 1); no reply
    kGen1DeleteFile = 0x22,    // (medium, 0), file name; no reply
    kGen1SetBeep = 0x23,       // (0, value); no reply
    kGen1SetResolution = 0x24, // (0, value); no reply
    kGen1ResetCounter = 0x25,  // no reply
    kGen1Info = 0x31,          // (1, 0); reply byte 3 is the hardware id
    kGen1SetLowLight = 0x45,   // (0, value); no reply
    kGen1SetShutOff = 0x46,    // (0, value); no reply
};

// Medium numbers of the command arguments.
constexpr uint8_t kGen1MediumInternal = 1;
constexpr uint8_t kGen1MediumCard = 2;

constexpr size_t kShortCommandSize = 16;
constexpr size_t kShortCommandPayloadSize = 13;
constexpr size_t kShortCommandNameMax = 12; // characters before the NUL

struct ShortCommand {
    uint8_t opcode = 0;
    uint8_t argument1 = 0;
    uint8_t argument2 = 0;
    std::array<uint8_t, kShortCommandPayloadSize> payload{}; // file name or zero

    // Stores at most 12 characters and clears the rest of the payload.
    void SetName(const std::string& name) {
        WriteNameField(payload.data(), payload.size(), kShortCommandNameMax, name);
    }
    // The payload up to its first NUL, at most 12 characters.
    std::string Name() const { return ReadNameField(payload.data(), kShortCommandNameMax); }

    std::array<uint8_t, kShortCommandSize> Encode() const {
        std::array<uint8_t, kShortCommandSize> out{};
        out[0] = opcode;
        out[1] = argument1;
        out[2] = argument2;
        for (size_t i = 0; i < kShortCommandPayloadSize; ++i)
            out[3 + i] = payload[i];
        return out;
    }
    static bool Decode(const uint8_t* data, size_t length, ShortCommand* out) {
        if (data == nullptr || out == nullptr || length < kShortCommandSize)
            return false;
        out->opcode = data[0];
        out->argument1 = data[1];
        out->argument2 = data[2];
        for (size_t i = 0; i < kShortCommandPayloadSize; ++i)
            out->payload[i] = data[3 + i];
        return true;
    }
};

// Replies.
constexpr size_t kReplyBlockSize = 32768;
constexpr uint32_t kMaxReplyBlocks = 63; // what the host's transfer buffer holds
constexpr size_t kReplyBufferSize = kMaxReplyBlocks * kReplyBlockSize; // 2,064,384
constexpr uint8_t kReplyKindSized = 255;                               // length-prefixed reply
constexpr size_t kSizedReplyLengthOffset = 8; // 32-bit little-endian length

// Number of blocks of a reply, from its first block (at least 12 bytes);
// 0 for a kind that is rejected (0, 22, 24-254). Kind 255 can announce far
// more than kMaxReplyBlocks: callers bound it themselves.
inline uint32_t ReplyBlockCount(const uint8_t* first_block) {
    switch (first_block[0]) {
    case 1:
        return 10;
    case 2:
    case 6:
        return 3;
    case 9:
    case 16:
    case 17:
        return 2;
    case 3:
    case 4:
    case 5:
    case 7:
    case 8:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 18:
    case 19:
    case 20:
    case 21:
    case 23:
        return 1;
    case kReplyKindSized:
        return ReadLe32(&first_block[kSizedReplyLengthOffset]) / kReplyBlockSize + 1;
    default:
        return 0;
    }
}

constexpr uint8_t kBatteryReplyKind = 4;
constexpr size_t kBatteryByteOffset = 3;    // battery reply
constexpr size_t kInfoHardwareIdOffset = 3; // info reply (opcode 0x31)

// Directory and status reply (opcode 0x12). Its first byte is both the reply
// kind and the format: 3 (one block, little-endian words, 2-byte picture
// records) or 17 (two blocks, big-endian words, 16-byte picture records).
constexpr uint8_t kDirectoryFormatShort = 3;
constexpr uint8_t kDirectoryFormatLong = 17;
constexpr size_t kDirectoryShortSize = kReplyBlockSize;    // 32,768
constexpr size_t kDirectoryLongSize = 2 * kReplyBlockSize; // 65,536
constexpr size_t kDirectoryModelByteOffset = 2;
constexpr size_t kDirectoryFirmwareOffset = 256;
constexpr size_t kDirectorySectionsOffset = 258;
constexpr int kDirectoryMaxSections = 2;
constexpr uint16_t kSectionInternal = 1; // medium id words of a section
constexpr uint16_t kSectionCard = 100;
constexpr size_t kShortPictureRecordSize = 2; // the picture number word
constexpr size_t kLongPictureRecordSize = 16;
constexpr char kPictureNameFormat[] = "IMG%04d.RAW";
constexpr uint32_t kShortFormatPictureSize = 310342; // what the host assumes in format 3

// Model byte: bit 7 set means the boot loader runs; the low 7 bits are the
// hardware revision.
constexpr uint8_t kModelBootLoader = 0x80;
// Firmware version word: bit 15 set means diagnostic firmware.
constexpr uint16_t kFirmwareDiagnostic = 0x8000;
// Firmware versions from this one on report low-light lockout and auto shut-off.
constexpr uint16_t kFirmwareExtendedSettings = 0x2057;

// The host swaps byte pairs only in offsets 256 to 16383 of a format-3 reply
// before reading big-endian words, so there the words are little-endian and
// beyond it (and everywhere in format 17) big-endian.
constexpr size_t kShortSwappedEnd = 16384;

inline bool DirectoryWordIsLittleEndian(uint8_t format, size_t offset) {
    return format == kDirectoryFormatShort && offset >= kDirectoryFirmwareOffset &&
           offset < kShortSwappedEnd;
}
// Words and bytes outside [0, size) read as 0 and are not written.
inline uint16_t ReadDirectoryWord(const uint8_t* reply, size_t size, uint8_t format,
                                  size_t offset) {
    if (offset > size || size - offset < 2)
        return 0;
    return DirectoryWordIsLittleEndian(format, offset) ? ReadLe16(reply + offset)
                                                       : ReadBe16(reply + offset);
}
inline void WriteDirectoryWord(uint8_t* reply, size_t size, uint8_t format, size_t offset,
                               uint16_t value) {
    if (offset > size || size - offset < 2)
        return;
    if (DirectoryWordIsLittleEndian(format, offset))
        WriteLe16(reply + offset, value);
    else
        WriteBe16(reply + offset, value);
}

// Flags word of the trailer (its low byte).
constexpr uint8_t kDirectoryFlagBeep = 0x01;
constexpr uint8_t kDirectoryResolutionMask = 0x06;
constexpr uint8_t kDirectoryResolutionHigh = 0x02; // bits 1-2 = 01

// The status fields after the sections; `position` is the stop position p
// (the zero medium id word, or the word after the second section).
struct DirectoryTrailer {
    uint16_t remaining_internal = 0; // word p+2
    uint16_t remaining_card = 0;     // word p+4
    uint16_t flags = 0;              // word p+6
    uint16_t picture_counter = 0;    // word p+8
    uint8_t low_light = 0;           // format 3: low byte of word p+10; format 17: byte p+10
    uint8_t shut_off = 0;            // format 3: low byte of word p+12; format 17: byte p+11
    // Low-light lockout and auto shut-off exist only from kFirmwareExtendedSettings on.

    void Encode(uint8_t* reply, size_t size, uint8_t format, size_t position, bool extended) const {
        WriteDirectoryWord(reply, size, format, position + 2, remaining_internal);
        WriteDirectoryWord(reply, size, format, position + 4, remaining_card);
        WriteDirectoryWord(reply, size, format, position + 6, flags);
        WriteDirectoryWord(reply, size, format, position + 8, picture_counter);
        if (!extended)
            return;
        if (format == kDirectoryFormatLong) {
            WriteDirectoryWord(reply, size, format, position + 10,
                               static_cast<uint16_t>((low_light << 8) | shut_off));
        } else {
            WriteDirectoryWord(reply, size, format, position + 10, low_light);
            WriteDirectoryWord(reply, size, format, position + 12, shut_off);
        }
    }
    static DirectoryTrailer Decode(const uint8_t* reply, size_t size, uint8_t format,
                                   size_t position, bool extended) {
        DirectoryTrailer t;
        t.remaining_internal = ReadDirectoryWord(reply, size, format, position + 2);
        t.remaining_card = ReadDirectoryWord(reply, size, format, position + 4);
        t.flags = ReadDirectoryWord(reply, size, format, position + 6);
        t.picture_counter = ReadDirectoryWord(reply, size, format, position + 8);
        if (!extended)
            return t;
        if (format == kDirectoryFormatLong) {
            uint16_t both = ReadDirectoryWord(reply, size, format, position + 10);
            t.low_light = static_cast<uint8_t>(both >> 8);
            t.shut_off = static_cast<uint8_t>(both);
        } else {
            t.low_light =
                static_cast<uint8_t>(ReadDirectoryWord(reply, size, format, position + 10));
            t.shut_off =
                static_cast<uint8_t>(ReadDirectoryWord(reply, size, format, position + 12));
        }
        return t;
    }
};

// A 16-byte picture record of a format-17 directory: base name and extension
// padded with blanks, then the file size big-endian; byte 15 is unused.
struct LongPictureRecord {
    std::string base;      // at most 8 characters
    std::string extension; // at most 3 characters
    uint32_t size = 0;

    std::array<uint8_t, kLongPictureRecordSize> Encode() const {
        std::array<uint8_t, kLongPictureRecordSize> out{};
        for (size_t i = 0; i < 11; ++i)
            out[i] = ' ';
        for (size_t i = 0; i < base.size() && i < 8; ++i)
            out[i] = static_cast<uint8_t>(base[i]);
        for (size_t i = 0; i < extension.size() && i < 3; ++i)
            out[8 + i] = static_cast<uint8_t>(extension[i]);
        WriteBe32(&out[11], size);
        return out;
    }
    static bool Decode(const uint8_t* data, size_t length, LongPictureRecord* out) {
        if (data == nullptr || out == nullptr || length < kLongPictureRecordSize)
            return false;
        out->base.clear();
        out->extension.clear();
        for (size_t i = 0; i < 8 && data[i] != ' '; ++i)
            out->base.push_back(static_cast<char>(data[i]));
        for (size_t i = 8; i < 11 && data[i] != ' '; ++i)
            out->extension.push_back(static_cast<char>(data[i]));
        out->size = ReadBe32(&data[11]);
        return true;
    }
    // Base name up to the first blank, ".", extension up to the first blank.
    std::string Name() const { return base + "." + extension; }
};

} // namespace wire

#endif
