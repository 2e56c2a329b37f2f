/*
 * Encodes a picture of packed pixel words as a baseline JPEG, either to an open file or into a
 * fixed memory block. compress_rgb_words sets up the libjpeg compressor with an error trap, writes
 * the frame header, lets a callback add markers, then feeds one row at a time. Library errors,
 * including a full memory block, longjmp back to the setjmp in compress_rgb_words. There the
 * compressor is destroyed and library_error is returned. Each word holds red in bits 16–23, green
 * in 8–15 and blue in 0–7. Where the platform allows, these words go to libjpeg-turbo without
 * conversion.
 */
#include "libzarnimg/jpeg_encode.h"

#include <csetjmp>
#include <cstdlib>
// clang-format off
#include <jerror.h>
// clang-format on

namespace {

// libjpeg's own error_exit ends the process; return to the caller instead.
void return_on_error(j_common_ptr cinfo) {
    // Jumps back to the setjmp point in compress_rgb_words(), which destroys the compressor and
    // frees the row buffer.
    std::longjmp(reinterpret_cast<jpeg_error_trap*>(cinfo->err)->resume, 1);
}

void ignore_message(j_common_ptr) {}

void start_block(j_compress_ptr) {}

// Called when the memory block has no room left; it raises a buffer-size error, so a JPEG larger
// than the sink's capacity fails instead of growing the block.
boolean block_full(j_compress_ptr cinfo) {
    ERREXIT(cinfo, JERR_BUFFER_SIZE);
    return FALSE;
}

void end_block(j_compress_ptr) {}

} // namespace

// Must run before jpeg_create_compress(), which needs cinfo->err in place. Warnings and messages
// are dropped instead of printed.
void trap_errors(j_compress_ptr cinfo, jpeg_error_trap* trap) {
    cinfo->err = jpeg_std_error(&trap->manager);
    trap->manager.error_exit = return_on_error;
    trap->manager.output_message = ignore_message;
}

// libjpeg-turbo reads the pixel words as they lie in memory (on a
// little-endian machine blue, green, red and an unused byte): the same
// samples, so the same picture data, without copying them into RGB rows.
#if defined(JCS_EXTENSIONS) && defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool WORDS_ARE_SAMPLES = true;
constexpr J_COLOR_SPACE WORD_COLOUR_SPACE = JCS_EXT_BGRX;
#else
constexpr bool WORDS_ARE_SAMPLES = false;
constexpr J_COLOR_SPACE WORD_COLOUR_SPACE = JCS_RGB;
#endif

void set_picture_parameters(j_compress_ptr cinfo, uint32_t width, uint32_t height) {
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = WORDS_ARE_SAMPLES ? 4 : 3;
    cinfo->in_color_space = WORD_COLOUR_SPACE;
    jpeg_set_defaults(cinfo);
    // With neither marker written, only what write_markers adds follows the start-of-image marker.
    cinfo->write_JFIF_header = FALSE;
    cinfo->write_Adobe_marker = FALSE;
    // Luma is sampled 2×1 and both chroma components 1×1, so colour keeps half the horizontal
    // resolution and full vertical resolution.
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 1;
    cinfo->comp_info[1].h_samp_factor = 1;
    cinfo->comp_info[1].v_samp_factor = 1;
    cinfo->comp_info[2].h_samp_factor = 1;
    cinfo->comp_info[2].v_samp_factor = 1;
}

JSAMPROW row_samples(const uint32_t* pixels, uint32_t width, JSAMPLE* row) {
    if (WORDS_ARE_SAMPLES) {
        // libjpeg only reads its input rows.
        return reinterpret_cast<JSAMPROW>(const_cast<uint32_t*>(pixels));
    }
    for (uint32_t x = 0; x < width; x++) {
        const uint32_t p = pixels[x];
        // 0x00FF8040, for example, becomes the samples red 0xFF, green 0x80, blue 0x40.
        row[3 * x] = static_cast<JSAMPLE>(p >> 16);
        row[3 * x + 1] = static_cast<JSAMPLE>(p >> 8);
        row[3 * x + 2] = static_cast<JSAMPLE>(p);
    }
    return row;
}

jpeg_encode_result compress_rgb_words(const image_buffer* img, jpeg_sink* sink,
                                      marker_callback write_markers, void* context) {
    // The buffer serves only the three-bytes-per-pixel path; when the words are passed through
    // directly it stays unused.
    JSAMPLE* row = static_cast<JSAMPLE*>(std::malloc(3 * static_cast<size_t>(img->width) + 1));
    if (row == nullptr) {
        return jpeg_encode_result::no_memory;
    }
    jpeg_compress_struct cinfo;
    jpeg_error_trap trap;
    jpeg_destination_mgr block;
    block.next_output_byte = sink->memory;
    block.free_in_buffer = sink->capacity;
    block.init_destination = start_block;
    block.empty_output_buffer = block_full;
    block.term_destination = end_block;
    trap_errors(&cinfo, &trap);
    // A libjpeg error returns here with a nonzero value after longjmp, from any later step up to
    // jpeg_finish_compress().
    if (setjmp(trap.resume) != 0) {
        jpeg_destroy_compress(&cinfo);
        std::free(row);
        return jpeg_encode_result::library_error;
    }
    jpeg_create_compress(&cinfo);
    // A file sink takes precedence; otherwise output goes to sink->memory, up to sink->capacity
    // bytes.
    if (sink->file != nullptr) {
        jpeg_stdio_dest(&cinfo, sink->file);
    } else {
        cinfo.dest = &block;
    }
    set_picture_parameters(&cinfo, img->width, img->height);
    jpeg_start_compress(&cinfo, TRUE);
    // Markers have to be written after jpeg_start_compress() and before the first scanline, which
    // is the only point where this callback runs.
    if (write_markers != nullptr) {
        write_markers(&cinfo, context);
    }
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {row_samples(
            img->pixels + static_cast<size_t>(cinfo.next_scanline) * img->width, img->width, row)};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Only the memory sink reports a length: the capacity minus the space left unused.
    if (sink->file == nullptr) {
        sink->length = sink->capacity - block.free_in_buffer;
    }
    jpeg_destroy_compress(&cinfo);
    std::free(row);
    return jpeg_encode_result::ok;
}
