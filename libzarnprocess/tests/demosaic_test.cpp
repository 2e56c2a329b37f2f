/*
 * Exercises the Bayer-to-RGB step through interpolate and interpolate_hdr on small synthetic
 * 12-bit pictures, checking the result code, the picture type, the samples and the one-line text
 * each call writes. Mode 0 leaves the Bayer picture, 1 is the edge-directed path, 2 the bilinear
 * one, and any other mode fails after reducing the samples to 8 bits. The HDR path takes two
 * calls: interpolate_hdr fills three scratch planes, and deliver_hdr_planes then packs them into
 * the RGB picture.
 */
#include "stage_fixture.h"

#include <algorithm>

namespace {

class Demosaic : public ::testing::Test {
  protected:
    // Each test starts from a reset cache, so no state left by an earlier test reaches
    // interpolate.
    void SetUp() override { reset_cache(); }
};

TEST_F(Demosaic, ModeNoneLeavesTheBayerPicture) {
    ImagePtr img =
        make_image(IMAGE_BAYER12, 6, 4, [](int r, int c) { return uint32_t(16 * (r + c)); });
    // The samples are copied first so that mode 0 can be shown to change none of them.
    const auto before = pixels_of(img.get());
    std::vector<int32_t> scratch = scratch_for(6, 4);
    EXPECT_EQ(interpolate(0, img.get(), scratch.data()), 1);
    EXPECT_EQ(img->type, IMAGE_BAYER12);
    EXPECT_EQ(pixels_of(img.get()), before);
    EXPECT_STREQ(img->text, "RGB - INTERPOLATE NONE\n");
}

TEST_F(Demosaic, InvalidModeFailsWithTheSamplesReducedTo8Bits) {
    ImagePtr img =
        make_image(IMAGE_BAYER12, 6, 4, [](int r, int c) { return uint32_t(160 * r + 17 * c); });
    std::vector<int32_t> scratch = scratch_for(6, 4);
    EXPECT_EQ(interpolate(7, img.get(), scratch.data()), 0);
    EXPECT_EQ(img->type, IMAGE_BAYER8);
    // An unknown mode still rewrites the picture: at row 3, column 5 the 12-bit sample 160·3 +
    // 17·5 = 565 becomes 565 >> 4 = 35.
    EXPECT_EQ(word_at(img.get(), 3, 5), uint32_t((160 * 3 + 17 * 5) >> 4));
    EXPECT_STREQ(img->text, "RGB - INTERPOLATE INVALID\n");
}

// A flat colour must come out as that colour at every pixel, border and
// corners included: each step's colour bookkeeping shows here.
TEST_F(Demosaic, FlatColoursStayFlatEverywhere) {
    // Samples are built from 16 times each 8-bit value, and the output is expected back at the
    // 8-bit value itself.
    struct Case {
        int mode, w, h, red, green, blue;
    };
    // Besides pure primaries, odd sizes such as 9x7 end on an incomplete 2x2 cell, and in 4x4
    // nearly every pixel lies on the border.
    const Case cases[] = {
        {1, 12, 10, 200, 0, 0},    {1, 12, 10, 0, 200, 0},  {1, 12, 10, 0, 0, 200},
        {1, 12, 10, 180, 120, 60}, {1, 9, 7, 180, 120, 60}, {1, 4, 4, 90, 30, 240},
        {2, 12, 10, 180, 120, 60}, {2, 9, 7, 30, 220, 100},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << k.mode << " " << k.w << "x" << k.h << " rgb "
                                        << k.red << "," << k.green << "," << k.blue);
        ImagePtr img = make_image(IMAGE_BAYER12, k.w, k.h, [&](int r, int c) {
            return bayer_of(r, c, 16 * k.red, 16 * k.green, 16 * k.blue);
        });
        std::vector<int32_t> scratch = scratch_for(k.w, k.h);
        ASSERT_EQ(interpolate(k.mode, img.get(), scratch.data()), 1);
        EXPECT_EQ(img->type, IMAGE_RGB);
        for (int r = 0; r < k.h; r++)
            for (int c = 0; c < k.w; c++)
                ASSERT_EQ(word_at(img.get(), r, c), rgb(k.red, k.green, k.blue))
                    << "at " << r << "," << c;
    }
}

TEST_F(Demosaic, EdgeDirectedKeepsEveryValueWithinTheSampleRange) {
    // The fixed seed makes the noise, and so every checked value, the same on each run.
    Noise noise(7);
    ImagePtr img =
        make_image(IMAGE_BAYER12, 16, 12, [&](int, int) { return 16 * (40 + noise.next(150)); });
    std::vector<int32_t> scratch = scratch_for(16, 12);
    ASSERT_EQ(interpolate(1, img.get(), scratch.data()), 1);
    EXPECT_STREQ(img->text, "RGB - INTERPOLATE ED\n");
    // Inputs span 40..189 on the 8-bit scale, so no channel may overshoot that range, and the top
    // byte must stay zero.
    for (uint32_t p : pixels_of(img.get())) {
        for (int shift : {16, 8, 0}) {
            const int v = int(p >> shift & 0xFF);
            ASSERT_GE(v, 40);
            ASSERT_LT(v, 190);
        }
        ASSERT_EQ(p >> 24, 0u);
    }
}

// A sharp vertical edge between two greys: the edge-directed green follows
// the edge instead of smearing across it like the bilinear mean does.
TEST_F(Demosaic, EdgeDirectedGreenFollowsAnEdge) {
    // Columns 0..5 hold 40 and columns 6 onwards hold 200, scaled to 12 bits, in every row.
    auto edge = [](int, int c) { return uint32_t(c < 6 ? 16 * 40 : 16 * 200); };
    ImagePtr ed = make_image(IMAGE_BAYER12, 12, 12, edge);
    ImagePtr bilinear = make_image(IMAGE_BAYER12, 12, 12, edge);
    std::vector<int32_t> scratch = scratch_for(12, 12);
    ASSERT_EQ(interpolate(1, ed.get(), scratch.data()), 1);
    ASSERT_EQ(interpolate(2, bilinear.get(), scratch.data()), 1);
    // (4, 6) is an R sample on the bright side of the edge.
    EXPECT_EQ(word_at(ed.get(), 4, 6), rgb(200, 200, 200));
    // Bilinear green averages the four neighbours, (4, 5) at 40 and three at 200: (40 + 600) / 4 =
    // 160. Blue averages the four diagonals, two per side: (80 + 400) / 4 = 120.
    EXPECT_EQ(word_at(bilinear.get(), 4, 6), rgb(200, (40 + 200 * 3) / 4, (40 * 2 + 200 * 2) / 4));
}

TEST_F(Demosaic, TinyAndOddPicturesStayInBounds) {
    Noise noise(3);
    // Sizes down to 1x1 give pixels with no neighbour on one or both sides; only success and a
    // zero top byte are checked.
    for (int w = 1; w <= 9; w++) {
        for (int h = 1; h <= 9; h++) {
            for (int mode : {1, 2}) {
                SCOPED_TRACE(testing::Message() << w << "x" << h << " mode " << mode);
                ImagePtr img =
                    make_image(IMAGE_BAYER12, w, h, [&](int, int) { return noise.next(4096); });
                std::vector<int32_t> scratch = scratch_for(w, h, 1);
                ASSERT_EQ(interpolate(mode, img.get(), scratch.data()), 1);
                for (uint32_t p : pixels_of(img.get()))
                    ASSERT_EQ(p >> 24, 0u);
            }
        }
    }
}

TEST_F(Demosaic, HdrKeepsValuesAbove8BitsInThePlanes) {
    // Linear samples far above the 12-bit range, as white balance leaves them.
    ImagePtr img = make_image(IMAGE_BAYER12, 10, 8, [](int r, int c) {
        return bayer_of(r, c, 16 * 3000, 16 * 1500, 16 * 700);
    });
    std::vector<int32_t> scratch = scratch_for(10, 8);
    // Afterwards the picture is BAYER8 and the scratch holds three planes of 10·8 = 80 values,
    // red, green, then blue, each at the sample divided by 16.
    ASSERT_EQ(interpolate_hdr(1, img.get(), scratch.data()), 1);
    EXPECT_EQ(img->type, IMAGE_BAYER8);
    const size_t n = 80;
    for (size_t i = 0; i < n; i++) {
        ASSERT_EQ(scratch[i], 3000);
        ASSERT_EQ(scratch[n + i], 1500);
        ASSERT_EQ(scratch[2 * n + i], 700);
    }
    ASSERT_EQ(deliver_hdr_planes(img.get(), scratch.data()), 1);
    EXPECT_EQ(img->type, IMAGE_RGB);
    // Packing clips to 8 bits, so 3000, 1500 and 700 all come out as 255.
    EXPECT_EQ(word_at(img.get(), 3, 4), rgb(255, 255, 255));
    EXPECT_STREQ(img->text, "RGB HDR - INTERPOLATE ED\n");
}

TEST_F(Demosaic, HdrModesOtherThanEdgeDirectedFail) {
    const struct {
        int mode, result;
        const char* text;
    } cases[] = {
        {0, 1, "RGB HDR - INTERPOLATE NONE\n"},
        {2, 0, "RGB HDR - INTERPOLATE BILINEAR UNSUPPORTED\n"},
        {5, 0, "RGB - INTERPOLATE INVALID\n"},
    };
    // Bilinear fails with its own HDR text, while an unknown mode gives the non-HDR text; both
    // failures still leave BAYER8, and only mode 0 keeps BAYER12.
    for (const auto& k : cases) {
        ImagePtr img = make_image(IMAGE_BAYER12, 6, 6, [](int, int) { return 1600u; });
        std::vector<int32_t> scratch = scratch_for(6, 6);
        EXPECT_EQ(interpolate_hdr(k.mode, img.get(), scratch.data()), k.result);
        EXPECT_STREQ(img->text, k.text);
        EXPECT_EQ(img->type, k.mode == 0 ? IMAGE_BAYER12 : IMAGE_BAYER8);
    }
}

} // namespace
