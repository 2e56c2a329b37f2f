// Layout of the camera's raw files, shared by the parser and the writer.
#ifndef ZARNRAW_RAW_FORMAT_H
#define ZARNRAW_RAW_FORMAT_H

#include <cstddef>
#include <cstdint>

namespace raw_format {

constexpr int FIRST_VERSION = 2;
constexpr int LAST_VERSION = 6;

constexpr size_t COMMON_HEADER_SIZE = 16; // size code up to width
constexpr size_t HEADER_SIZE_V2 = 256;    // also where version 2 pixel data starts
constexpr size_t HEADER_SIZE = 40;        // versions 3 to 6

constexpr uint32_t MAX_WIDTH = 1288;
constexpr uint32_t MAX_HEIGHT = 1028;

// Common fields.
constexpr size_t AT_SIZE_CODE = 0;
constexpr size_t AT_BYTE1 = 1; // dropped bits and dark columns; version 2: exposure record
constexpr size_t AT_VERSION = 2;
constexpr size_t AT_FLAGS = 3;
constexpr size_t AT_COMPRESSED_LENGTH = 8; // 4 bytes
constexpr size_t AT_HEIGHT = 12;           // 2 bytes, size code 255 only
constexpr size_t AT_WIDTH = 14;            // 2 bytes, size code 255 only

// Versions 3 to 6.
constexpr size_t AT_FIRMWARE_VERSION = 4; // 2 bytes
constexpr size_t AT_HARDWARE_VERSION = 6;
constexpr size_t AT_SERIAL_NUMBER = 7;
constexpr size_t AT_PIXEL_OFFSET = 16; // 2 bytes
constexpr size_t AT_SENSOR_TYPE = 36;
constexpr size_t AT_LIGHTING = 37;        // version 6
constexpr size_t AT_BORDERS_TOP_BOT = 38; // version 6
constexpr size_t AT_BORDERS_LEFT_RIGHT = 39;

constexpr uint8_t FLAG_FPN_ROW = 0x01;
constexpr uint8_t FLAG_DARK_COLUMNS = 0x02; // versions 2 and 3
constexpr uint8_t FLAG_COMPRESSED = 0x10;
constexpr uint32_t FLAGGED_DARK_COLUMNS = 2;

constexpr uint8_t SIZE_CODE_IN_HEADER = 255;

// Exposure values: at fixed offsets in versions 3 to 6, in one of a series of
// 9-byte records in version 2.
struct exposure_layout {
    size_t tint_high; // bit 0: bit 8 of the tint
    size_t tint_low;
    size_t gamma_gain; // bits 0-4 gamma code, bits 5-7 gain code
    size_t average;
    size_t top_bin;
    size_t saturation; // 2 bytes, big-endian
    size_t frame_divider;
};

constexpr exposure_layout EXPOSURE_V3 = {18, 19, 20, 30, 31, 32, 26};

constexpr size_t EXPOSURE_RECORDS_V2 = 4;
constexpr size_t EXPOSURE_RECORD_SIZE_V2 = 9;

constexpr exposure_layout exposure_v2(uint8_t record) {
    const size_t r = EXPOSURE_RECORDS_V2 + EXPOSURE_RECORD_SIZE_V2 * record;
    return {r + 1, r + 2, r + 3, r + 4, r + 5, r + 6, r + 8};
}

// Width and height (with dark columns) of the fixed size codes 1, 2 and 6.
inline bool fixed_size(uint8_t code, uint32_t* width, uint32_t* height) {
    switch (code) {
    case 1:
        *width = 642;
        *height = 482;
        return true;
    case 2:
        *width = 322;
        *height = 242;
        return true;
    case 6:
        *width = 642;
        *height = 150;
        return true;
    default:
        return false;
    }
}

// Versions 2 to 4 keep the FPN row after the whole pixel space, compressed or
// not; versions 5 and 6 just before the pixel data.
inline bool fpn_row_before_pixels(int version) {
    return version >= 5;
}

inline uint32_t read_le16(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8;
}
inline uint32_t read_be16(const uint8_t* at) {
    return uint32_t(at[0]) << 8 | uint32_t(at[1]);
}
inline uint32_t read_le32(const uint8_t* at) {
    return read_le16(at) | read_le16(at + 2) << 16;
}

} // namespace raw_format

#endif
