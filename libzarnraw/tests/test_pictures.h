// Sample pictures for the raw library's tests and benchmarks.
#ifndef ZARNRAW_TEST_PICTURES_H
#define ZARNRAW_TEST_PICTURES_H

#include "libzarnraw/zarnraw_encode.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

inline std::vector<uint8_t> random_samples(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> samples(count);
    for (uint8_t& sample : samples) {
        sample = uint8_t(random());
    }
    return samples;
}

// A sensor-like Bayer picture: smooth gradients and shapes per colour plane,
// a little noise, some saturated highlights.
inline std::vector<uint8_t> smooth_picture(uint32_t width, uint32_t height, uint32_t seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 2.0);
    std::vector<uint8_t> samples(size_t{width} * height);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const double colour_gain = 0.7 + 0.15 * ((x & 1) + (y & 1));
            const double scene =
                60.0 + 90.0 * std::sin(x * 0.011) * std::cos(y * 0.017) +
                70.0 * double(y) / height +
                (std::hypot(x - width * 0.7, y - height * 0.3) < height / 8.0 ? 150.0 : 0.0);
            const double value = scene * colour_gain + 40.0 + noise(random);
            samples[size_t{y} * width + x] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
        }
    }
    return samples;
}

// A raw picture as the camera's sensor gives it (sensor type 1, gamma code
// 8) of width x height samples, dark columns included; callers add their dark
// samples, FPN row, borders or other exposure values.
inline raw_picture sensor_raw_picture(uint32_t width, uint32_t height, const uint8_t* pixels,
                                      uint8_t image_average) {
    raw_picture picture;
    picture.width = width;
    picture.height = height;
    picture.sensor_type = 1;
    picture.gamma_code = 8;
    picture.image_average = image_average;
    picture.pixels = pixels;
    return picture;
}

// The raw file of a picture the tests build themselves: one the writer
// refuses is a fault of the test, which ends there.
inline std::vector<uint8_t> raw_file_of(const raw_picture& picture) {
    std::vector<uint8_t> file;
    if (write_raw_file(picture, file) != 1) {
        std::abort();
    }
    return file;
}

#endif
