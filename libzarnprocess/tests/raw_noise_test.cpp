/*
 * Runs the raw-noise stages on synthetic 12-bit Bayer pictures: image mean, fixed-pattern noise
 * removal, row and column noise removal, the raw star killer, the directional filter and the
 * picnic filter. Each test builds a picture with make_image from a per-pixel function and runs a
 * stage with mode 1. It then checks the return value, the log line appended to the image text, and
 * chosen samples through word_at or pixels_of. The stages read settings from the shared
 * raw_metadata(), so tests set gaincode, imageaverage or env_lighting before calling them.
 */
#include "stage_fixture.h"

#include <algorithm>
#include <climits>

namespace {

class RawNoise : public ::testing::Test {
  protected:
    // Runs reset_cache before every test, since tests write shared raw_metadata() fields and must
    // not see values another test left behind.
    void SetUp() override { reset_cache(); }
};

// A site is green when row plus column is odd, as at (7, 8) or (5, 6); (8, 8), with both even, is
// red, as the star killer test notes.
bool is_green(int r, int c) {
    return ((r + c) & 1) != 0;
}

TEST_F(RawNoise, MeanAndCentralSaturationOfASaturatedPicture) {
    // Every sample is 4095, the 12-bit maximum, so the mean is expected at 255 and every counted
    // central pixel is saturated.
    ImagePtr img = make_image(IMAGE_BAYER12, 10, 6, [](int, int) { return 4095u; });
    ASSERT_EQ(recalc_image_mean(img.get()), 1);
    EXPECT_EQ(raw_metadata()->imageaverage, 255);
    // Rows 1 to 3, columns 2 to 6.
    EXPECT_EQ(raw_metadata()->central_saturation_count, 3 * 5);
    EXPECT_STREQ(img->text, "UTIL - RECALC IMAGE MEAN 255\n");
}

TEST_F(RawNoise, FixedPatternNoiseIsScaledByTheGainAndRemoved) {
    ImagePtr none = make_image(IMAGE_BAYER12, 8, 4, [](int, int) { return 1600u; });
    // No FPN table has been set up through image_alloc for this picture: the stage is still
    // expected to return 1 but append no log line.
    ASSERT_EQ(remove_fpn(1, none.get()), 1);
    EXPECT_STREQ(none->text, "");

    const struct {
        int gain;
        const char* text;
        uint32_t column0, others;
    } cases[] = {
        // 640 >> 4 = 40 in column 0; the others go up by the maximum.
        {0, "NOISE - FPN MAX 2  MIN 0  AVG 0\n", 1600, 1640},
        {2, "NOISE - FPN MAX 10  MIN 0  AVG 1\n", 1600, 1760},
    };
    for (const auto& k : cases) {
        // The gain code changes how far the table moves the other columns: 40 at code 0 and 160 at
        // code 2, four times as much, while column 0 stays at 1600 in both.
        raw_metadata()->gaincode = k.gain;
        ImagePtr img = make_image(IMAGE_BAYER12, 8, 4, [](int, int) { return 1600u; });
        // After this allocation the fpn table is written for each of the 8 columns: 640 in column
        // 0 and 0 elsewhere.
        ASSERT_EQ(image_alloc(img.get(), 8, 4, 0, 1), 1);
        for (int c = 0; c < 8; c++)
            img->fpn[c] = c == 0 ? 640 : 0;
        ASSERT_EQ(remove_fpn(1, img.get()), 1);
        EXPECT_STREQ(img->text, k.text);
        EXPECT_EQ(word_at(img.get(), 3, 0), k.column0);
        EXPECT_EQ(word_at(img.get(), 3, 5), k.others);
    }

    // The samples r * 8 + c are all distinct, so any change an all-zero table made would show in
    // the comparison below.
    ImagePtr zeros =
        make_image(IMAGE_BAYER12, 8, 4, [](int r, int c) { return uint32_t(r * 8 + c); });
    ASSERT_EQ(image_alloc(zeros.get(), 8, 4, 0, 1), 1);
    std::fill(zeros->fpn, zeros->fpn + 8, 0);
    const auto before = pixels_of(zeros.get());
    ASSERT_EQ(remove_fpn(1, zeros.get()), 1);
    // An all-zero table still logs, with every statistic at 0.
    EXPECT_STREQ(zeros->text, "NOISE - FPN MAX 0  MIN 0  AVG 0\n");
    EXPECT_EQ(pixels_of(zeros.get()), before);
}

// Flat greens with one row's greens raised: a small offset is taken out, a
// large one (every |u| >= 4) is left alone.
TEST_F(RawNoise, RowOffsetOnGreenIsRemovedWhenSmall) {
    // Row 9 is odd, so its greens sit at even columns, such as column 6, which is checked below.
    const int w = 24, h = 20, row = 9;
    for (int offset : {48, 128}) {
        ImagePtr img = make_image(IMAGE_BAYER12, w, h, [&](int r, int c) {
            return uint32_t(r == row && is_green(r, c) ? 1600 + offset : 1600);
        });
        // line holds one entry per column here; later tests size it by the larger of width and
        // height.
        std::vector<int32_t> plane = scratch_for(w, h, 1), line(w);
        ASSERT_EQ(remove_row_column_noise(1, img.get(), plane.data(), line.data()), 1);
        EXPECT_STREQ(img->text, "NOISE - ROW COLUMN\n");
        if (offset == 48) {
            // At offset 48 the raised green at (9, 6) is expected back at exactly 1600.
            EXPECT_EQ(word_at(img.get(), row, 6), 1600u);
        } else { // only the neighbouring lines' small corrections reach it
            // At 128 the sample must still be above 1720, so most of the offset is kept.
            EXPECT_GT(word_at(img.get(), row, 6), 1600u + 120);
        }
    }
}

TEST_F(RawNoise, RowColumnNoiseNeverTouchesRedOrBlue) {
    for (int mean : {50, 100}) { // with and without the column pair balance
        raw_metadata()->imageaverage = mean;
        for (int w : {4, 5, 17, 30}) {
            Noise noise(w);
            const int h = 21;
            ImagePtr img =
                make_image(IMAGE_BAYER12, w, h, [&](int, int) { return 1500 + noise.next(120); });
            const auto before = pixels_of(img.get());
            std::vector<int32_t> plane = scratch_for(w, h, 1), line(std::max(w, h));
            ASSERT_EQ(remove_row_column_noise(1, img.get(), plane.data(), line.data()), 1);
            bool changed = false;
            for (int r = 0; r < h; r++) {
                for (int c = 0; c < w; c++) {
                    const bool same = word_at(img.get(), r, c) == before[r * w + c];
                    // Red and blue sites, and greens in rows 0 and h - 1, must keep their values
                    // at every width; other greens may change.
                    if (!is_green(r, c) || r == 0 || r == h - 1) {
                        ASSERT_TRUE(same) << r << "," << c;
                    }
                    changed |= !same;
                }
            }
            // At widths 17 and 30 some noisy green must be changed.
            if (w >= 17) {
                EXPECT_TRUE(changed);
            }
        }
    }
}

TEST_F(RawNoise, StarKillerClampsAHotSampleButNotInTheBorder) {
    // Gain code 1 selects the indoor log text and 0 the outdoor one; both must clamp the same hot
    // samples.
    for (int gain : {1, 0}) {
        raw_metadata()->gaincode = gain;
        ImagePtr img = make_image(IMAGE_BAYER12, 16, 16, [](int r, int c) {
            // Hot samples sit at red (8, 8), green (7, 8) and red (2, 2); the last lies in the
            // border the stage leaves as it is.
            return (r == 8 && c == 8) || (r == 2 && c == 2) || (r == 7 && c == 8) ? 4095u : 100u;
        });
        std::vector<int32_t> plane = scratch_for(16, 16, 1);
        ASSERT_EQ(star_killer_raw(1, img.get(), plane.data()), 1);
        EXPECT_EQ(word_at(img.get(), 8, 8), 100u); // red
        EXPECT_EQ(word_at(img.get(), 7, 8), 100u); // green
        EXPECT_EQ(word_at(img.get(), 2, 2), 4095u);
        EXPECT_STREQ(img->text, gain ? "NOISE - STAR RAW SAME COLOR INDOOR\n"
                                     : "NOISE - STAR RAW SAME COLOR OUTDOOR\n");
    }
}

TEST_F(RawNoise, StarKillerOutdoorAllowsHalfTheSpreadBeyondIt) {
    raw_metadata()->gaincode = 0;
    // Red neighbours alternate 100 and 140: min2 100, max2 140, half 20.
    ImagePtr img = make_image(IMAGE_BAYER12, 16, 16, [](int r, int c) {
        if (r == 8 && c == 8)
            return 4095u;
        return (c / 2) % 2 ? 140u : 100u;
    });
    std::vector<int32_t> plane = scratch_for(16, 16, 1);
    ASSERT_EQ(star_killer_raw(1, img.get(), plane.data()), 1);
    // The same-colour neighbours in columns 6 and 10 are 140 and those in column 8 are 100, so the
    // hot centre is clamped to max2 plus half the spread: 140 + 20 = 160.
    EXPECT_EQ(word_at(img.get(), 8, 8), 160u);
}

TEST_F(RawNoise, DirectionalFilterKeepsFlatPicturesAndCorners) {
    ImagePtr flat = make_image(IMAGE_BAYER12, 20, 16, [](int, int) { return 1600u; });
    std::vector<int32_t> plane = scratch_for(20, 16, 1);
    ASSERT_EQ(directional_filter(1, flat.get(), plane.data()), 1);
    for (uint32_t p : pixels_of(flat.get()))
        ASSERT_EQ(p, 1600u);
    EXPECT_STREQ(flat->text, "NOISE - DIR-BILAT ADAPTIVE\n");

    Noise noise(9);
    ImagePtr img =
        make_image(IMAGE_BAYER12, 20, 16, [&](int, int) { return 1000 + noise.next(400); });
    const auto before = pixels_of(img.get());
    ASSERT_EQ(directional_filter(1, img.get(), plane.data()), 1);
    // The four 6 x 6 corner blocks of the 20 x 16 picture must keep their samples, yet something
    // elsewhere must change.
    for (int r = 0; r < 16; r++)
        for (int c = 0; c < 20; c++)
            if ((r < 6 || r >= 10) && (c < 6 || c >= 14)) {
                ASSERT_EQ(word_at(img.get(), r, c), before[r * 20 + c]) << r << "," << c;
            }
    EXPECT_NE(pixels_of(img.get()), before);
}

TEST_F(RawNoise, DirectionalFilterAveragesCloseSamplesOnly) {
    // Interior red sample at (8, 8), 10 above a field of 1600 (bright: the
    // threshold is 16), with a distant outlier two reds to its right.
    ImagePtr img = make_image(IMAGE_BAYER12, 20, 20, [](int r, int c) {
        if (r == 8 && c == 8)
            return 1610u;
        return r == 8 && c == 12 ? 3000u : 1600u;
    });
    std::vector<int32_t> plane = scratch_for(20, 20, 1);
    ASSERT_EQ(directional_filter(1, img.get(), plane.data()), 1);
    // Chains up 3, down 3, right 1 (stopped by the outlier), left 3, and the
    // 4 diagonal reds: 14 samples of 1600 beside 4 times the centre.
    EXPECT_EQ(word_at(img.get(), 8, 8), uint32_t((4 * 1610 + 14 * 1600) / 18));
}

TEST_F(RawNoise, PicnicPullsGreenTowardAgreeingDiagonals) {
    Noise noise(4);
    const int w = 14, h = 12;
    ImagePtr img = make_image(IMAGE_BAYER12, w, h, [&](int r, int c) {
        if (r == 5 && c == 6)
            return 2000u;
        return is_green(r, c) ? 1600u : 1000 + noise.next(2000);
    });
    const auto before = pixels_of(img.get());
    std::vector<int32_t> plane = scratch_for(w, h, 1);
    ASSERT_EQ(picnic_filter(1, img.get(), plane.data()), 1);
    // 1800 lies midway between the raised 2000 and the surrounding greens of 1600.
    EXPECT_EQ(word_at(img.get(), 5, 6), 1800u);
    for (int r = 0; r < h; r++)
        for (int c = 0; c < w; c++)
            if (!is_green(r, c) || r == 0 || c == 0 || r == h - 1 || c == w - 1) {
                ASSERT_EQ(word_at(img.get(), r, c), before[r * w + c]);
            }
    EXPECT_STREQ(img->text, "NOISE - PICNIC\n");
}

// Gain codes far outside the camera's 0..2 (the library takes any) work
// as the nearest code that still means something, without overflow.
TEST_F(RawNoise, ExtremeGainCodesActAsTheNearestMeaningfulOne) {
    raw_metadata()->env_lighting = 1;
    // Builds a fresh Noise(5) on each call, so both compared pictures start from the same samples,
    // then runs FPN removal and the directional filter under the given gain code.
    auto filtered = [](int gain) {
        raw_metadata()->gaincode = gain;
        Noise noise(5);
        ImagePtr img =
            make_image(IMAGE_BAYER12, 20, 16, [&](int, int) { return noise.next(4096); });
        EXPECT_EQ(image_alloc(img.get(), 20, 16, 0, 1), 1);
        for (int c = 0; c < 20; c++)
            img->fpn[c] = c * 97;
        std::vector<int32_t> plane = scratch_for(20, 16, 1);
        EXPECT_EQ(remove_fpn(1, img.get()), 1);
        EXPECT_EQ(directional_filter(1, img.get(), plane.data()), 1);
        return pixels_of(img.get());
    };
    EXPECT_EQ(filtered(INT_MAX), filtered(18));
    EXPECT_EQ(filtered(INT_MIN), filtered(-27));
}

TEST_F(RawNoise, TinyPicturesStayInBounds) {
    Noise noise(2);
    raw_metadata()->env_lighting = 1;
    raw_metadata()->gaincode = 2;
    // Every size from 1 x 1 to 14 x 14 is run through the stages in turn; only the return values
    // are checked.
    for (int w = 1; w <= 14; w++) {
        for (int h = 1; h <= 14; h++) {
            ImagePtr img =
                make_image(IMAGE_BAYER12, w, h, [&](int, int) { return noise.next(4096); });
            std::vector<int32_t> plane = scratch_for(w, h, 1), line(w > h ? w : h);
            ASSERT_EQ(recalc_image_mean(img.get()), 1);
            // imageaverage is fixed at 100 after the mean is recalculated, so every size runs with
            // the same average whatever its noise.
            raw_metadata()->imageaverage = 100;
            ASSERT_EQ(remove_row_column_noise(1, img.get(), plane.data(), line.data()), 1);
            ASSERT_EQ(star_killer_raw(1, img.get(), plane.data()), 1);
            ASSERT_EQ(directional_filter(1, img.get(), plane.data()), 1);
            ASSERT_EQ(picnic_filter(1, img.get(), plane.data()), 1);
        }
    }
}

} // namespace
