// destuffed_stream, which finds the run ends of every stream word at once
// and then walks over them, against its straightforward form that searches
// one run after another: coded pictures, bytes full of runs, every length
// near the ends of words and of the loader's reach, and callers that own
// fewer bytes than the length.
#include "libzarnraw/destuffed_stream.h"
#include "libzarnraw/tests/reference/reference_destuffed_stream.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

// Destuffs with both forms; returns the runs found.
size_t expect_same(const std::vector<uint8_t>& stream, size_t input_size, int length,
                   const std::string& where) {
    decoder dec{};
    dec.input = stream.data();
    dec.input_size = input_size;
    const destuffed_stream fast(&dec, length);
    const reference_destuffed reference = reference_destuff(&dec, length);
    EXPECT_EQ(fast.size(), reference.size) << where;
    EXPECT_EQ(fast.run_ends(), reference.run_ends) << where;
    EXPECT_EQ(fast.carry_ends(), reference.carry_ends) << where;
    EXPECT_EQ(fast.bytes(), reference.bytes) << where;
    return reference.run_ends.size();
}

// Bytes that are 0xFF with the given chance and random otherwise: runs of
// every length, across words and with their stuffed bits anywhere.
std::vector<uint8_t> mostly_ones(size_t size, double ones, uint32_t seed) {
    std::mt19937 random(seed);
    std::bernoulli_distribution full(ones);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& byte : bytes)
        byte = full(random) ? 0xFF : uint8_t(random());
    return bytes;
}

TEST(DestuffedStream, CodedPictures) {
    // Flat pictures code to long stretches of ones, stuffed throughout.
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {17, 9}, {331, 97}, {1288, 1028}};
    for (const auto& size : sizes) {
        const size_t count = size_t{size[0]} * size[1];
        const std::pair<const char*, std::vector<uint8_t>> pictures[] = {
            {"smooth", smooth_picture(size[0], size[1], 5)},
            {"noise", random_samples(count, 6)},
            {"flat 0", std::vector<uint8_t>(count, 0)},
            {"flat 255", std::vector<uint8_t>(count, 255)}};
        for (const auto& [content, samples] : pictures) {
            std::vector<uint8_t> stream;
            ASSERT_EQ(encode_samples(samples.data(), samples.size(), stream), 1);
            expect_same(stream, stream.size(), int(stream.size()),
                        std::string(content) + " " + std::to_string(size[0]) + "x" +
                            std::to_string(size[1]));
        }
    }
}

TEST(DestuffedStream, EveryLengthNearWordEnds) {
    // The limit falls on, before and after every word end, inside runs and
    // on stuffed bits; the first byte never starts a run.
    const std::pair<const char*, std::vector<uint8_t>> streams[] = {
        {"random", random_samples(600, 7)},
        {"all ones", std::vector<uint8_t>(600, 0xFF)},
        {"mostly ones", mostly_ones(600, 0.8, 8)},
        {"half ones", mostly_ones(600, 0.5, 9)}};
    for (const auto& [content, stream] : streams) {
        size_t runs = 0;
        for (int length = 0; length <= int(stream.size()) + 12; length++)
            runs += expect_same(stream, stream.size(), length,
                                std::string(content) + " length " + std::to_string(length));
        EXPECT_GT(runs, 0u) << content;
    }
}

TEST(DestuffedStream, LoneRunsAtWordEnds) {
    // One run, ending on the last bit of a word far into the stream, so its
    // stuffed bit opens the next word; long stretches without runs follow.
    for (size_t byte : {7, 15, 63, 255, 511, 1023, 2047, 4095, 8191}) {
        std::vector<uint8_t> stream(12000, 0xAA);
        stream[byte] = 0xFF;
        EXPECT_EQ(expect_same(stream, stream.size(), int(stream.size()),
                              "run in byte " + std::to_string(byte)),
                  1u);
    }
}

TEST(DestuffedStream, CallerOwnsFewerBytesThanTheLength) {
    // Bytes past the caller's data read as zero, which ends the runs there.
    const std::vector<uint8_t> stream = mostly_ones(400, 0.9, 10);
    for (size_t owned = 0; owned <= 80; owned++)
        expect_same(stream, owned, 200, "owned " + std::to_string(owned));
    for (size_t owned : {150, 160, 161, 167, 168, 169, 175, 176, 177, 184})
        expect_same(stream, owned, 200, "owned " + std::to_string(owned));
}

TEST(DestuffedStream, LengthsNearTheLoadersReach) {
    // The loader stops at DECODER_OUTPUT_SIZE bytes; longer lengths destuff
    // as far as that.
    const std::pair<const char*, std::vector<uint8_t>> streams[] = {
        {"random", random_samples(DECODER_OUTPUT_SIZE + 64, 11)},
        {"mostly ones", mostly_ones(DECODER_OUTPUT_SIZE + 64, 0.7, 12)}};
    for (const auto& [content, stream] : streams) {
        for (int length : {DECODER_OUTPUT_SIZE - 9, DECODER_OUTPUT_SIZE - 1, DECODER_OUTPUT_SIZE,
                           DECODER_OUTPUT_SIZE + 1, DECODER_OUTPUT_SIZE + 64})
            expect_same(stream, stream.size(), length,
                        std::string(content) + " length " + std::to_string(length));
        expect_same(stream, DECODER_OUTPUT_SIZE - 5, DECODER_OUTPUT_SIZE + 8,
                    std::string(content) + " owned short of the reach");
    }
}

} // namespace
