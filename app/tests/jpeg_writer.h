// JPEG pictures for the viewer's tests and benchmark, written with libjpeg
// in any of its colour spaces.
#ifndef APP_TESTS_JPEG_WRITER_H
#define APP_TESTS_JPEG_WRITER_H

#include <functional>
#include <string>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

// The value of channel `channel` of the pixel at (x, y).
using SampleAt = std::function<unsigned char(int x, int y, int channel)>;

// Writes a width x height picture (grey, RGB or CMYK by `space`) at quality
// 90; false when the file cannot be made.
bool write_jpeg_picture(const std::string& path, int width, int height, J_COLOR_SPACE space,
                        const SampleAt& sample, bool progressive = false);

#endif
