// The one bound for every JPEG picture read from outside (the rotation, the
// picture reader, and the program's viewer and thumbnails): a picture that
// would need more is refused before anything large is allocated. JPEG
// headers may claim up to 65,535 x 65,535 pixels in a few hundred bytes.
#ifndef ZARNIMG_JPEG_LIMITS_H
#define ZARNIMG_JPEG_LIMITS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

constexpr uint64_t JPEG_MAX_FILE_BYTES = 256ull * 1024 * 1024;
constexpr uint64_t JPEG_MAX_PIXELS = 100ull * 1000 * 1000;
// libjpeg's working memory (its max_memory_to_use): the whole picture's DCT
// coefficients of a progressive picture or a transcoding live there.
constexpr uint64_t JPEG_MAX_MEMORY = 1024ull * 1024 * 1024;
// Progressive scans: each one passes over the whole coefficient buffer, so
// thousands of tiny scans make a small file take minutes.
constexpr int JPEG_MAX_SCANS = 500;

// Bounds a decompressor made with jpeg_create_decompress: its memory and,
// through a progress monitor, its number of scans (more fail with a libjpeg
// error). Call before jpeg_read_header.
void jpeg_limit_decompress(j_decompress_ptr cinfo);

// After jpeg_read_header: null when the picture may be read, else why not.
// coefficient_copies is how many times the whole picture's coefficients
// are held at once: 1 to decode (a progressive picture holds them), 2 to
// transcode into a turned copy.
const char* jpeg_header_refusal(j_decompress_ptr cinfo, int coefficient_copies);

// The same check for JPEG bytes, reading their header with a decompressor
// of its own; damaged headers are refused too.
const char* jpeg_bytes_refusal(const uint8_t* data, size_t size, int coefficient_copies);

#endif
