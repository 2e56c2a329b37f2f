/*
 * Tests horizontal and vertical resampling against values worked out from the stepping rules. Each
 * source pixel carries its own coordinates, so an output pixel shows which source pixels were
 * taken or averaged, and mean() gives the expected average. Further tests run every small size
 * pair to catch out-of-range reads and check each refusal's recorded error.
 */
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/tests/picture_check.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Distinct per-channel values so that every pixel and every average is recognisable.
uint32_t coordinates(uint32_t x, uint32_t y) {
    return (x & 0xFF) << 16 | (y & 0xFF) << 8 | ((x * 7 + y) & 0xFF);
}

// The average of the packed words: red and green drop their lowest bits
// before adding, blue keeps them.
uint32_t mean(uint32_t p, uint32_t q) {
    // Matches the library's averaging by halving red and green before adding, so 0x51 and 0x20
    // give 0x28 + 0x10 = 0x38. Blue is summed first, so 0xFF and 0x01 give 0x80.
    const uint32_t r = ((p >> 16) & 0xFF) / 2 + ((q >> 16) & 0xFF) / 2;
    const uint32_t g = ((p >> 8) & 0xFF) / 2 + ((q >> 8) & 0xFF) / 2;
    const uint32_t b = ((p & 0xFF) + (q & 0xFF)) / 2;
    return r << 16 | g << 8 | b;
}

image_buffer* blank(uint32_t width, uint32_t height) {
    image_buffer* img = image_create();
    image_alloc(img, width, height, 0, 0);
    return img;
}

TEST(ResampleRow, StepsAveragesAndRepeatsTheTail) {
    const uint32_t a = 0x102030, b = 0x50FF71, c = 0x0A0B0C, d = 0xFFFFFF, e = 0x808080;
    const struct {
        std::vector<uint32_t> src;
        std::vector<uint32_t> expected;
    } cases[] = {
        // Enlarging 2 to 5: the tail of 5 / 4 + 1 = 2 repeats the last pixel.
        {{a, b}, {a, mean(a, b), mean(a, b), b, b}},
        {{a, b, c, d}, {a, c}},             // halving: every other pixel
        {{a, b, c, d, e}, {a, mean(c, d)}}, // 5 to 2: the second output is past half
        {{a, b, c}, {mean(a, b)}},          // one pixel wide: half is 0
        {{b}, {b}},                         // one to one: the tail copies it
        {{a, b, c}, {a, b, c}},             // same width: copied
    };
    // Tracing 2 to 5 (step 0, frac 2, half 2): acc is 0, 2, 4 for the first three outputs, so
    // outputs 1 and 2 are averages, and the tail of two copies b.
    for (const auto& c_ : cases) {
        std::vector<uint32_t> out(c_.expected.size());
        resample_row(out.data(), c_.src.data(), int(c_.src.size()), int(out.size()));
        EXPECT_EQ(out, c_.expected) << c_.src.size() << " to " << out.size();
    }
}

// 640 to 160 is step 4 with no remainder, so the sum never reaches half (80) and nothing is
// averaged: output (x, y) is source (4x, 4y).
TEST(Resize, QuarteringTakesEveryFourthPixelOfEveryFourthRow) {
    image_buffer* src = make_rgb_image(640, 480, coordinates);
    image_buffer* dst = blank(160, 120);
    ASSERT_EQ(resize(src, dst), 1);
    EXPECT_EQ(dst->type, IMAGE_RGB);
    for (uint32_t y = 0; y < 120; y++) {
        for (uint32_t x = 0; x < 160; x++) {
            ASSERT_EQ(dst->pixels[y * 160 + x], coordinates(4 * x, 4 * y)) << x << "," << y;
        }
    }
    image_free(src);
    image_free(dst);
}

TEST(Resize, RowsPastHalfAreAveragedWithTheRowBelow) {
    // Width 2 to 2 copies each row, so only the row stepping shows.
    const struct {
        uint32_t src_height;
        uint32_t dst_height;
        std::vector<std::vector<uint32_t>> rows; // source rows mixed into each output row
    } cases[] = {
        {3, 2, {{0}, {1, 2}}},
        {2, 5, {{0}, {0, 1}, {0, 1}, {1}, {1}}}, // enlarging reuses the averaged row
        {5, 2, {{0}, {2, 3}}},
    };
    // In 5 to 2 (step 2, frac 1, half 1), the second output row starts at source row 2 with sum 1,
    // so rows 2 and 3 are mixed. In 2 to 5, output rows 1 and 2 share one averaged row, and the
    // tail repeats row 1.
    for (const auto& c : cases) {
        image_buffer* src = make_rgb_image(2, c.src_height, coordinates);
        image_buffer* dst = blank(2, c.dst_height);
        ASSERT_EQ(resize(src, dst), 1);
        for (uint32_t y = 0; y < c.dst_height; y++) {
            for (uint32_t x = 0; x < 2; x++) {
                const std::vector<uint32_t>& rows = c.rows[y];
                const uint32_t expected =
                    rows.size() == 1 ? coordinates(x, rows[0])
                                     : mean(coordinates(x, rows[0]), coordinates(x, rows[1]));
                EXPECT_EQ(dst->pixels[y * 2 + x], expected)
                    << c.src_height << " to " << c.dst_height << " row " << y;
            }
        }
        image_free(src);
        image_free(dst);
    }
}

// Covers every pair of sizes 1 to 9 on each side, 6,561 resizes in all. It adds 640 x 480 to 160 x
// 121, where 480 / 121 leaves a remainder of 117 in the row stepping.
TEST(Resize, AnyPairOfSmallSizesStaysInsideThePicture) {
    // Out-of-range reads show under the address sanitizer.
    for (uint32_t sw = 1; sw <= 9; sw++) {
        for (uint32_t sh = 1; sh <= 9; sh++) {
            image_buffer* src = make_rgb_image(sw, sh, coordinates);
            for (uint32_t dw = 1; dw <= 9; dw++) {
                for (uint32_t dh = 1; dh <= 9; dh++) {
                    image_buffer* dst = blank(dw, dh);
                    ASSERT_EQ(resize(src, dst), 1);
                    image_free(dst);
                }
            }
            image_free(src);
        }
    }
    image_buffer* src = make_rgb_image(640, 480, coordinates);
    image_buffer* dst = blank(160, 121);
    ASSERT_EQ(resize(src, dst), 1);
    image_free(src);
    image_free(dst);
}

// Each case fails at a different check: null first, then zero sizes, then the source type, which
// the Bayer picture reaches because its sizes are valid. A zero dst height is checked separately
// afterwards.
TEST(Resize, RefusesWhatItCannotScale) {
    image_buffer* rgb = make_rgb_image(4, 4, coordinates);
    image_buffer* bayer = make_rgb_image(4, 4, coordinates);
    bayer->type = IMAGE_BAYER12;
    image_buffer* empty = image_create();
    image_buffer* dst = blank(2, 2);
    const struct {
        const image_buffer* src;
        image_buffer* dst;
        const char* message;
    } cases[] = {
        {nullptr, dst, "Null pointer"},
        {rgb, nullptr, "Null pointer"},
        {empty, dst, "invalid image sizes"},
        {bayer, dst, "RGB src/dest imgs reqd."},
    };
    for (const auto& c : cases) {
        error_list_reset();
        EXPECT_EQ(resize(c.src, c.dst), 0) << c.message;
        ASSERT_EQ(error_count(), 1);
        EXPECT_STREQ(error_at(0).tag, "zarndraw");
        EXPECT_STREQ(error_at(0).operation, "resize");
        EXPECT_STREQ(error_at(0).message, c.message);
    }
    error_list_reset();
    dst->height = 0;
    EXPECT_EQ(resize(rgb, dst), 0);
    EXPECT_STREQ(error_at(0).message, "invalid image sizes");
    image_free(rgb);
    image_free(bayer);
    image_free(empty);
    image_free(dst);
}

} // namespace
