// Small pictures for driving single stages.
#ifndef ZARNPROCESS_TESTS_STAGE_FIXTURE_H
#define ZARNPROCESS_TESTS_STAGE_FIXTURE_H

#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/zarnprocess.h"
#include "test_image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

// A picture of the given type whose word at (r, c) is value(r, c), with an
// empty processing log.
inline ImagePtr make_image(int32_t type, int w, int h,
                           const std::function<uint32_t(int, int)>& value) {
    ImagePtr img(image_create());
    EXPECT_EQ(image_alloc(img.get(), w, h, 0, 0), 1);
    img->type = type;
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            img->pixels[r * w + c] = value(r, c);
    img->text = static_cast<char*>(std::calloc(PROCESSING_LOG_CAPACITY, 1));
    return img;
}

inline uint32_t rgb(int r, int g, int b) {
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

inline uint32_t word_at(const image_buffer* img, int r, int c) {
    return img->pixels[r * img->width + c];
}

inline std::vector<uint32_t> pixels_of(const image_buffer* img) {
    return std::vector<uint32_t>(img->pixels, img->pixels + img->width * img->height);
}

// A Bayer sample of a flat colour: R at even row and column, B at odd row
// and column, G elsewhere.
inline uint32_t bayer_of(int r, int c, uint32_t red, uint32_t green, uint32_t blue) {
    if ((r & 1) == 0 && (c & 1) == 0)
        return red;
    if ((r & 1) == 1 && (c & 1) == 1)
        return blue;
    return green;
}

// Deterministic pseudo-random values in [0, limit).
class Noise {
  public:
    explicit Noise(uint32_t seed) : state_(seed) {}
    uint32_t next(uint32_t limit) {
        state_ = state_ * 1664525u + 1013904223u;
        return (state_ >> 8) % limit;
    }

  private:
    uint32_t state_;
};

inline std::vector<int32_t> scratch_for(int w, int h, int factor = 3) {
    return std::vector<int32_t>(static_cast<size_t>(w) * h * factor + 16);
}

#endif
