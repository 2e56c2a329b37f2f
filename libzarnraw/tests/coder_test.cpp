// The arithmetic decoder's building blocks and its round trip with the encoder.
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include "libzarnerror/zarnerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

struct decoder_deleter {
    void operator()(decoder* dec) const { decoder_free(dec); }
};
using decoder_ptr = std::unique_ptr<decoder, decoder_deleter>;

// Encodes samples, decodes them with a fresh decoder and returns the decoded prefix, expecting the
// decoder to consume exactly the whole stream. samples must not exceed DECODER_OUTPUT_SIZE, which
// encode_samples refuses.
std::vector<uint8_t> round_trip(const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> stream;
    EXPECT_EQ(encode_samples(samples.data(), samples.size(), stream), 1);
    decoder_ptr dec(decoder_create());
    dec->input = stream.data();
    dec->input_size = stream.size();
    EXPECT_EQ(decoder_decode(dec.get(), int(samples.size()), int(stream.size())),
              int(stream.size()));
    return std::vector<uint8_t>(dec->output, dec->output + samples.size());
}

TEST(EncoderRoundTrip, RandomSamples) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        // Sizes run from 98 to 3881 samples in steps of 97, each with its own seed.
        const auto samples = random_samples(1 + seed * 97, seed);
        ASSERT_EQ(round_trip(samples), samples) << "seed " << seed;
    }
}

TEST(EncoderRoundTrip, SmoothPicture) {
    const auto samples = smooth_picture(322, 242, 3);
    EXPECT_EQ(round_trip(samples), samples);
}

} // namespace

namespace {

// Pins single entries indexed in strides of 32 and 4; the last one expects 256 - 70 = 186 at index
// 198. The loop then requires every value 0..255 to appear somewhere in the table.
TEST(CoderTables, DeltaAndShiftEntries) {
    EXPECT_EQ(delta_table[4 * 32 + 0 * 4 + 0], 128);
    EXPECT_EQ(delta_table[5 * 32 + 0 * 4 + 0], 255);
    EXPECT_EQ(delta_table[3 * 32 + 7 * 4 + 3], 127);
    EXPECT_EQ(delta_table[0], 0);
    EXPECT_EQ(delta_table[1 * 32 + 2 * 4 + 1], 32 + 8 + 1);
    EXPECT_EQ(delta_table[6 * 32 + 1 * 4 + 2], 256 - (64 + 4 + 2));
    std::vector<bool> seen(256, false);
    for (int32_t delta : delta_table) {
        seen[delta] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 256) << "every difference is codable";

    // For the nonzero values pinned here, value << shift lands in 128..255: 1 << 7 = 128, 3 << 6 =
    // 192, 127 << 1 = 254, 255 << 0 = 255.
    const std::pair<int, int> shifts[] = {{0, 0},   {1, 7},   {2, 6},  {3, 6},
                                          {127, 1}, {128, 0}, {255, 0}};
    for (const auto& [value, shift] : shifts) {
        EXPECT_EQ(shift_table[value], shift) << value;
    }
}

struct cdf_deleter {
    void operator()(cdf* model) const { cdf_free(model); }
};

// A reset table has top + 2 entries running from 63 down to 0 in equal steps, 8 for top 7 and 16
// for top 3; symbol k owns the span from cum[k + 1] to cum[k].
TEST(Cdf, ResetTables) {
    std::unique_ptr<cdf, cdf_deleter> eight(cdf_create(6, 7, "cdf1"));
    cdf_reset(eight.get());
    EXPECT_EQ(std::vector<int32_t>(eight->cum, eight->cum + 9),
              (std::vector<int32_t>{63, 55, 47, 39, 31, 23, 15, 7, 0}));
    EXPECT_EQ(eight->cursor, 7);
    EXPECT_STREQ(eight->name, "cdf1");

    std::unique_ptr<cdf, cdf_deleter> four(cdf_create(6, 3, "cdf3"));
    cdf_reset(four.get());
    EXPECT_EQ(std::vector<int32_t>(four->cum, four->cum + 5),
              (std::vector<int32_t>{63, 47, 31, 15, 0}));
}

// The donor is symbol 3: cum[2] and cum[3] each drop by one, so symbol 1's span grows from 16 to
// 17, symbol 3's shrinks from 15 to 14 and symbol 2 keeps 16. Afterwards the cursor is 0 and
// interval is 16 >> 2 = 4.
TEST(Cdf, FirstUpdateTakesFromTheLastSymbol) {
    std::unique_ptr<cdf, cdf_deleter> model(cdf_create(6, 3, "cdf3"));
    cdf_reset(model.get());
    cdf_update(model.get(), 1);
    EXPECT_EQ(model->cursor, 0);
    EXPECT_EQ(model->interval, (63 - 47) >> 2);
    EXPECT_EQ(model->counter, 1);
    // Symbol 1 grows by one at the expense of the donor, symbol 3.
    EXPECT_EQ(std::vector<int32_t>(model->cum, model->cum + 5),
              (std::vector<int32_t>{63, 47, 30, 14, 0}));

    cdf_update(model.get(), 0);
    EXPECT_EQ(model->counter, 2);
    EXPECT_EQ(std::vector<int32_t>(model->cum, model->cum + 5),
              (std::vector<int32_t>{63, 47, 30, 14, 0}))
        << "coding the donor itself moves nothing";
}

// 5000 updates of a single symbol try to starve the others; every span must keep at least one
// unit, and the ends must stay 63 and 0.
TEST(Cdf, SpansNeverVanish) {
    std::unique_ptr<cdf, cdf_deleter> model(cdf_create(6, 7, "cdf2"));
    cdf_reset(model.get());
    for (int i = 0; i < 5000; ++i) {
        cdf_update(model.get(), 2);
    }
    for (int k = 0; k <= 7; ++k) {
        EXPECT_GE(model->cum[k] - model->cum[k + 1], 1) << k;
    }
    EXPECT_EQ(model->cum[0], 63);
    EXPECT_EQ(model->cum[8], 0);
}

TEST(Cdf, FreeingNullIsRecorded) {
    // Errors accumulate in a list that only error_list_reset empties, so each test that counts
    // them resets it first.
    error_list_reset();
    EXPECT_EQ(cdf_free(nullptr), 0);
    ASSERT_EQ(error_count(), 1);
    EXPECT_STREQ(error_at(0).operation, "cdf_free");
    EXPECT_STREQ(error_at(0).message, "null pointer");
}

// A decoder without input and a null decoder are both refused; only the first record's fields are
// checked.
TEST(Decoder, WithoutInputDecodesNothing) {
    error_list_reset();
    decoder_ptr dec(decoder_create());
    EXPECT_EQ(decoder_decode(dec.get(), 10, 10), 0);
    EXPECT_EQ(decoder_decode(nullptr, 10, 10), 0);
    ASSERT_EQ(error_count(), 2);
    EXPECT_STREQ(error_at(0).tag, "zarnraw");
    EXPECT_STREQ(error_at(0).operation, "decoder_decode");
    EXPECT_STREQ(error_at(0).message, "null arguments");
}

TEST(Decoder, RefusesMoreSamplesThanItsOutput) {
    error_list_reset();
    decoder_ptr dec(decoder_create());
    const uint8_t stream[8] = {};
    dec->input = stream;
    dec->input_size = sizeof stream;
    // A count past DECODER_OUTPUT_SIZE and a negative count each return 0 and record one error.
    EXPECT_EQ(decoder_decode(dec.get(), DECODER_OUTPUT_SIZE + 1, 8), 0);
    EXPECT_EQ(decoder_decode(dec.get(), -1, 8), 0);
    EXPECT_EQ(error_count(), 2);
}

// One replacement differs only in top, the other only in bits, from the 6-bit, 8-symbol model that
// the DecodeSymbol test finds in cdf1; decoder_decode must refuse both.
TEST(Decoder, RefusesModelsItDidNotMake) {
    const uint8_t stream[8] = {};
    for (const auto& [bits, top] : {std::pair{6, 3}, std::pair{7, 7}}) {
        error_list_reset();
        decoder_ptr dec(decoder_create());
        dec->input = stream;
        dec->input_size = sizeof stream;
        // The old model is freed before cdf1 is replaced, so decoder_free later frees the
        // replacement.
        cdf_free(dec->cdf1);
        dec->cdf1 = cdf_create(bits, top, "cdf1");
        EXPECT_EQ(decoder_decode(dec.get(), 4, 8), 0) << bits << " " << top;
        EXPECT_EQ(error_count(), 1);
    }
}

TEST(Decoder, SecondByteOfOnesIsCheckedAtStart) {
    // Stuffed bit 1 after the run: the carry turns the run into 0x100.
    const uint8_t carried[] = {0x00, 0xFF, 0x80, 0x00, 0x00, 0x00};
    // Stuffed bit 0: the run stays.
    const uint8_t plain[] = {0x00, 0xFF, 0x00, 0x00, 0x00, 0x00};
    decoder_ptr dec(decoder_create());
    for (const auto& [stream, code] : {std::pair<const uint8_t*, uint32_t>{carried, 0x100},
                                       std::pair<const uint8_t*, uint32_t>{plain, 0xFF}}) {
        dec->input = stream;
        dec->input_size = 6;
        // A count of 0 decodes no sample, so only the start-up reading is checked; the decoder is
        // reused, so each call must set code and skip afresh.
        decoder_decode(dec.get(), 0, 6);
        EXPECT_EQ(dec->code, code);
        EXPECT_EQ(dec->skip, -8);
    }
}

TEST(Decoder, StuffedBitInsideTheWindow) {
    // code = 0b1111'1111'1 with two new bits: the run ends at bit 1, the
    // stuffed bit (1) is bit 0 and carries into the run; the next input bit
    // (1, the top bit of 0x80) is appended.
    decoder_ptr dec(decoder_create());
    const uint8_t stream[] = {0x80, 0, 0, 0};
    dec->input = stream;
    dec->input_size = sizeof stream;
    // Expected: the carry lifts 0x3FF to 0x400, and the appended input bit sets bit 0, giving
    // 0x401.
    dec->code = 0x3FF;
    dec->skip = 0;
    unstuff(dec.get(), 2);
    EXPECT_EQ(dec->code, 0x400u | 1u);
    EXPECT_EQ(dec->skip, 1 - 8);
}

TEST(Decoder, DecodeSymbolSplitsTheRangeByTheModel) {
    // Worked by hand from a fresh 8-symbol model (63, 55, 47, ...), low 0,
    // range 255 (r = 15) and the next input bits 101.
    const struct {
        uint32_t code;
        int symbol;
        uint32_t low;
        uint32_t range;
        uint32_t next_code;
    } cases[] = {
        // target (4 * 193 - 1) / 15 = 51: symbol 1 owns 176..206, width 30, shift 3.
        {0xC0, 1, 176 << 3, 30 << 3, (0xC0 << 3) | 5},
        // target 64: symbol 0 owns 206 up to the range's end, width 49, shift 2.
        {0xF0, 0, 206 << 2, 49 << 2, ((0xF0 << 2) | 2) & 0xFFFF},
    };
    // The top bits 101 of 0xA0 are what decode_symbol shifts into code: three bits (5) after shift
    // 3, two bits (2) after shift 2, with code kept to 16 bits.
    const uint8_t stream[] = {0xA0, 0, 0, 0};
    for (const auto& c : cases) {
        decoder_ptr dec(decoder_create());
        // Resets cdf1 to the fresh table that the worked cases assume.
        cdf_reset(dec->cdf1);
        dec->input = stream;
        dec->input_size = sizeof stream;
        dec->code = c.code;
        dec->low = 0;
        dec->range = 255;
        EXPECT_EQ(decode_symbol(dec.get(), dec->cdf1), c.symbol);
        EXPECT_EQ(dec->low, c.low);
        EXPECT_EQ(dec->range, c.range);
        EXPECT_EQ(dec->code, c.next_code);
    }
}

TEST(Decoder, ReadsPastTheInputAsZeros) {
    decoder_ptr dec(decoder_create());
    const uint8_t stream[] = {0xAB};
    dec->input = stream;
    dec->input_size = sizeof stream;
    // After the single input byte every read yields 0; eleven bytes are read in all, and position
    // ends at 13, two bytes ahead.
    EXPECT_EQ(get_bits(dec.get(), 8), 0xABu);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(get_bits(dec.get(), 8), 0u);
    }
    EXPECT_EQ(dec->position, 13) << "the loader keeps two to three bytes ahead";
}

TEST(Decoder, StreamEndingEarlyLeavesZeros) {
    const auto samples = smooth_picture(64, 32, 9);
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode_samples(samples.data(), samples.size(), stream), 1);
    decoder_ptr dec(decoder_create());
    dec->input = stream.data();
    dec->input_size = stream.size();
    // Given half the stream's length, decoder_decode stops there and reports that half as
    // consumed.
    const int half = int(stream.size() / 2);
    EXPECT_EQ(decoder_decode(dec.get(), int(samples.size()), half), half);
    // Exact up to where the loop stopped, zeros after it.
    const uint8_t* out = dec->output;
    // Counts back over trailing zeros, relying on unwritten output reading 0; the exact prefix
    // must cover more than a quarter of the samples but not all of them.
    size_t zeros_from = samples.size();
    while (zeros_from > 0 && out[zeros_from - 1] == 0) {
        --zeros_from;
    }
    EXPECT_GT(zeros_from, samples.size() / 4);
    EXPECT_LT(zeros_from, samples.size());
    EXPECT_TRUE(std::equal(out, out + zeros_from, samples.begin()));
}

TEST(EncoderRoundTrip, ExtremeSequences) {
    const size_t n = 3000;
    // Empty and single-sample inputs sit beside constant runs at both ends and at the middle of
    // the byte range.
    std::vector<std::vector<uint8_t>> cases = {std::vector<uint8_t>(n, 0),
                                               std::vector<uint8_t>(n, 255),
                                               std::vector<uint8_t>(n, 128),
                                               {},
                                               {7}};
    std::vector<uint8_t> alternating(n);
    std::vector<uint8_t> ramp(n);
    for (size_t i = 0; i < n; ++i) {
        // The pattern 0, 0, 255, 255 repeats; ramp wraps every 256 samples through the uint8_t
        // cast.
        alternating[i] = (i / 2) % 2 != 0 ? 255 : 0; // the largest jumps in each colour
        ramp[i] = uint8_t(i);
    }
    cases.push_back(alternating);
    cases.push_back(ramp);
    for (const auto& samples : cases) {
        EXPECT_EQ(round_trip(samples), samples) << samples.size();
    }
}

TEST(Encoder, RefusesBadArguments) {
    error_list_reset();
    std::vector<uint8_t> stream;
    EXPECT_EQ(encode_samples(nullptr, 5, stream), 0);
    const uint8_t sample = 0;
    // Null samples and a count one past DECODER_OUTPUT_SIZE are each refused with an error.
    EXPECT_EQ(encode_samples(&sample, size_t(DECODER_OUTPUT_SIZE) + 1, stream), 0);
    ASSERT_EQ(error_count(), 2);
    EXPECT_STREQ(error_at(0).operation, "encode_samples");
    EXPECT_STREQ(error_at(1).message, "Invalid arguments");
}

TEST(Encoder, SmoothPicturesCompress) {
    const auto samples = smooth_picture(322, 242, 5);
    std::vector<uint8_t> stream;
    ASSERT_EQ(encode_samples(samples.data(), samples.size(), stream), 1);
    // The 322 × 242 = 77924 samples must code to fewer than 58443 bytes.
    EXPECT_LT(stream.size(), samples.size() * 3 / 4);
}

} // namespace
