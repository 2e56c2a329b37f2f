// Small synthetic pictures for the pipeline's tests.
#ifndef ZARNPROCESS_TEST_IMAGE_H
#define ZARNPROCESS_TEST_IMAGE_H

#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

struct ImageDeleter {
    void operator()(image_buffer* image) const { image_free(image); }
};
using ImagePtr = std::unique_ptr<image_buffer, ImageDeleter>;

// A 12-bit Bayer picture whose sample at (r, c) is value(r, c); with_text
// gives it an empty processing log.
inline ImagePtr make_bayer(int width, int height, const std::function<int32_t(int, int)>& value,
                           bool with_text = true) {
    ImagePtr image(image_create());
    image_alloc(image.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), 0, 0);
    image->type = IMAGE_BAYER12;
    for (int r = 0; r < height; ++r) {
        for (int c = 0; c < width; ++c) {
            image->pixels[r * width + c] = static_cast<uint32_t>(value(r, c));
        }
    }
    if (with_text) {
        image->text = static_cast<char*>(std::calloc(PROCESSING_LOG_CAPACITY, 1));
    }
    return image;
}

inline ImagePtr make_flat(int width, int height, int32_t value) {
    return make_bayer(width, height, [value](int, int) { return value; });
}

inline int32_t at(const image_buffer* image, int r, int c) {
    return static_cast<int32_t>(image->pixels[r * static_cast<int>(image->width) + c]);
}

inline std::string log_of(const image_buffer* image) {
    return image->text != nullptr ? image->text : "";
}

// The cache as a run of an ordinary outdoor picture leaves it.
inline void reset_cache() {
    raw_metadata_cache cache{};
    cache.gammacode = 8;
    cache.imageaverage = 80;
    cache.imgr_type = 1;
    *raw_metadata() = cache;
}

#endif
