// An ordinary 8-bit sRGB picture: the input of the raw synthesis.
#ifndef CAMERA_SAMPLES_RGB_PICTURE_H
#define CAMERA_SAMPLES_RGB_PICTURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct RgbPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb; // width x height x 3 bytes (R, G, B), row by row

    RgbPicture() = default;
    RgbPicture(uint32_t w, uint32_t h) : width(w), height(h), rgb(size_t{w} * h * 3, 0) {}

    uint8_t* At(uint32_t x, uint32_t y) { return &rgb[(size_t{y} * width + x) * 3]; }
    const uint8_t* At(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

#endif
