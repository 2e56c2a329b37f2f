// writePNG(): PNG of any picture type, with the buffer's side data in text
// chunks and zlib-compressed private chunks after the image data.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace {

// This is the fixed size of the metadata listing buffer. kvpl_print's result is not checked, so
// the listing is limited to this space.
constexpr size_t METADATA_TEXT_CAPACITY = 4096;

// The private chunks and every buffer the writer owns, released in one place.
struct png_buffers {
    uint8_t* row = nullptr;
    char* metadata_text = nullptr;
    uint8_t* dark = nullptr; // zlib stream
    size_t dark_length = 0;
    uint8_t* fpn = nullptr; // little-endian samples
    size_t fpn_length = 0;
    uint8_t* raw = nullptr; // zlib stream
    size_t raw_length = 0;

    // Every early return and the libpng error path leave through this destructor. free on a null
    // pointer does nothing, so partly filled buffers are handled.
    ~png_buffers() {
        std::free(row);
        std::free(metadata_text);
        std::free(dark);
        std::free(fpn);
        std::free(raw);
    }
};

uint8_t* little_endian_words(const int32_t* samples, size_t count) {
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(count * 4 + 1));
    if (bytes != nullptr) {
        for (size_t i = 0; i < count; i++) {
            // Samples are split into bytes, low byte first, in two's complement. For example, -2
            // becomes FE FF FF FF.
            const uint32_t v = static_cast<uint32_t>(samples[i]);
            bytes[4 * i] = static_cast<uint8_t>(v);
            bytes[4 * i + 1] = static_cast<uint8_t>(v >> 8);
            bytes[4 * i + 2] = static_cast<uint8_t>(v >> 16);
            bytes[4 * i + 3] = static_cast<uint8_t>(v >> 24);
        }
    }
    return bytes;
}

// zlib's one-call compression at the default level; null when out of memory.
uint8_t* deflate_block(const uint8_t* data, size_t length, size_t* out_length) {
    // compressBound gives the worst-case output size, and compress then shrinks capacity to the
    // real stream length.
    uLongf capacity = compressBound(static_cast<uLong>(length));
    uint8_t* out = static_cast<uint8_t*>(std::malloc(capacity));
    if (out == nullptr) {
        return nullptr;
    }
    if (compress(out, &capacity, data, static_cast<uLong>(length)) != Z_OK) {
        std::free(out);
        return nullptr;
    }
    *out_length = capacity;
    return out;
}

bool prepare_side_data(const image_buffer* img, png_buffers& buffers) {
    if (img->dark != nullptr && img->dark_count > 0) {
        // There are dark_count values per picture row, so the total scales with height. For 2 per
        // row and 2 rows that is 4 values and 16 bytes.
        const size_t count = static_cast<size_t>(img->dark_count) * img->height;
        uint8_t* plain = little_endian_words(img->dark, count);
        if (plain == nullptr) {
            return false;
        }
        buffers.dark = deflate_block(plain, count * 4, &buffers.dark_length);
        std::free(plain);
        if (buffers.dark == nullptr) {
            return false;
        }
    }
    if (img->fpn != nullptr && img->fpn_count > 0) {
        // FPN data holds fpn_count rows of width values. It is stored uncompressed, with the
        // length in bytes.
        buffers.fpn_length = static_cast<size_t>(img->fpn_count) * img->width * 4;
        buffers.fpn = little_endian_words(img->fpn, buffers.fpn_length / 4);
        if (buffers.fpn == nullptr) {
            return false;
        }
    }
    // The raw block is taken as raw_xsize * raw_ysize 32-bit words. It is written only when a raw
    // kind is set.
    if (img->raw_kind != RAW_ATTACHMENT_NONE && img->raw_bytes != nullptr) {
        const size_t length = static_cast<size_t>(img->raw_xsize) * img->raw_ysize * 4;
        buffers.raw = deflate_block(img->raw_bytes, length, &buffers.raw_length);
        if (buffers.raw == nullptr) {
            return false;
        }
    }
    if (img->metadata != nullptr) {
        buffers.metadata_text = static_cast<char*>(std::calloc(METADATA_TEXT_CAPACITY, 1));
        // Any allocation failure returns false and leaves what was already allocated for the
        // destructor to release.
        if (buffers.metadata_text == nullptr) {
            return false;
        }
        kvpl_print(buffers.metadata_text, METADATA_TEXT_CAPACITY, img->metadata);
    }
    return true;
}

struct png_layout {
    int color_type;
    int bit_depth;
    size_t bytes_per_pixel;
};

bool layout_for(int32_t type, png_layout* layout) {
    switch (type) {
    case IMAGE_RGB:
    case IMAGE_YCBCR:
        *layout = {PNG_COLOR_TYPE_RGB, 8, 3};
        return true;
    case IMAGE_BAYER8:
        *layout = {PNG_COLOR_TYPE_GRAY, 8, 1};
        return true;
    case IMAGE_BAYER12:
        *layout = {PNG_COLOR_TYPE_GRAY, 16, 2};
        return true;
    default:
        return false;
    }
}

void fill_row(const uint32_t* pixels, uint32_t width, int32_t type, uint8_t* row) {
    for (uint32_t x = 0; x < width; x++) {
        const uint32_t p = pixels[x];
        switch (type) {
        case IMAGE_BAYER8:
            row[x] = static_cast<uint8_t>(p);
            break;
        case IMAGE_BAYER12: // sample * 16, big-endian
            row[2 * x] = static_cast<uint8_t>(p >> 4);
            // The sample is shifted left by 4 and stored high byte first. For example, 4095
            // becomes FF F0.
            row[2 * x + 1] = static_cast<uint8_t>((p & 0xF) << 4);
            break;
        default: // RGB, or YCbCr stored in the RGB channels as it is
            row[3 * x] = static_cast<uint8_t>(p >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(p);
            break;
        }
    }
}

void set_text(png_structp png, png_infop info, const char* key, const char* text) {
    png_text chunk = {};
    chunk.compression = PNG_TEXT_COMPRESSION_NONE;
    chunk.key = const_cast<char*>(key);
    chunk.text = const_cast<char*>(text);
    chunk.text_length = std::strlen(text);
    // Each call adds one tEXt chunk. The order of calls sets the order of the chunks in the file.
    png_set_text(png, info, &chunk, 1);
}

// The "ZARNIMG" text: type and side-data sizes, one "NAME value" line each.
void attachment_summary(const image_buffer* img, char* text, size_t size) {
    const int length =
        std::snprintf(text, size, "TYPE %u\nNUMDARKCOLS %u\nNUMFPNROWS %u\nTYPER %u\n",
                      static_cast<unsigned>(img->type), static_cast<unsigned>(img->dark_count),
                      static_cast<unsigned>(img->fpn_count), img->raw_kind);
    // The raw sizes are listed only when a raw kind is set.
    if (img->raw_kind != RAW_ATTACHMENT_NONE) {
        std::snprintf(text + length, size - length, "XSIZER %u\nYSIZER %u\n",
                      static_cast<unsigned>(img->raw_xsize), static_cast<unsigned>(img->raw_ysize));
    }
}

void add_private_chunk(png_structp png, png_infop info, const char* name, uint8_t* data,
                       size_t length) {
    // Null data means the side data was absent, so no chunk is written.
    if (data == nullptr) {
        return;
    }
    png_unknown_chunk chunk = {};
    std::memcpy(chunk.name, name, 4);
    chunk.data = data;
    chunk.size = length;
    // Chunks placed after IDAT are emitted by png_write_end, after the rows.
    chunk.location = PNG_AFTER_IDAT;
    png_set_unknown_chunks(png, info, &chunk, 1);
}

// libpng's own handlers print; a failure is recorded by the caller instead.
void png_failed(png_structp png, png_const_charp) {
    // This handler must not return to libpng. It jumps back to the setjmp in writePNG, which
    // records the error.
    png_longjmp(png, 1);
}

// Warnings are silenced: they neither print nor fail the write.
void png_warned(png_structp, png_const_charp) {}

} // namespace

int writePNG(FILE* file, const image_buffer* img) {
    if (file == nullptr || img == nullptr) {
        record_error(TAG_ZARNIMG, "writePNG", ERR_NULL_POINTER);
        return 0;
    }
    png_layout layout;
    if (!layout_for(img->type, &layout)) {
        record_error(TAG_ZARNIMG, "writePNG", ERR_INVALID_ARGS);
        return 0;
    }
    png_buffers buffers;
    char summary[256];
    // The summary has 256 bytes, which holds all six lines of counts.
    attachment_summary(img, summary, sizeof summary);
    // The row buffer holds one row in the layout's byte size and is reused for every row.
    buffers.row = static_cast<uint8_t*>(std::malloc(layout.bytes_per_pixel * img->width + 1));
    if (buffers.row == nullptr || !prepare_side_data(img, buffers)) {
        record_error(TAG_ZARNIMG, "writePNG", ERR_NO_MEMORY);
        return 0;
    }
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_failed, png_warned);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        record_error(TAG_ZARNIMG, "writePNG", ERR_NO_MEMORY);
        return 0;
    }
    // The jump target must be set before any libpng call that can fail. Buffers are released by
    // the destructor when the function returns.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        record_error(TAG_ZARNIMG, "writePNG", "PNG library error");
        return 0;
    }
    // The private chunk names end in an upper-case letter, which marks them unsafe to copy. libpng
    // writes such unknown chunks only when told to keep them always.
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    png_init_io(png, file);
    png_set_IHDR(png, info, img->width, img->height, layout.bit_depth, layout.color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    set_text(png, info, "ZARNIMG", summary);
    if (img->text != nullptr) {
        set_text(png, info, "ZARNPLOG", img->text);
    }
    if (buffers.metadata_text != nullptr) {
        set_text(png, info, "ZARNDATA", buffers.metadata_text);
    }
    // The text chunks are set before the info is written, so they come before IDAT.
    png_write_info(png, info);
    for (uint32_t y = 0; y < img->height; y++) {
        fill_row(img->pixels + static_cast<size_t>(y) * img->width, img->width, img->type,
                 buffers.row);
        png_write_row(png, buffers.row);
    }
    // The private chunks are added after the rows and are written out by png_write_end, just
    // before IEND.
    add_private_chunk(png, info, "zaDC", buffers.dark, buffers.dark_length);
    add_private_chunk(png, info, "zaFP", buffers.fpn, buffers.fpn_length);
    add_private_chunk(png, info, "zaRD", buffers.raw, buffers.raw_length);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return 1;
}
