/*
 * Tests of the colour matrix stages, each run against a fresh metadata cache. The RGB tests build
 * small pictures of packed pixels, set the metadata fields the matrix reads (sensor type,
 * lighting, gain code, image mean), and check three things: the resulting colours, the log line
 * giving the start and base strengths, and the factor written back through the pointer. The HDR
 * test instead passes three consecutive int planes in the scratch buffer and reads the results
 * from there.
 */
#include "stage_fixture.h"

namespace {

class ColorMatrix : public ::testing::Test {
  protected:
    // Metadata set by one test must not carry over into the next.
    void SetUp() override { reset_cache(); }

    // Runs the matrix with automatic strength and returns the pixel at (r, c).
    uint32_t run(image_buffer* img, int r, int c, double final_b_gain = 1.0) {
        // The scratch buffer is sized for this picture and freed when the call returns.
        std::vector<int32_t> scratch = scratch_for(img->width, img->height);
        EXPECT_EQ(color_matrix(1, img, scratch.data(), &factor, 0, 1.0, final_b_gain), 1);
        return word_at(img, r, c);
    }

    // A stage that does no work leaves this sentinel in place, which the disabled-mode test relies
    // on.
    double factor = -1;
};

// Red sits in bits 16..23, green in 8..15 and blue in 0..7, and each channel may be off by one
// from rounding.
void expect_near_rgb(uint32_t p, int r, int g, int b) {
    EXPECT_NEAR(int(p >> 16 & 0xFF), r, 1);
    EXPECT_NEAR(int(p >> 8 & 0xFF), g, 1);
    EXPECT_NEAR(int(p & 0xFF), b, 1);
}

TEST_F(ColorMatrix, RaisesTheSaturationOfAFlatColour) {
    // R' = 180 + 0.5 * 60 + 0.1 * 120, G' = 120 - 0.2 * 60 + 0.4 * 60,
    // B' = 60 - 0.3 * 120 - 0.5 * 60 (below 0).
    ImagePtr img = make_image(IMAGE_RGB, 5, 5, [](int, int) { return rgb(180, 120, 60); });
    expect_near_rgb(run(img.get(), 2, 2), 222, 132, 0);
    // The corner pixel is a border pixel and must get the same result as an inner one.
    expect_near_rgb(word_at(img.get(), 0, 0), 222, 132, 0);
    EXPECT_STREQ(img->text, "RGB - MATRIX  START 100  BASE 100\n");
    EXPECT_EQ(factor, 1.0);
}

// A grey pixel among reddish neighbours moves by the strength times the
// neighbourhood's colour: full strength in daylight at gain 1x, half of it
// for a grey pixel at a higher gain.
TEST_F(ColorMatrix, GreyPixelUsesHalfTheStrengthAtHigherGain) {
    for (int gain : {0, 1}) {
        raw_metadata()->gaincode = gain;
        ImagePtr img = make_image(IMAGE_RGB, 5, 5, [](int r, int c) {
            return r == 2 && c == 2 ? rgb(100, 100, 100) : rgb(200, 100, 100);
        });
        // A gain code of 0 gives full strength; for this grey pixel gain code 1 gives half
        // strength.
        const double k = gain == 0 ? 1.0 : 0.5;
        // Local means 180, 100, 100: R' = 100 + 0.5k * 80 + 0.1k * 80,
        // G' = 100 - 0.2k * 80, B' = 100 - 0.3k * 80.
        expect_near_rgb(run(img.get(), 2, 2), int(100 + 48 * k), int(100 - 16 * k),
                        int(100 - 24 * k));
    }
}

TEST_F(ColorMatrix, StrengthFollowsSensorBrightnessAndManualValue) {
    struct Case {
        int sensor, lighting, gain, mean, manual;
        double value, b_gain;
        const char* text;
        double factor;
    };
    // Each row gives sensor type, lighting, gain code, image mean, manual flag, manual value, B
    // gain, expected log and expected factor; the mean is divided by the B gain, so 140 / 2.0 / 70
    // gives 1.0.
    const Case cases[] = {
        {2, 0, 0, 100, 0, 1.0, 1.0, "RGB - MATRIX  START 200  BASE 200\n", 2.0},
        // Dim flash picture: 35 / 1.0 / 70 = 0.5 below the base.
        {1, 1, 0, 35, 0, 1.0, 1.0, "RGB - MATRIX  START 100  BASE 50\n", 0.5},
        {1, 1, 1, 70, 0, 1.0, 1.0, "RGB - MATRIX  START 100  BASE 50\n", 0.5},
        {1, 1, 0, 140, 0, 1.0, 2.0, "RGB - MATRIX  START 100  BASE 100\n", 1.0},
        {4, 0, 0, 100, 1, 0.0, 1.0, "RGB - MATRIX  START 100  BASE 0\n", 1.0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // Cleared for each case so that no field from the previous case leaks in.
        reset_cache();
        raw_metadata()->imgr_type = k.sensor;
        raw_metadata()->env_lighting = k.lighting;
        raw_metadata()->gaincode = k.gain;
        raw_metadata()->imageaverage = k.mean;
        Noise noise(1);
        ImagePtr img = make_image(IMAGE_RGB, 6, 5, [&](int, int) {
            return rgb(noise.next(256), noise.next(256), noise.next(256));
        });
        const auto before = pixels_of(img.get());
        std::vector<int32_t> scratch = scratch_for(6, 5);
        ASSERT_EQ(color_matrix(1, img.get(), scratch.data(), &factor, k.manual, k.value, k.b_gain),
                  1);
        EXPECT_STREQ(img->text, k.text);
        EXPECT_DOUBLE_EQ(factor, k.factor);
        // A manual value of 0 logs base 0 and must leave every pixel unchanged, even though the
        // reported factor is 1.0.
        if (k.manual) {
            EXPECT_EQ(pixels_of(img.get()), before);
        }
    }
}

TEST_F(ColorMatrix, ModeZeroDoesNothing) {
    ImagePtr img = make_image(IMAGE_RGB, 4, 4, [](int, int) { return rgb(200, 10, 10); });
    std::vector<int32_t> scratch = scratch_for(4, 4);
    EXPECT_EQ(color_matrix(0, img.get(), scratch.data(), &factor, 0, 1.0, 1.0), 1);
    EXPECT_EQ(word_at(img.get(), 1, 1), rgb(200, 10, 10));
    EXPECT_STREQ(img->text, "");
    EXPECT_EQ(factor, -1);
}

TEST_F(ColorMatrix, ThinPicturesAreMatrixedOncePerPixel) {
    // One row: every pixel is a border pixel and must be changed once only.
    ImagePtr row = make_image(IMAGE_RGB, 5, 1, [](int, int) { return rgb(180, 120, 60); });
    ImagePtr column = make_image(IMAGE_RGB, 1, 5, [](int, int) { return rgb(180, 120, 60); });
    expect_near_rgb(run(row.get(), 0, 3), 222, 132, 0);
    expect_near_rgb(run(column.get(), 3, 0), 222, 132, 0);
}

TEST_F(ColorMatrix, HdrPlanesAreMatrixedWithoutClampAndNegativesBecomeZero) {
    // Each plane holds 6 x 4 ints; red, green and blue follow one another in the scratch buffer.
    const size_t n = 6 * 4;
    ImagePtr img = make_image(IMAGE_BAYER8, 6, 4, [](int, int) { return 0u; });
    std::vector<int32_t> planes = scratch_for(6, 4);
    std::fill(planes.begin(), planes.begin() + n, 1800);
    std::fill(planes.begin() + n, planes.begin() + 2 * n, 1200);
    std::fill(planes.begin() + 2 * n, planes.begin() + 3 * n, 600);
    struct Case {
        int mean;
        double factor;
    };
    // Level = mean / B gain: below 8 nothing, below 16 half the base.
    for (const Case& k : {Case{7, 0.0}, Case{15, 0.5}, Case{16, 1.0}}) {
        raw_metadata()->imageaverage = k.mean;
        // Each case starts again from the unmatrixed planes.
        std::vector<int32_t> scratch = planes;
        ASSERT_EQ(color_matrix_hdr(1, img.get(), scratch.data(), &factor, 0, 1.0, 1.0), 1);
        EXPECT_EQ(factor, k.factor);
        const double f = k.factor;
        // R' = 1800 + f * (300 + 120), G' = 1200 + f * (-120 + 240), B' = 600 - f * 660.
        EXPECT_NEAR(scratch[5], 1800 + f * 420, 1);
        EXPECT_NEAR(scratch[n + 5], 1200 + f * 120, 1);
        // At f = 1.0 blue works out to 600 - 660 = -60, which must become 0; at f = 0.5 it stays
        // at 270.
        EXPECT_NEAR(scratch[2 * n + 5], f == 1.0 ? 0 : 600 - f * 660, 1);
    }
    // The HDR stage writes no log line.
    EXPECT_STREQ(img->text, "");
}

} // namespace
