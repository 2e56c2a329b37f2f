// The raw file writer: the inverse of decode, for every header version.
#include "libzarnraw/raw_format.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include "libzarnerror/zarnerror.h"

#include <algorithm>
#include <bitset>
#include <cstring>
#include <new>

using namespace raw_format;

namespace {

constexpr const char* WRITE_OPERATION = "write_raw_file";

// Returns 0, the writer's failure result, so each failing path can return this call.
int write_failure(const char* message) {
    record_error(TAG_ZARNRAW, WRITE_OPERATION, message);
    return 0;
}

// A header whose fields may share bytes (version 2's exposure records lie
// over the length and size fields); a byte written twice must agree.
class header_builder {
  public:
    // Every offset passed to the put methods must lie inside both size and the HEADER_SIZE_V2 bits
    // of written_; bytes never written stay 0.
    explicit header_builder(size_t size) : bytes_(size, 0) {}

    void put8(size_t offset, uint32_t value) {
        const uint8_t byte = uint8_t(value);
        // Writing the same value twice is allowed; only a differing byte sets conflict_, and the
        // later value still lands. Example: 0x12 then 0x12 passes, 0x12 then 0x13 conflicts.
        if (written_[offset] && bytes_[offset] != byte) {
            conflict_ = true;
        }
        written_[offset] = true;
        bytes_[offset] = byte;
    }
    // Low byte first: 0x1234 puts 0x34 at offset and 0x12 at offset + 1; put_be16 stores the
    // reverse, and put_le32 turns 0x11223344 into 44 33 22 11.
    void put_le16(size_t offset, uint32_t value) {
        put8(offset, value);
        put8(offset + 1, value >> 8);
    }
    void put_be16(size_t offset, uint32_t value) {
        put8(offset, value >> 8);
        put8(offset + 1, value);
    }
    void put_le32(size_t offset, uint32_t value) {
        put_le16(offset, value);
        put_le16(offset + 2, value >> 16);
    }

    // True when none of the count bytes from offset was written; a count of 0 gives true.
    bool is_free(size_t offset, size_t count) const {
        for (size_t i = offset; i < offset + count; ++i) {
            if (written_[i]) {
                return false;
            }
        }
        return true;
    }
    bool conflict() const { return conflict_; }
    const std::vector<uint8_t>& bytes() const { return bytes_; }

  private:
    std::vector<uint8_t> bytes_;
    std::bitset<HEADER_SIZE_V2> written_;
    bool conflict_ = false;
};

// With tint at most 511 the high byte is 0 or 1. Gain fills the top three bits of one byte and
// gamma the low five: gain 5 and gamma 9 give 160 | 9 = 169. Saturation is big-endian; put8 cuts
// the other fields to one byte.
void put_exposure(header_builder& header, const exposure_layout& at, const raw_picture& picture) {
    header.put8(at.tint_high, picture.tint >> 8);
    header.put8(at.tint_low, picture.tint);
    header.put8(at.gamma_gain, uint32_t(picture.gain_code) << 5 | picture.gamma_code);
    header.put8(at.average, picture.image_average);
    header.put8(at.top_bin, picture.top_bin_count);
    header.put_be16(at.saturation, picture.saturation_count);
    header.put8(at.frame_divider, picture.frame_rate_divider);
}

// Only these eight fields are bounded; gain and gamma, and the borders in pairs, share bytes, so
// their limits keep them from overlapping.
bool fields_in_range(const raw_picture& picture) {
    const struct {
        uint32_t value;
        uint32_t limit;
    } fields[] = {{picture.dropped_bits, 3}, {picture.tint, 511},       {picture.gamma_code, 31},
                  {picture.gain_code, 7},    {picture.border_top, 15},  {picture.border_bottom, 15},
                  {picture.border_left, 15}, {picture.border_right, 15}};
    return std::all_of(std::begin(fields), std::end(fields),
                       [](const auto& field) { return field.value <= field.limit; });
}

// Returns null or the reason the picture cannot be written.
const char* check_picture(const raw_picture& picture) {
    // Checks run in this order and the first failing one is returned, so only the earliest reason
    // is reported.
    if (picture.version < FIRST_VERSION || picture.version > LAST_VERSION) {
        return "invalid image version";
    }
    uint32_t width = 0;
    uint32_t height = 0;
    // A size kept in the header must be 1..MAX_WIDTH by 1..MAX_HEIGHT; any other size code must be
    // one fixed_size knows, and width and height must equal its size.
    if (picture.size_code == SIZE_CODE_IN_HEADER) {
        if (picture.width == 0 || picture.width > MAX_WIDTH || picture.height == 0 ||
            picture.height > MAX_HEIGHT) {
            return "invalid image size";
        }
    } else if (!fixed_size(picture.size_code, &width, &height)) {
        return "invalid image header";
    } else if (width != picture.width || height != picture.height) {
        return "size does not match the size code";
    }
    // Versions up to 3 mark dark columns only with a flag, so the count must be 0 or
    // FLAGGED_DARK_COLUMNS; later versions keep it in byte 1's high nibble, so at most 15. The
    // count also stays below width, leaving at least one picture column.
    const bool flagged_dark = picture.version <= 3;
    if (picture.dark_columns >= picture.width ||
        (flagged_dark && picture.dark_columns != 0 &&
         picture.dark_columns != FLAGGED_DARK_COLUMNS) ||
        (!flagged_dark && picture.dark_columns > 15)) {
        return "invalid dark column count";
    }
    // dark is needed only when there are dark columns; fpn may be null, which means no FPN row.
    if (picture.pixels == nullptr || (picture.dark_columns != 0 && picture.dark == nullptr)) {
        return ERR_NULL_POINTER;
    }
    if (!fields_in_range(picture)) {
        return "header field out of range";
    }
    // The version 2 exposure record's frame_divider byte must fall inside the version 2 header
    // that build_header writes it into.
    if (picture.version == 2 &&
        exposure_v2(picture.exposure_record).frame_divider >= HEADER_SIZE_V2) {
        return "exposure record outside the header";
    }
    return nullptr;
}

// The sensor's rows: picture samples, then the row's dark samples.
std::vector<uint8_t> sensor_rows(const raw_picture& picture) {
    // pixels holds width - dark_columns samples per row and dark holds dark_columns per row.
    // Example: width 10 with 2 dark columns, row r takes pixels[8r..8r+7] and then dark[2r..2r+1].
    const size_t picture_width = picture.width - picture.dark_columns;
    std::vector<uint8_t> rows;
    rows.reserve(size_t{picture.width} * picture.height);
    for (size_t row = 0; row < picture.height; ++row) {
        const uint8_t* pixels = picture.pixels + row * picture_width;
        rows.insert(rows.end(), pixels, pixels + picture_width);
        if (picture.dark_columns != 0) {
            const uint8_t* dark = picture.dark + row * picture.dark_columns;
            rows.insert(rows.end(), dark, dark + picture.dark_columns);
        }
    }
    return rows;
}

uint8_t flags_of(const raw_picture& picture) {
    uint8_t flags = 0;
    if (picture.fpn != nullptr) {
        flags |= FLAG_FPN_ROW;
    }
    // Versions 4 and later carry the count in byte 1 instead of this flag.
    if (picture.version <= 3 && picture.dark_columns != 0) {
        flags |= FLAG_DARK_COLUMNS;
    }
    if (picture.compressed) {
        flags |= FLAG_COMPRESSED;
    }
    return flags;
}

header_builder build_header(const raw_picture& picture, size_t pixel_offset,
                            size_t compressed_length, size_t file_length) {
    header_builder header(picture.version == 2 ? HEADER_SIZE_V2 : HEADER_SIZE);
    // Version 2's exposure record goes first so that a clash with the length
    // or size fields shows as a conflict.
    if (picture.version == 2) {
        header.put8(AT_BYTE1, picture.exposure_record);
        put_exposure(header, exposure_v2(picture.exposure_record), picture);
    }
    header.put8(AT_SIZE_CODE, picture.size_code);
    header.put8(AT_VERSION, uint32_t(picture.version));
    header.put8(AT_FLAGS, flags_of(picture));
    if (picture.compressed) {
        header.put_le32(AT_COMPRESSED_LENGTH, uint32_t(compressed_length));
    } else if (picture.size_code == SIZE_CODE_IN_HEADER && header.is_free(AT_COMPRESSED_LENGTH, 4)) {
        // A first-generation camera sizes the transfer of such a file by this
        // length, so a plain file records its whole length here (unless
        // version 2's first exposure record holds these bytes).
        header.put_le32(AT_COMPRESSED_LENGTH, uint32_t(file_length));
    }
    if (picture.size_code == SIZE_CODE_IN_HEADER) {
        header.put_le16(AT_HEIGHT, picture.height);
        header.put_le16(AT_WIDTH, picture.width);
    }
    if (picture.version == 2) {
        // Version 2 has none of the fields below; its byte 1 already holds the exposure record.
        return header;
    }
    // Example: version 5 with 12 dark columns and 2 dropped bits gives byte 1 = 0xC0 | 2 = 0xC2;
    // versions 3 and earlier leave the high nibble 0.
    const uint32_t dark_nibble = picture.version >= 4 ? picture.dark_columns << 4 : 0;
    header.put8(AT_BYTE1, dark_nibble | picture.dropped_bits);
    header.put_le16(AT_FIRMWARE_VERSION, picture.firmware_version);
    header.put8(AT_HARDWARE_VERSION, picture.hardware_version);
    header.put8(AT_SERIAL_NUMBER, picture.serial_number);
    header.put_le16(AT_PIXEL_OFFSET, uint32_t(pixel_offset));
    put_exposure(header, EXPOSURE_V3, picture);
    header.put8(AT_SENSOR_TYPE, picture.sensor_type);
    if (picture.version == 6) {
        header.put8(AT_LIGHTING, picture.lighting);
        header.put8(AT_BORDERS_TOP_BOT, uint32_t(picture.border_top) << 4 | picture.border_bottom);
        header.put8(AT_BORDERS_LEFT_RIGHT,
                    uint32_t(picture.border_left) << 4 | picture.border_right);
    }
    return header;
}

// Pads file with zero bytes up to offset + count, so gaps between parts read as 0; bytes already
// in that span are overwritten.
void place(std::vector<uint8_t>& file, size_t offset, const uint8_t* bytes, size_t count) {
    if (file.size() < offset + count) {
        file.resize(offset + count, 0);
    }
    std::memcpy(file.data() + offset, bytes, count);
}

int write_file(const raw_picture& picture, std::vector<uint8_t>& file) {
    const bool fpn_before = picture.fpn != nullptr && fpn_row_before_pixels(picture.version);
    const size_t header_size = picture.version == 2 ? HEADER_SIZE_V2 : HEADER_SIZE;
    const size_t smallest_offset = header_size + (fpn_before ? picture.width : 0);
    // Version 2 and a pixel_offset of 0 take the smallest offset, right after the header and any
    // leading FPN row; a larger offset leaves a zero gap, and a smaller one is refused.
    size_t pixel_offset =
        picture.version == 2 || picture.pixel_offset == 0 ? smallest_offset : picture.pixel_offset;
    if (pixel_offset < smallest_offset) {
        return write_failure("pixel offset overlaps the header");
    }

    std::vector<uint8_t> data = sensor_rows(picture);
    // The uncompressed size is kept because a trailing FPN row sits after this much space even
    // when the data is compressed.
    const size_t pixel_space = data.size();
    if (picture.compressed) {
        std::vector<uint8_t> stream;
        if (!encode_samples(data.data(), data.size(), stream)) {
            return write_failure("couldn't compress the pixel data");
        }
        data.swap(stream);
    }
    // A compressed stream longer than the raw samples would run into a trailing FPN row.
    if (picture.fpn != nullptr && !fpn_before && data.size() > pixel_space) {
        return write_failure("compressed data overlaps the FPN row");
    }

    const size_t fpn_offset = fpn_before ? pixel_offset - picture.width : pixel_offset + pixel_space;
    // Example: pixel offset 100 and 1000 raw samples compressed to 600 bytes, with a width-50 FPN
    // row after them, give fpn_offset 1100 and file_length max(700, 1150) = 1150.
    const size_t file_length = std::max(pixel_offset + data.size(),
                                        picture.fpn != nullptr ? fpn_offset + picture.width : 0);
    // The header comes after compression because it records the stream's length and the file's
    // length.
    const header_builder header = build_header(picture, pixel_offset, data.size(), file_length);
    if (header.conflict()) {
        return write_failure("exposure record overlaps the header fields");
    }
    // file is cleared only once every check has passed, so an earlier failure leaves it as it was;
    // the header, the FPN row and the pixels are then placed in that order.
    file.clear();
    place(file, 0, header.bytes().data(), header.bytes().size());
    if (picture.fpn != nullptr) {
        place(file, fpn_offset, picture.fpn, picture.width);
    }
    place(file, pixel_offset, data.data(), data.size());
    return 1;
}

} // namespace

// Returns 1 with file holding the raw file, or 0 with a recorded error; a failed check leaves file
// untouched, while running out of memory during writing empties it.
int write_raw_file(const raw_picture& picture, std::vector<uint8_t>& file) {
    if (const char* reason = check_picture(picture)) {
        return write_failure(reason);
    }
    try {
        return write_file(picture, file);
    } catch (const std::bad_alloc&) {
        file.clear();
        return write_failure(ERR_NO_MEMORY);
    }
}
