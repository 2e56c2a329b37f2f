/*
 * Tests the remap stages one at a time on tiny synthetic Bayer pictures: dark current removal,
 * crosstalk correction and white balance with its grey-world, Bermuda, green-line and flash-skew
 * estimates. SetUp resets the shared metadata cache and the processing parameters before every
 * test. Each case then changes only the cache fields or parameters it needs and calls one stage.
 * It checks the samples, read with at, and the text the stage appends to the picture's log, read
 * with log_of.
 */
#include "libzarnprocess/stages.h"
#include "libzarnprocess/white_balance.h"
#include "test_image.h"

#include <gtest/gtest.h>

namespace {

class RemapStage : public testing::Test {
  protected:
    // The cache is restored first, to gammacode 8, imageaverage 80 and imgr_type 1, so that no
    // case sees settings left behind by another.
    void SetUp() override {
        reset_cache();
        init_processing_params(&params);
    }
    // A reference to the one cache raw_metadata returns, so writes made here reach the stages
    // under test.
    raw_metadata_cache& cache = *raw_metadata();
    processing_params params{};
};

// ---------------------------------------------------------------------------
// Dark current

TEST_F(RemapStage, DarkCurrentOfTheNinetyNineSensorWithoutDarkColumns) {
    cache.imgr_type = 99;
    ImagePtr image = make_bayer(2, 1, [](int, int c) { return c == 0 ? 1000 : 100; });
    remove_dark_current(1, image.get());
    EXPECT_EQ(at(image.get(), 0, 0), 906); // (1000 - 120) * 4095 / 3975, truncated
    EXPECT_EQ(at(image.get(), 0, 1), 0);   // below the cut: clamped
    EXPECT_EQ(log_of(image.get()), "REMAP - DARK CURRENT 10  FINAL 7\n");
}

TEST_F(RemapStage, DarkCurrentFromTheLastDarkColumnHalvedForTint85) {
    cache.tint = 85;
    ImagePtr image = make_flat(2, 2, 2000);
    image_alloc(image.get(), 2, 2, 2, 0);
    // Only the odd entries, 400 and 480, enter the level worked out below; 5 and 7 play no part in
    // it.
    const int32_t dark[] = {5, 400, 7, 480};
    std::copy(dark, dark + 4, image->dark);
    remove_dark_current(1, image.get());
    // level (400 + 480) / 2 = 440, halved to 220; cut 165.
    EXPECT_EQ(at(image.get(), 1, 1), 1912);
    EXPECT_EQ(log_of(image.get()), "REMAP - DARK CURRENT 13  FINAL 10\n");
}

TEST_F(RemapStage, DarkCurrentOutsideItsRangeOnlyClamps) {
    // Every value leaves the cut outside the range where dark current is subtracted, so only the
    // clamp acts.
    for (int32_t last_dark : {0, 1366, INT32_MAX}) { // cuts 0, 1024 and far beyond
        ImagePtr image = make_bayer(2, 1, [](int, int c) { return c == 0 ? 2000 : -5; });
        image_alloc(image.get(), 2, 1, 1, 0);
        image->dark[0] = last_dark;
        remove_dark_current(1, image.get());
        EXPECT_EQ(at(image.get(), 0, 0), 2000);
        // The -5 sample is stored as a huge unsigned word and still comes back as 0, so the clamp
        // treats it as negative.
        EXPECT_EQ(at(image.get(), 0, 1), 0);
    }
}

// ---------------------------------------------------------------------------
// Crosstalk

// 5 x 5 picture of 400 with 800 at the top border's middle.
ImagePtr spike_picture() {
    return make_bayer(5, 5, [](int r, int c) { return r == 0 && c == 2 ? 800 : 400; });
}

TEST_F(RemapStage, CrosstalkModesWeightTheFourNeighbours) {
    struct Case {
        int mode;
        int32_t below_spike;
        const char* text;
    };
    // The sample below the spike has three neighbours at 400 and one at 800, which exceed it by
    // 400 in total. Mode 1 takes the logged 6.25% of that (25), mode 2 takes 12.5% (50) and mode 3
    // takes nothing.
    const Case cases[] = {{1, 375, "REMAP - CROSSTALK 6.25\n"},
                          {2, 350, "REMAP - CROSSTALK 12.5\n"},
                          {3, 400, "REMAP - CROSSTALK 0.00\n"}};
    for (const Case& c : cases) {
        ImagePtr image = spike_picture();
        // One scratch word per sample of the 5 x 5 picture.
        int32_t scratch[25];
        correct_crosstalk(c.mode, image.get(), scratch);
        EXPECT_EQ(at(image.get(), 1, 2), c.below_spike) << c.mode;
        EXPECT_EQ(at(image.get(), 2, 2), 400) << c.mode;
        // Borders use their two neighbours along the border, whatever the mode.
        EXPECT_EQ(at(image.get(), 0, 1), 350) << c.mode;
        EXPECT_EQ(at(image.get(), 0, 2), 800) << c.mode; // clamped to the maximum
        EXPECT_EQ(at(image.get(), 0, 0), 400) << c.mode; // corners are kept
        EXPECT_EQ(log_of(image.get()), c.text);
    }
}

TEST_F(RemapStage, CrosstalkKeepsAFlatPictureFlat) {
    ImagePtr image = make_flat(6, 5, 1000);
    int32_t scratch[30];
    correct_crosstalk(1, image.get(), scratch);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(image->pixels[i], 1000u);
    }
}

TEST_F(RemapStage, CrosstalkSkipsGainedAndExemptSensors) {
    // Types 5 and 99 are skipped with gaincode 0. Type 1, the reset default, is skipped only
    // because gaincode is 1.
    for (int type : {5, 99, 1}) {
        cache.imgr_type = type;
        cache.gaincode = type == 1 ? 1 : 0;
        ImagePtr image = spike_picture();
        int32_t scratch[25];
        correct_crosstalk(2, image.get(), scratch);
        EXPECT_EQ(at(image.get(), 1, 2), 400);
        EXPECT_EQ(log_of(image.get()), "");
    }
}

// ---------------------------------------------------------------------------
// White balance

TEST_F(RemapStage, WhiteBalanceModesOtherThanAutoAndManualDoNothing) {
    for (int mode : {0, 3}) {
        ImagePtr image = make_flat(4, 4, 1000);
        white_balance(mode, image.get(), &params);
        EXPECT_EQ(at(image.get(), 0, 0), 1000);
        EXPECT_EQ(log_of(image.get()), "");
    }
}

TEST_F(RemapStage, ManualGainsScaleEachColourOfOddSizedPictures) {
    params.manual_gains[WB_R] = 2.0;
    params.manual_gains[WB_G] = 1.0;
    params.manual_gains[WB_B] = 0.55;
    // With a 3 x 3 picture the last row and column form partial cells, and they must still get
    // their colour's gain.
    ImagePtr image = make_flat(3, 3, 1001);
    white_balance(2, image.get(), &params);
    EXPECT_EQ(at(image.get(), 0, 0), 2002); // not clamped in manual mode
    EXPECT_EQ(at(image.get(), 2, 2), 2002);
    EXPECT_EQ(at(image.get(), 0, 1), 1001);
    EXPECT_EQ(at(image.get(), 2, 1), 1001);
    EXPECT_EQ(at(image.get(), 1, 1), 550); // 550.55 truncated
    // Gains are logged in hundredths: 2.0, 1.0 and 0.55 print as 200, 100 and 55.
    EXPECT_EQ(log_of(image.get()), "REMAP - WB FINAL R 200  G 100  B 55\n");
}

// A picture with R, G and B at the given levels and one brighter sample
// outside the sampled cells, so that no cell reaches the maximum.
ImagePtr colour_cast(int size, int32_t red, int32_t green, int32_t blue) {
    // Sizes 80 and 88 give 10 x 10 and 11 x 11 cells, so each cell here is 8 x 8 samples.
    return make_bayer(size, size, [=](int r, int c) {
        if (r == 0 && c == 0) {
            return 4000;
        }
        if (r % 2 == 0) {
            return c % 2 == 0 ? red : green;
        }
        return c % 2 == 0 ? green : blue;
    });
}

TEST_F(RemapStage, GreyWorldNeedsMoreThanOneHundredCells) {
    cache.imgr_type = 2;
    ImagePtr few = colour_cast(80, 500, 1000, 250); // 10 x 10 cells
    wb_ratios q = grey_world_ratios(few.get());
    EXPECT_EQ(q.x, 1.0);
    EXPECT_EQ(q.y, 1.0);

    ImagePtr enough = colour_cast(88, 500, 1000, 250); // 11 x 11 cells
    q = grey_world_ratios(enough.get());
    // One green and one red level are summed over all 121 cells, with 1 added above and below the
    // line, giving G/R just under 2.
    EXPECT_DOUBLE_EQ(q.x, (1.0 + 121 * 1000) / (1.0 + 121 * 500));
    EXPECT_DOUBLE_EQ(q.y, (1.0 + 121 * 1000) / (1.0 + 121 * 250));
}

TEST_F(RemapStage, GreyWorldSkipsCellsAtTheThreshold) {
    // The maximum is the 4000 at (0, 0), so the threshold is 3600. Green at 3700 rules out every
    // cell and the ratio falls back to 1.0; at 3500, G/R is about 7.
    cache.imgr_type = 3; // 0.9 x maximum, capped at 8192 with GAINCODE 0
    ImagePtr image = colour_cast(88, 500, 3700, 250);
    EXPECT_EQ(grey_world_ratios(image.get()).x, 1.0); // 3700 >= 3600
    image = colour_cast(88, 500, 3500, 250);
    EXPECT_GT(grey_world_ratios(image.get()).x, 6.9);
}

TEST_F(RemapStage, BermudaCandidatesWalkTheReferenceCurve) {
    wb_ratios candidates[BERMUDA_CANDIDATES];
    bermuda_candidates(candidates);
    EXPECT_DOUBLE_EQ(candidates[0].x, 1.0);
    EXPECT_DOUBLE_EQ(candidates[0].y, 1.02);
    EXPECT_DOUBLE_EQ(candidates[4].x, 0.89);
    EXPECT_DOUBLE_EQ(candidates[4].y, 1.36);
    EXPECT_DOUBLE_EQ(candidates[8].x, 0.78);
    EXPECT_DOUBLE_EQ(candidates[16].y, 1.76);
    // Candidates 16 to 23 step in eighths from (0.53, 1.76) towards (1.0, 1.0); entry 16 + k lies
    // k / 8 of the way along.
    EXPECT_DOUBLE_EQ(candidates[23].x, 0.53 + 0.47 * 7 / 8);
    EXPECT_DOUBLE_EQ(candidates[23].y, 1.76 - 0.76 * 7 / 8);

    EXPECT_TRUE(in_neutral_region({1.0, 1.0}));
    EXPECT_FALSE(in_neutral_region({0.5, 1.6}));
    EXPECT_FALSE(in_neutral_region({1.0, 1.5}));
    EXPECT_FALSE(in_neutral_region({0.7, 1.95}));
}

TEST_F(RemapStage, AutomaticEstimateSnapsOntoTheNearestCandidate) {
    // G/R about 0.5 and G/B about 1.6: nearest is 1/8 along the last segment.
    ImagePtr image = colour_cast(88, 1600, 800, 500);
    white_balance(1, image.get(), &params);
    EXPECT_EQ(params.snapped, 1);
    // Candidate 17, one eighth along the last segment. The red gain is held at 1, and green and
    // blue are divided by x.
    double x = 0.53 + 0.47 / 8;
    double y = 1.76 - 0.76 / 8;
    EXPECT_DOUBLE_EQ(params.final_gains[WB_R], 1.0);
    EXPECT_DOUBLE_EQ(params.final_gains[WB_G], 1.0 / x);
    EXPECT_DOUBLE_EQ(params.final_gains[WB_B], y / x);
    EXPECT_DOUBLE_EQ(params.snapped_gains[WB_B], y / x);
    EXPECT_NEAR(params.grey_world_gains[WB_G], 2.0, 1e-4);
    // Automatic mode clamps to the maximum before the stage.
    EXPECT_EQ(at(image.get(), 1, 1), truncate_to_int(500 * (y / x)));
    EXPECT_EQ(at(image.get(), 0, 0), 4000);
    // GW prints 199 and 319, not 200 and 320, because the added 1s keep the gains just below 2 and
    // 3.2 and the log truncates. Likewise 1 / x = 1.698 prints as 169 and y / x = 2.828 as 282.
    EXPECT_EQ(log_of(image.get()), "REMAP - WB GW  R 100  G 199  B 319\n"
                                   "REMAP - WB BERMUDA  R 100  G 169  B 282\n"
                                   "REMAP - WB FINAL R 100  G 169  B 282\n");
}

TEST_F(RemapStage, SnappingNeedsBermudaSensorOneAndNoGain) {
    struct Case {
        int bermuda, type, gaincode;
    };
    // Each case breaks exactly one condition, and that alone leaves the grey-world gains as the
    // final ones.
    for (Case c : {Case{0, 1, 0}, Case{1, 3, 0}, Case{1, 1, 1}}) {
        params.bermuda = c.bermuda;
        cache.imgr_type = c.type;
        cache.gaincode = c.gaincode;
        ImagePtr image = colour_cast(88, 1600, 800, 500);
        estimate_white_balance(image.get(), &params);
        EXPECT_EQ(params.snapped, 0);
        EXPECT_DOUBLE_EQ(params.final_gains[WB_B], params.grey_world_gains[WB_B]);
    }
}

TEST_F(RemapStage, GreenLineSearchOfSensorFive) {
    wb_ratios q = green_line_snap({1.5, 1.5});
    EXPECT_NEAR(q.x, 1.31, 1e-6);
    // The result lies on the line y = 3.07 - 1.278 x.
    EXPECT_DOUBLE_EQ(q.y, 3.07 - 1.278 * q.x);
    EXPECT_EQ(q.x, static_cast<double>(static_cast<float>(q.x))); // single precision

    // Far below the line the search ends at the first t whose line value
    // is 0.5 or less.
    q = green_line_snap({3.0, 0.6});
    EXPECT_NEAR(q.x, 1.98, 1e-6);

    cache.imgr_type = 5;
    ImagePtr image = colour_cast(88, 1000, 1500, 1000);
    estimate_white_balance(image.get(), &params);
    EXPECT_EQ(params.snapped, 1);
    EXPECT_NE(log_of(image.get()).find("REMAP - WB GREENLINE  R "), std::string::npos);

    // Writing 7 first shows that the estimate clears snapped itself when gaincode 2 stops the
    // search.
    cache.gaincode = 2;
    params.snapped = 7;
    estimate_white_balance(image.get(), &params);
    EXPECT_EQ(params.snapped, 0);
}

TEST_F(RemapStage, FlashSkewPullsDarkPicturesTowardsRed) {
    cache.env_lighting = 1;
    // At an average of 60 the red gain is not raised, yet the skew is still logged.
    cache.imageaverage = 60;
    ImagePtr image = make_flat(8, 8, 1000);
    estimate_white_balance(image.get(), &params);
    EXPECT_EQ(params.final_gains[WB_R], 1.0);
    EXPECT_NE(log_of(image.get()).find("REMAP - FLASH SKEW\n"), std::string::npos);

    cache.imageaverage = 0;
    estimate_white_balance(image.get(), &params);
    EXPECT_DOUBLE_EQ(params.final_gains[WB_R], 1.4);
    EXPECT_DOUBLE_EQ(params.final_gains[WB_G], 1.0);
    EXPECT_DOUBLE_EQ(params.final_gains[WB_B], 1.0);

    // Halfway from 0 to 48 in average gives a red gain halfway from 1.4 to 1.0.
    cache.imageaverage = 24; // half way
    estimate_white_balance(image.get(), &params);
    EXPECT_DOUBLE_EQ(params.final_gains[WB_R], 1.2);
}

} // namespace
