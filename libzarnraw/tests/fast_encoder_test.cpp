// encode_samples, which keeps its models in registers and writes and stuffs
// whole words, against its straightforward form: the same bytes for
// pictures of many sizes and contents.
#include "libzarnraw/tests/reference/reference_encoder.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw_encode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(FastEncoder, SameBytesAsTheReference) {
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {17, 9}, {64, 48}, {331, 97}, {1288, 1028}};
    for (const auto& size : sizes) {
        const size_t count = size_t{size[0]} * size[1];
        // Smooth, noise, saturated, black, and a ramp that wraps.
        std::vector<std::vector<uint8_t>> pictures = {
            smooth_picture(size[0], size[1], 4), random_samples(count, 5),
            std::vector<uint8_t>(count, 255), std::vector<uint8_t>(count, 0)};
        pictures.emplace_back(count);
        for (size_t i = 0; i < count; i++)
            pictures.back()[i] = uint8_t(i * 7);
        for (size_t kind = 0; kind < pictures.size(); kind++) {
            if (count > 100000 && kind > 0)
                continue; // the full size once, as the camera takes it
            std::vector<uint8_t> fast, reference;
            ASSERT_EQ(encode_samples(pictures[kind].data(), count, fast), 1);
            reference_encode_samples(pictures[kind].data(), count, reference);
            ASSERT_EQ(fast, reference) << size[0] << "x" << size[1] << " kind " << kind;
        }
    }
}

} // namespace
