// encode_samples, which keeps its models in registers and writes and stuffs
// whole words, against its straightforward form: the same bytes for
// pictures of many sizes and contents.
#include "libzarnraw/tests/reference/reference_encoder.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Samples whose every symbol is one its model gives the narrowest span: many
// bits per sample (about 8.5), a long stream for their count.
std::vector<uint8_t> least_likely_samples(size_t count) {
    cdf* models[3] = {cdf_create(6, 7, "cdf1"), cdf_create(6, 7, "cdf2"),
                      cdf_create(6, 3, "cdf3")};
    for (cdf* model : models) {
        cdf_reset(model);
    }
    std::vector<uint8_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        int symbols[3];
        for (int m = 0; m < 3; ++m) {
            const int32_t* cum = models[m]->cum;
            symbols[m] = 0;
            for (int k = 1; k <= models[m]->top_symbol; ++k) {
                if (cum[k] - cum[k + 1] < cum[symbols[m]] - cum[symbols[m] + 1]) {
                    symbols[m] = k;
                }
            }
            cdf_update(models[m], symbols[m]);
        }
        const int delta = delta_table[symbols[0] * 32 + symbols[1] * 4 + symbols[2]];
        samples[i] = uint8_t(delta + (i >= 2 ? samples[i - 2] : 0));
    }
    for (cdf* model : models) {
        cdf_free(model);
    }
    return samples;
}

void expect_reference_bytes(const std::vector<uint8_t>& samples, const std::string& what) {
    std::vector<uint8_t> fast, reference;
    ASSERT_EQ(encode_samples(samples.data(), samples.size(), fast), 1);
    reference_encode_samples(samples.data(), samples.size(), reference);
    ASSERT_EQ(fast, reference) << what;
}

TEST(FastEncoder, SameBytesAsTheReference) {
    const uint32_t sizes[][2] = {{0, 0},   {1, 1},    {3, 2},     {17, 9},
                                 {64, 48}, {331, 97}, {1288, 1028}};
    for (const auto& size : sizes) {
        const size_t count = size_t{size[0]} * size[1];
        // Smooth, noise, saturated, black (both flat ones are long runs of
        // 1-bits, stuffed throughout), a ramp that wraps, and the least
        // likely symbols.
        std::vector<std::vector<uint8_t>> pictures = {
            smooth_picture(size[0], size[1], 4), random_samples(count, 5),
            std::vector<uint8_t>(count, 255), std::vector<uint8_t>(count, 0)};
        pictures.emplace_back(count);
        for (size_t i = 0; i < count; i++)
            pictures.back()[i] = uint8_t(i * 7);
        pictures.push_back(least_likely_samples(count));
        for (size_t kind = 0; kind < pictures.size(); kind++) {
            if (count > 100000 && kind > 0)
                continue; // the full size once, as the camera takes it
            expect_reference_bytes(pictures[kind], std::to_string(size[0]) + "x" +
                                                       std::to_string(size[1]) + " kind " +
                                                       std::to_string(kind));
        }
    }
}

// The largest picture of the least likely symbols, longer coded than raw:
// the buffers' bounds, and a stream the decoder still gives back.
TEST(FastEncoder, LongestStream) {
    const std::vector<uint8_t> samples = least_likely_samples(size_t{1288} * 1028);
    expect_reference_bytes(samples, "longest");
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode_samples(samples.data(), samples.size(), stream), 1);
    EXPECT_GT(stream.size(), samples.size());
    decoder* dec = decoder_create();
    dec->input = stream.data();
    dec->input_size = stream.size();
    decoder_decode(dec, int(samples.size()), int(stream.size()));
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), dec->output));
    decoder_free(dec);
}

// Noise as many samples as the decoder gives codes to more bytes than it
// reads: refused rather than written unreadable.
TEST(FastEncoder, RefusesAStreamTheDecoderCannotRead) {
    const std::vector<uint8_t> samples = least_likely_samples(size_t(DECODER_OUTPUT_SIZE));
    std::vector<uint8_t> stream(3, 1);
    EXPECT_EQ(encode_samples(samples.data(), samples.size(), stream), 0);
    EXPECT_TRUE(stream.empty());
}

} // namespace
