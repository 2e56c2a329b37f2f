// The libjpeg compression shared by the JPEG writer and the EXIF thumbnail.
#ifndef ZARNIMG_JPEG_ENCODE_H
#define ZARNIMG_JPEG_ENCODE_H

#include "libzarnimg/zarnimg.h"

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

// Where the compressed bytes go: a stream, or else a caller's memory block of
// fixed capacity (compressed data that does not fit is a library error).
struct jpeg_sink {
    FILE* file = nullptr;
    unsigned char* memory = nullptr;
    size_t capacity = 0;
    size_t length = 0; // bytes written to memory
};

// Writes APPn and COM markers once the compressor has started; may raise a
// libjpeg error, so it must not own anything that needs a destructor.
using marker_callback = void (*)(j_compress_ptr cinfo, void* context);

enum class jpeg_encode_result { ok, no_memory, library_error };

// Compresses the pixels of img, three bytes per pixel from bits 16-23, 8-15
// and 0-7 of each word: library defaults (quality 75), no JFIF or Adobe
// marker, luminance sampled 2 x 1. A libjpeg error returns library_error
// instead of ending the process.
jpeg_encode_result compress_rgb_words(const image_buffer* img, jpeg_sink* sink,
                                      marker_callback write_markers, void* context);

#endif
