// decoder_decode, which reads the stream in words without branches on the
// data, against its straightforward form on coded pictures, damaged and cut
// streams and streams longer than the loader goes.
#include "libzarnraw/tests/reference/reference_decoder.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct decoder_deleter {
    void operator()(decoder* dec) const { decoder_free(dec); }
};
using decoder_ptr = std::unique_ptr<decoder, decoder_deleter>;

// Decodes with both forms and expects the same samples, result and state.
void expect_same(const std::vector<uint8_t>& stream, size_t input_size, int count, int length,
                 const std::string& where) {
    decoder_ptr fast(decoder_create()), reference(decoder_create());
    for (decoder* dec : {fast.get(), reference.get()}) {
        dec->input = stream.data();
        dec->input_size = input_size;
        std::memset(dec->output, 0xA5, size_t(count));
    }
    ASSERT_EQ(decoder_decode(fast.get(), count, length),
              reference_decoder_decode(reference.get(), count, length))
        << where;
    ASSERT_EQ(std::memcmp(fast->output, reference->output, size_t(count)), 0) << where;
    EXPECT_EQ(fast->low, reference->low) << where;
    EXPECT_EQ(fast->range, reference->range) << where;
    EXPECT_EQ(fast->code, reference->code) << where;
    EXPECT_EQ(fast->skip, reference->skip) << where;
    EXPECT_EQ(fast->position, reference->position) << where;
    EXPECT_EQ(fast->bit_count, reference->bit_count) << where;
    EXPECT_EQ(fast->bit_buffer, reference->bit_buffer) << where;
    for (int m = 0; m < 3; m++) {
        const cdf* a = (&fast->cdf1)[m];
        const cdf* b = (&reference->cdf1)[m];
        EXPECT_EQ(std::vector<int32_t>(a->cum, a->cum + a->top_symbol + 2),
                  std::vector<int32_t>(b->cum, b->cum + b->top_symbol + 2))
            << where;
        EXPECT_EQ(a->cursor, b->cursor) << where;
        EXPECT_EQ(a->counter, b->counter) << where;
        EXPECT_EQ(a->interval, b->interval) << where;
    }
}

TEST(FastDecoder, CodedPicturesWholeAndCut) {
    const uint32_t sizes[][2] = {{1, 1}, {3, 2}, {17, 9}, {64, 48}, {331, 97}};
    for (const auto& size : sizes) {
        for (int kind = 0; kind < 3; kind++) {
            const size_t count = size_t{size[0]} * size[1];
            std::vector<uint8_t> samples = kind == 0   ? smooth_picture(size[0], size[1], 5)
                                           : kind == 1 ? random_samples(count, 6)
                                                       : std::vector<uint8_t>(count, 255);
            std::vector<uint8_t> stream;
            ASSERT_EQ(encode_samples(samples.data(), samples.size(), stream), 1);
            const std::string where = std::to_string(size[0]) + "x" + std::to_string(size[1]) +
                                      " kind " + std::to_string(kind);
            const int n = int(stream.size());
            expect_same(stream, stream.size(), int(count), n, where);
            // Cut streams, a length beyond the data, fewer samples wanted.
            expect_same(stream, stream.size(), int(count), n / 2, where + " half");
            expect_same(stream, stream.size() / 3, int(count), n, where + " short data");
            expect_same(stream, stream.size(), int(count), n + 40, where + " long length");
            expect_same(stream, stream.size(), int(count / 2), n, where + " half count");
            expect_same(stream, stream.size(), int(count), 0, where + " length 0");
        }
    }
}

TEST(FastDecoder, DamagedStreams) {
    // Random bytes, runs of ones (stuffing everywhere) and alternating bytes.
    std::vector<std::vector<uint8_t>> streams = {random_samples(5000, 11),
                                                 std::vector<uint8_t>(3000, 0xFF),
                                                 std::vector<uint8_t>(3000, 0x00)};
    std::vector<uint8_t> pattern;
    for (int i = 0; i < 4000; i++)
        pattern.push_back(i % 3 == 0 ? 0xFF : uint8_t(0x7F + i % 5));
    streams.push_back(pattern);
    for (size_t i = 0; i < streams.size(); i++) {
        const auto& stream = streams[i];
        for (int sizes : {1, 2, 7, int(stream.size())})
            expect_same(stream, size_t(sizes), 20000, int(stream.size()),
                        "stream " + std::to_string(i) + " data " + std::to_string(sizes));
    }
}

TEST(FastDecoder, StreamLongerThanTheLoaderGoes) {
    // The loader stops advancing at DECODER_OUTPUT_SIZE bytes and reads that
    // byte again; random bytes use up the stream fast enough to get there.
    const std::vector<uint8_t> stream = random_samples(DECODER_OUTPUT_SIZE + 64, 3);
    expect_same(stream, stream.size(), DECODER_OUTPUT_SIZE, int(stream.size()), "long");
}

} // namespace
