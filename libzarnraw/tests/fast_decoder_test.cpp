// decoder_decode, which reads the stream in words without branches on the
// data, against its straightforward form on coded pictures, damaged and cut
// streams and streams longer than the loader goes.
#include "libzarnraw/packed_model.h"
#include "libzarnraw/tests/reference/reference_decoder.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct decoder_deleter {
    void operator()(decoder* dec) const { decoder_free(dec); }
};
using decoder_ptr = std::unique_ptr<decoder, decoder_deleter>;
struct cdf_deleter {
    void operator()(cdf* model) const { cdf_free(model); }
};
using cdf_ptr = std::unique_ptr<cdf, cdf_deleter>;

// The samples the decoder reports final, copied the moment it reports them.
struct ProgressCopy {
    const decoder* dec;
    std::vector<uint8_t> copies;
    bool in_order = true;
    int reports = 0;

    static void report(void* context, int samples) {
        ProgressCopy& copy = *static_cast<ProgressCopy*>(context);
        copy.in_order = copy.in_order && samples >= int(copy.copies.size());
        copy.copies.insert(copy.copies.end(), copy.dec->output + copy.copies.size(),
                           copy.dec->output + std::max(samples, int(copy.copies.size())));
        copy.reports++;
    }
};

// Decodes with both forms and expects the same samples, result and state;
// with a step, the fast form also reports its progress that often, and
// every sample it reports final must be the one it ends with.
void expect_same(const std::vector<uint8_t>& stream, size_t input_size, int count, int length,
                 const std::string& where, int step = 0) {
    decoder_ptr fast(decoder_create()), reference(decoder_create());
    for (decoder* dec : {fast.get(), reference.get()}) {
        dec->input = stream.data();
        dec->input_size = input_size;
        std::memset(dec->output, 0xA5, size_t(count));
    }
    ProgressCopy progress{fast.get(), {}};
    if (step > 0) {
        fast->progress = ProgressCopy::report;
        fast->progress_context = &progress;
        fast->progress_step = step;
    }
    ASSERT_EQ(decoder_decode(fast.get(), count, length),
              reference_decoder_decode(reference.get(), count, length))
        << where;
    EXPECT_EQ(decoder_difference(fast.get(), reference.get(), count), "") << where;
    if (step > 0) {
        EXPECT_TRUE(progress.in_order) << where;
        // A stream that holds every sample is reported on every step.
        if (input_size == stream.size() && length >= int(stream.size())) {
            EXPECT_GE(progress.reports, count / step) << where;
        }
        ASSERT_EQ(progress.copies.size(), size_t(count)) << where;
        EXPECT_TRUE(std::equal(progress.copies.begin(), progress.copies.end(), fast->output))
            << where;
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
            for (int step : {1, 5, int(size[0]) * 16})
                expect_same(stream, stream.size(), int(count), n,
                            where + " reported every " + std::to_string(step), step);
            // Cut streams, a length beyond the data, fewer samples wanted.
            expect_same(stream, stream.size(), int(count), n / 2, where + " half");
            expect_same(stream, stream.size() / 3, int(count), n, where + " short data");
            expect_same(stream, stream.size() / 3, int(count), n, where + " short data reported",
                        int(size[0]));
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
            for (int step : {0, 3, 1000})
                expect_same(stream, size_t(sizes), 20000, int(stream.size()),
                            "stream " + std::to_string(i) + " data " + std::to_string(sizes) +
                                " step " + std::to_string(step),
                            step);
    }
}

// The stream bits that are stuffed: the bit after every run of eight 1-bits
// that follows the first byte and the previous stuffed bit.
std::vector<size_t> stuffed_bits(const std::vector<uint8_t>& stream) {
    std::vector<size_t> stuffed;
    int ones = 0;
    for (size_t bit = 8; bit < stream.size() * 8; bit++) {
        if (ones == 8) {
            stuffed.push_back(bit);
            ones = 0;
            continue;
        }
        ones = (stream[bit / 8] >> (7 - bit % 8)) & 1 ? ones + 1 : 0;
    }
    return stuffed;
}

TEST(FastDecoder, EveryLengthOfAStream) {
    // The loop ends where the loader reaches length, which may fall inside a
    // run of ones, on a stuffed bit or anywhere between.
    const std::vector<uint8_t> samples = smooth_picture(97, 41, 8);
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode_samples(samples.data(), samples.size(), stream), 1);
    ASSERT_GT(stuffed_bits(stream).size(), 10u);
    for (int length = 0; length <= int(stream.size()) + 8; length++)
        expect_same(stream, stream.size(), int(samples.size()), length,
                    "length " + std::to_string(length));
}

TEST(FastDecoder, StuffedBitsThatCarry) {
    // A stuffed 1 carries into the run before it. Coded pictures whose
    // stuffed bits are turned into 1s, every one or every third, decode like
    // the reference, through the carries and whatever the carries do to the
    // coded value; also cut at every length near the carries.
    const std::vector<uint8_t> samples = smooth_picture(211, 67, 9);
    std::vector<uint8_t> coded;
    ASSERT_EQ(encode_samples(samples.data(), samples.size(), coded), 1);
    const std::vector<size_t> stuffed = stuffed_bits(coded);
    ASSERT_GT(stuffed.size(), 30u);
    for (size_t every : {1, 3}) {
        std::vector<uint8_t> stream = coded;
        for (size_t j = 0; j < stuffed.size(); j += every)
            stream[stuffed[j] / 8] |= uint8_t(0x80 >> (stuffed[j] % 8));
        const std::string where = "every " + std::to_string(every);
        expect_same(stream, stream.size(), int(samples.size()), int(stream.size()), where);
        for (size_t j = 0; j < stuffed.size(); j += 7)
            for (int after = -3; after <= 3; after++)
                expect_same(stream, stream.size(), int(samples.size()), int(stuffed[j] / 8) + after,
                            where + " near carry " + std::to_string(j));
    }
}

TEST(FastDecoder, StreamLongerThanTheLoaderGoes) {
    // The loader stops advancing at DECODER_OUTPUT_SIZE bytes and reads that
    // byte again; random bytes use up the stream fast enough to get there.
    const std::vector<uint8_t> stream = random_samples(DECODER_OUTPUT_SIZE + 64, 3);
    expect_same(stream, stream.size(), DECODER_OUTPUT_SIZE, int(stream.size()), "long");
}

// The loop's model finds the symbol and its span as the straightforward
// search does, for every offset t (0, past the range and past 256
// included) and every r, on tables fresh and leaning to either end.
template <int top> void expect_search_like_cdf(const std::vector<int32_t>& table) {
    const cdf_ptr owner(cdf_create(6, top, "model"));
    cdf* model = owner.get();
    cdf_reset(model);
    std::copy(table.begin(), table.end(), model->cum);
    const packed_model<top> packed(model);
    for (uint32_t range = 128; range < 256; range += 9) {
        const uint32_t r = range >> 4;
        for (uint32_t t = 0; t < 65536; t++) {
            const int32_t target = t == 0 ? 0 : int32_t((4 * t - 1) / r);
            int k = 1;
            while (model->cum[k] > target)
                k++;
            const auto found = packed.find(t, range);
            const uint32_t upper = k == 1 ? range : uint32_t(model->cum[k - 1]) * r >> 2;
            ASSERT_EQ(found.symbol, k - 1) << "t " << t << " range " << range;
            ASSERT_EQ(found.lower, uint32_t(model->cum[k]) * r >> 2) << "t " << t;
            ASSERT_EQ(found.upper, upper) << "t " << t << " range " << range;
        }
    }
    // Inside the interval (x = t - 1 below range) the destuffed loop's
    // search, which needs no division, agrees for every range.
    for (uint32_t range = 128; range < 256; range++) {
        for (uint32_t x = 0; x < range; x++) {
            const auto found = packed.find(x + 1, range);
            const auto inside = packed.find_inside(x, range);
            ASSERT_EQ(inside.symbol, found.symbol) << "x " << x << " range " << range;
            ASSERT_EQ(inside.lower, found.lower) << "x " << x << " range " << range;
            ASSERT_EQ(inside.width, found.upper - found.lower) << "x " << x << " range " << range;
            ASSERT_EQ(inside.shift, shift_table[found.upper - found.lower]) << "x " << x;
        }
    }
}

// ... and updates the table, cursor and counters as cdf_update does.
template <int top> void expect_updates_like_cdf(const std::vector<int>& symbols) {
    const cdf_ptr owner(cdf_create(6, top, "model"));
    cdf* model = owner.get();
    cdf_reset(model);
    packed_model<top> packed(model);
    for (size_t step = 0; step < symbols.size(); step++) {
        const int symbol = symbols[step];
        packed.update(symbol);
        cdf_update(model, symbol);
        cdf expected = *model;
        std::vector<int32_t> cum(top + 2, 0);
        expected.cum = cum.data();
        packed.store(&expected);
        ASSERT_EQ(cum, std::vector<int32_t>(model->cum, model->cum + top + 2)) << "step " << step;
        ASSERT_EQ(expected.cursor, model->cursor) << "step " << step;
        ASSERT_EQ(expected.counter, model->counter) << "step " << step;
        ASSERT_EQ(expected.interval, model->interval) << "step " << step;
    }
}

template <int top> void expect_update_like_cdf(uint32_t seed) {
    const std::vector<uint8_t> random = random_samples(3000, seed);
    std::vector<int> symbols;
    // Mostly one symbol, so that the others shrink to one unit.
    for (uint8_t value : random)
        symbols.push_back(value % 4 == 0 ? value / 4 % (top + 1) : top / 2);
    expect_updates_like_cdf<top>(symbols);
}

// One symbol after another coded until it owns all but one unit of each
// other's span: the widest interval, donors with nothing to give, and the
// cursor passing over them.
template <int top> void expect_lopsided_updates_like_cdf() {
    std::vector<int> symbols;
    for (int symbol : {top, 0, 1, top / 2 + 1})
        symbols.insert(symbols.end(), 600, symbol);
    expect_updates_like_cdf<top>(symbols);
}

TEST(FastDecoder, ModelSearchAndUpdate) {
    expect_search_like_cdf<7>({63, 55, 47, 39, 31, 23, 15, 7, 0});
    expect_search_like_cdf<7>({63, 62, 61, 60, 59, 58, 57, 56, 0});
    expect_search_like_cdf<7>({63, 7, 6, 5, 4, 3, 2, 1, 0});
    expect_search_like_cdf<3>({63, 47, 31, 15, 0});
    expect_search_like_cdf<3>({63, 62, 61, 60, 0});
    expect_search_like_cdf<3>({63, 3, 2, 1, 0});
    expect_update_like_cdf<7>(21);
    expect_update_like_cdf<3>(22);
    expect_lopsided_updates_like_cdf<7>();
    expect_lopsided_updates_like_cdf<3>();
}

} // namespace
