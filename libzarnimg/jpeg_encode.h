// The libjpeg compression shared by the JPEG writer and the EXIF thumbnail.
#ifndef ZARNIMG_JPEG_ENCODE_H
#define ZARNIMG_JPEG_ENCODE_H

#include "libzarnimg/zarnimg.h"

#include <csetjmp>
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

// The parts of compress_rgb_words that the stream compressor shares.

// libjpeg's errors end in a longjmp to resume (set by the caller's setjmp)
// instead of ending the process, and print nothing.
struct jpeg_error_trap {
    jpeg_error_mgr manager;
    std::jmp_buf resume;
};
void trap_errors(j_compress_ptr cinfo, jpeg_error_trap* trap);

// Every setting of the writer's pictures: library defaults (quality 75),
// no JFIF or Adobe marker, luminance sampled 2 x 1.
void set_picture_parameters(j_compress_ptr cinfo, uint32_t width, uint32_t height);

// One row of words as the samples set_picture_parameters announces: red,
// green and blue from bits 16-23, 8-15 and 0-7. Either the words
// themselves or row (3 x width + 1 bytes), filled.
JSAMPROW row_samples(const uint32_t* pixels, uint32_t width, JSAMPLE* row);

// Whether a stream holds the finished picture data of img's size.
bool jpeg_stream_fits(const jpeg_stream* stream, const image_buffer* img);

// The file's start and markers as compress_rgb_words writes them, then the
// picture data of a finished stream.
jpeg_encode_result write_streamed_picture(FILE* file, const jpeg_stream* stream,
                                          marker_callback write_markers, void* context);

// writeJPG with the picture data of a stream that fits img.
int write_jpeg_with_stream(FILE* file, image_buffer* img, const jpeg_stream* stream);

#endif
