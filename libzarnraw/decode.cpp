// The raw file parser: header, pixel data (plain or compressed), dark
// columns and FPN row into an image buffer.
#include "libzarnraw/raw_format.h"
#include "libzarnraw/raw_properties.h"
#include "libzarnraw/zarnraw.h"

#include "libzarnerror/zarnerror.h"

#include <algorithm>
#include <climits>
#include <memory>

using namespace raw_format;

namespace {

// Where a file's pixel data and FPN row lie, checked against its length.
struct data_layout {
    // This is the sensor row width including the dark columns. The picture's own width is width −
    // dark_columns.
    uint32_t width; // with dark columns
    uint32_t height;
    uint32_t dark_columns;
    bool compressed;
    size_t compressed_length;
    size_t pixel_offset;
    bool has_fpn_row;
    size_t fpn_offset;
};

// Files of version 3 or lower carry only a flag, meaning a fixed count or none; later versions
// give the count in the high nibble of byte 1, so 0 to 15 columns.
uint32_t dark_columns_of(const uint8_t* bytes, int version) {
    if (version <= 3) {
        return (bytes[AT_FLAGS] & FLAG_DARK_COLUMNS) != 0 ? FLAGGED_DARK_COLUMNS : 0;
    }
    return bytes[AT_BYTE1] >> 4;
}

// Fills in the data region and checks that the file holds it. Returns null or
// the reason the file cannot be decoded.
const char* locate_data(const uint8_t* bytes, size_t length, int version, data_layout* layout) {
    layout->dark_columns = dark_columns_of(bytes, version);
    // Rejecting dark_columns >= width leaves at least one picture column per row.
    if (layout->width == 0 || layout->height == 0 || layout->dark_columns >= layout->width) {
        return "invalid image size";
    }
    const size_t pixel_space = size_t{layout->width} * layout->height;
    layout->pixel_offset = version == 2 ? HEADER_SIZE_V2 : read_le16(bytes + AT_PIXEL_OFFSET);
    layout->compressed = (bytes[AT_FLAGS] & FLAG_COMPRESSED) != 0;
    layout->compressed_length = read_le32(bytes + AT_COMPRESSED_LENGTH);
    const size_t pixel_bytes = layout->compressed ? layout->compressed_length : pixel_space;
    // pixel_offset is checked first so that length − pixel_offset cannot wrap, and comparing
    // against that difference avoids overflowing the sum.
    if (layout->pixel_offset > length || pixel_bytes > length - layout->pixel_offset) {
        return "file shorter than its pixel data";
    }
    layout->has_fpn_row = (bytes[AT_FLAGS] & FLAG_FPN_ROW) != 0;
    if (!layout->has_fpn_row) {
        return nullptr;
    }
    if (fpn_row_before_pixels(version)) {
        // An FPN row placed just before the pixels needs width bytes between the start of the file
        // and the pixel offset.
        if (layout->pixel_offset < layout->width) {
            return "FPN row outside the file";
        }
        layout->fpn_offset = layout->pixel_offset - layout->width;
    } else {
        layout->fpn_offset = layout->pixel_offset + pixel_space;
    }
    if (layout->fpn_offset > length || layout->width > length - layout->fpn_offset) {
        return "file shorter than its FPN row";
    }
    return nullptr;
}

int32_t compression_percentage(size_t compressed_length, size_t pixel_space) {
    // For example, 662,032 coded bytes for 1,324,064 samples gives 50. A stream larger than the
    // samples gives a negative value, and the clamp keeps the cast within int32_t.
    const double saving = (1.0 - double(compressed_length) / double(pixel_space)) * 100.0;
    return int32_t(std::max(saving, double(INT32_MIN)));
}

struct decoder_deleter {
    // Lets unique_ptr free the decoder on every early return of decode_observed.
    void operator()(decoder* dec) const { decoder_free(dec); }
};

// Sensor rows as the picture's 12-bit samples and dark samples, stored into
// the record row by row.
struct row_store {
    image_buffer* img;
    const uint8_t* sensor;
    data_layout layout;
    const decoded_rows_observer* observer;
    uint32_t stored = 0;

    // Stores the sensor rows up to rows - 1 that are not stored yet and
    // tells the observer.
    void store_to(uint32_t rows) {
        // Repeated or lower counts do nothing, so the final store_to(height) stores only the rows
        // that progress reports did not reach.
        if (rows <= stored) {
            return;
        }
        const uint32_t picture_width = layout.width - layout.dark_columns;
        for (uint32_t row = stored; row < rows; ++row) {
            const uint8_t* in = sensor + size_t{row} * layout.width;
            uint32_t* pixels = img->pixels + size_t{row} * picture_width;
            for (uint32_t column = 0; column < picture_width; ++column) {
                // The 8-bit samples are moved to the 12-bit scale by multiplying by 16, so 255
                // becomes 4080.
                pixels[column] = uint32_t{in[column]} * 16;
            }
            int32_t* dark = img->dark + size_t{row} * layout.dark_columns;
            for (uint32_t column = 0; column < layout.dark_columns; ++column) {
                dark[column] = int32_t{in[picture_width + column]} * 16;
            }
            // With a single dark column beside a 320-pixel row the sensor's
            // dark level is taken against the row's second-last pixel.
            if (layout.dark_columns == 1 && picture_width == 320) {
                // For example, a dark sample of 640 with pixels[318] at 600 becomes 2 × 640 − 600
                // = 680.
                dark[0] = 2 * dark[0] - int32_t(pixels[318]);
            }
        }
        stored = rows;
        if (observer != nullptr) {
            observer->rows_final(observer->context, rows);
        }
    }

    static void decoded(void* context, int samples) {
        row_store& store = *static_cast<row_store*>(context);
        // Integer division counts only complete rows: 20,608 samples at width 1288 make 16 rows.
        store.store_to(uint32_t(samples) / store.layout.width);
    }
};

// Rows the decoder finishes between two reports: few enough for the rows
// to be followed closely, many enough that reporting costs nothing.
constexpr uint32_t ROWS_PER_REPORT = 16;

} // namespace

int decode(image_buffer* img, const uint8_t* bytes, size_t length) {
    return decode_observed(img, bytes, length, nullptr);
}

int decode_observed(image_buffer* img, const uint8_t* bytes, size_t length,
                    const decoded_rows_observer* observer) {
    if (img == nullptr || bytes == nullptr) {
        return decode_failure(ERR_NULL_POINTER);
    }
    if (length < COMMON_HEADER_SIZE) {
        return decode_failure("file shorter than its header");
    }
    data_layout layout{};
    if (bytes[AT_SIZE_CODE] == SIZE_CODE_IN_HEADER) {
        // Sizes above the maximum are clamped rather than rejected.
        layout.height = std::min(read_le16(bytes + AT_HEIGHT), MAX_HEIGHT);
        layout.width = std::min(read_le16(bytes + AT_WIDTH), MAX_WIDTH);
    } else if (!fixed_size(bytes[AT_SIZE_CODE], &layout.width, &layout.height)) {
        return decode_failure("invalid image header");
    }
    // Only this property is added before the version check; the header properties follow in each
    // version branch.
    if (!add_raw_properties(img, {{INTERPBORDERTOP, 1}})) {
        return 0;
    }

    const int version = bytes[AT_VERSION];
    if (version >= 3 && version <= LAST_VERSION) {
        if (length < HEADER_SIZE) {
            return decode_failure("file shorter than its header");
        }
        if (!add_header_properties_v3(img, bytes, version)) {
            return 0;
        }
    } else if (version == 2) {
        const exposure_layout record = exposure_v2(bytes[AT_BYTE1]);
        // Version 2 files must cover both their shorter header and the byte at frame_divider.
        if (length < std::max(HEADER_SIZE_V2, record.frame_divider + 1)) {
            return decode_failure("file shorter than its header");
        }
        if (!add_header_properties_v2(img, bytes)) {
            return 0;
        }
    } else {
        return decode_failure("invalid image version");
    }

    if (const char* reason = locate_data(bytes, length, version, &layout)) {
        return decode_failure(reason);
    }
    const size_t pixel_space = size_t{layout.width} * layout.height;
    std::unique_ptr<decoder, decoder_deleter> dec;
    if (layout.compressed) {
        if (!add_raw_properties(
                img, {{COMPRESSIONPERCENTAGE,
                       compression_percentage(layout.compressed_length, pixel_space)}})) {
            return 0;
        }
        dec.reset(decoder_create());
        if (!dec) {
            return decode_failure(ERR_NO_MEMORY);
        }
    } else if (!add_raw_properties(img, {{COMPRESSIONPERCENTAGE, 0}})) {
        return 0;
    }

    const int32_t fpn_rows = layout.has_fpn_row ? 1 : 0;
    if (!add_raw_properties(img, {{NUMDARKCOLS, int32_t(layout.dark_columns)}}) ||
        (layout.has_fpn_row && !add_raw_properties(img, {{NUMFPNROWS, 1}}))) {
        return 0;
    }
    // The buffer is allocated at the full sensor width; narrowing img->width afterwards makes the
    // pixel rows picture_width long, which is how store_to indexes them.
    if (!image_alloc(img, layout.width, layout.height, int32_t(layout.dark_columns), fpn_rows)) {
        return decode_failure(ERR_NO_MEMORY);
    }
    for (uint32_t i = 0; layout.has_fpn_row && i < layout.width; ++i) {
        // The FPN row spans the full width, dark columns included, on the same 12-bit scale as the
        // pixels.
        img->fpn[i] = int32_t{bytes[layout.fpn_offset + i]} * 16;
    }
    img->width = layout.width - layout.dark_columns;
    img->type = IMAGE_BAYER12;
    // Uncompressed files are read straight from the file bytes. Their observer stays null, so all
    // their rows are stored in one go by the final store_to.
    row_store store{img, bytes + layout.pixel_offset, layout, nullptr};
    if (dec) {
        store.sensor = dec->output;
        store.observer = observer;
        if (observer != nullptr) {
            observer->started(observer->context, img);
            dec->progress = row_store::decoded;
            dec->progress_context = &store;
            // A report comes every 16 rows of samples, which is 1288 × 16 = 20,608 at full width.
            dec->progress_step = int32_t(layout.width * ROWS_PER_REPORT);
        }
        dec->input = bytes + layout.pixel_offset;
        dec->input_size = length - layout.pixel_offset;
        // Past the decoder's input limit every length reads alike.
        const int stream_length = int(std::min(layout.compressed_length, size_t{INT_MAX}));
        // The sample count includes the dark columns, because each decoded row is a whole sensor
        // row.
        decoder_decode(dec.get(), int(pixel_space), stream_length);
    }
    store.store_to(layout.height);
    return 1;
}
