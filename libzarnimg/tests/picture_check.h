// Test helpers that read pictures back: libjpeg decoding, the marker list of
// a JPEG, the chunk list of a PNG, and running the real command-line readers.
#ifndef ZARNIMG_TESTS_PICTURE_CHECK_H
#define ZARNIMG_TESTS_PICTURE_CHECK_H

#include "libzarnimg/zarnimg.h"

#include <cstdint>
#include <string>
#include <vector>

struct decoded_jpeg {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb; // three bytes per pixel, top row first
};

// Decodes with libjpeg; false when libjpeg refuses the data.
bool decode_jpeg(const std::vector<uint8_t>& bytes, decoded_jpeg* out);

struct jpeg_segment {
    int marker; // 0xD8 SOI, 0xE1 APP1, 0xFE COM, ...
    std::vector<uint8_t> payload;
};

// The segments from SOI up to and including the first SOS.
std::vector<jpeg_segment> jpeg_segments(const std::vector<uint8_t>& bytes);

struct png_chunk {
    std::string name;
    std::vector<uint8_t> data;
};

std::vector<png_chunk> png_chunks(const std::vector<uint8_t>& bytes);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Runs a shell command and returns its standard output; *status gets the exit status.
std::string run_tool(const std::string& command, int* status);

// Hostile JPEG pictures, made from a real progressive picture (jpegtran):
// a few hundred bytes whose frame header claims width x height pixels, with
// the luminance sampling factors given (0x22: 4:2:0) and chroma 1 x 1; and a flat side x side
// picture whose last scan is repeated extra_scans times (each repeat costs a pass over the whole
// picture).
std::vector<uint8_t> jpeg_size_bomb(uint16_t width, uint16_t height, uint8_t luma_sampling = 0x22);
std::vector<uint8_t> jpeg_scan_bomb(uint32_t side, int extra_scans);

// A path in the test's working folder, unique to the running test.
std::string scratch_path(const std::string& name);

// An IMAGE_RGB record whose pixels are given by colour(x, y), with an empty
// metadata list; the caller frees it.
image_buffer* make_rgb_image(uint32_t width, uint32_t height,
                             uint32_t (*colour)(uint32_t x, uint32_t y));

#endif
