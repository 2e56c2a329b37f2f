#include "libzarnprocess/stages.h"
#include "libzarnprocess/tone_remap.h"
#include "test_image.h"

#include <gtest/gtest.h>

#include <numeric>
#include <regex>
#include <vector>

namespace {

class ToneRemap : public testing::Test {
  protected:
    void SetUp() override {
        reset_cache();
        init_processing_params(&params);
    }
    // Runs tone_remap on the picture with a scratch plane of its size.
    void remap(image_buffer* image) {
        scratch.assign(image->width * image->height, -1);
        ASSERT_EQ(tone_remap(image, scratch.data(), &params), 1);
    }
    raw_metadata_cache& cache = *raw_metadata();
    processing_params params{};
    std::vector<int32_t> scratch;
};

// A picture whose samples rise from left to right, with stronger green.
ImagePtr gradient(int width, int height) {
    return make_bayer(width, height, [](int r, int c) {
        int32_t level = 200 + 150 * c;
        return (r + c) % 2 == 1 ? level * 3 / 2 : level;
    });
}

TEST_F(ToneRemap, SmallPicturesAreOnlyClamped) {
    params.black_point = -7;
    params.exposure = -7;
    ImagePtr image = make_bayer(40, 31, [](int r, int) { return r == 0 ? 90000 : -3; });
    remap(image.get());
    EXPECT_EQ(at(image.get(), 0, 5), 4095);
    EXPECT_EQ(at(image.get(), 1, 5), 0);
    EXPECT_EQ(params.black_point, -7);
    EXPECT_EQ(params.exposure, -7);
    EXPECT_EQ(log_of(image.get()), "");
}

TEST_F(ToneRemap, BlackPictureStaysBlack) {
    ImagePtr image = make_flat(32, 32, 0);
    remap(image.get());
    EXPECT_EQ(params.black_point, 0);
    for (int i = 0; i < 32 * 32; ++i) {
        ASSERT_EQ(image->pixels[i], 0u);
    }
}

TEST_F(ToneRemap, AutomaticRunWritesItsResultsAndLogLine) {
    ImagePtr image = gradient(64, 48);
    remap(image.get());
    EXPECT_GT(params.exposure, 0.0);
    EXPECT_GT(params.gamma, 1.0);
    EXPECT_EQ(params.white_point, truncate_to_int(4095 / params.exposure + params.black_point));
    std::string text = log_of(image.get());
    EXPECT_TRUE(std::regex_search(
        text, std::regex("REMAP - GAMMA [0-9.]+  MAX_SLOPE 7\\.0\nREMAP BP [0-9]+  G [0-9.]+  X "
                         "[0-9.]+  MEAN [0-9]+  SATPCT [0-9.]+\n$")))
        << text;
    // Brighter samples never come out darker.
    for (int c = 2; c < 64; c += 2) {
        ASSERT_GE(at(image.get(), 0, c), at(image.get(), 0, c - 2));
        ASSERT_LE(at(image.get(), 0, c), 4095);
    }
}

TEST_F(ToneRemap, ManualBlackPointIsNotCapped) {
    ImagePtr image = make_flat(32, 32, 200);
    remap(image.get());
    EXPECT_EQ(params.black_point, 25); // an eighth of the largest block value

    params.blackpoint_manual = 1;
    params.blackpoint_value = 100;
    image = make_flat(32, 32, 200);
    remap(image.get());
    EXPECT_EQ(params.black_point, 100);
}

TEST_F(ToneRemap, ManualWhitePointNotAboveTheBlackPoint) {
    params.blackpoint_manual = 1;
    params.blackpoint_value = 100;
    params.whitepoint_manual = 1;
    params.whitepoint_value = 50;
    ImagePtr image = gradient(32, 32);
    remap(image.get());
    EXPECT_EQ(params.white_point, 101);
    EXPECT_EQ(params.exposure, 4095.0);
    EXPECT_EQ(at(image.get(), 0, 0), 4095); // 200 is far above the white point
}

TEST_F(ToneRemap, ManualGammaOfOneIsTheIdentity) {
    params.gamma_manual = 1;
    params.gamma_value = 1.0;
    ImagePtr image = gradient(32, 32);
    remap(image.get());
    const int32_t* table = gamma_table();
    for (int i = 0; i < GAMMA_TABLE_SIZE; ++i) {
        ASSERT_EQ(table[i], i);
    }
    EXPECT_NE(log_of(image.get()).find("REMAP - GAMMA BOUNDED TO 1.0\n"), std::string::npos);
    EXPECT_EQ(params.gamma, 1.0);
}

TEST_F(ToneRemap, GammaTableBoundsAndSlopeLimit) {
    ImagePtr image = make_flat(1, 1, 0);
    build_gamma_table(image.get(), 2.2, 7.0, 7.0); // x >= m
    EXPECT_EQ(gamma_table()[1000], 1000);
    EXPECT_EQ(log_of(image.get()), "REMAP - GAMMA BOUNDED TO 1.0\n");

    image = make_flat(1, 1, 0);
    build_gamma_table(image.get(), 2.2, 2.0, 7.0);
    EXPECT_EQ(log_of(image.get()), "REMAP - GAMMA 2.20  MAX_SLOPE 7.0\n");
    const int32_t* table = gamma_table();
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[4095], 4095);
    for (int i = 1; i < GAMMA_TABLE_SIZE; ++i) {
        ASSERT_GE(table[i], table[i - 1]);
    }
    // The straight start rises at the slope limit 7 / 2, scaled by the
    // normalisation, instead of the gamma curve's near-vertical start.
    double start_slope = table[100] / 100.0;
    EXPECT_GT(start_slope, 3.5);
    EXPECT_LT(start_slope, 3.5 * 1.5);
    EXPECT_LT(table[1], 10);
}

TEST_F(ToneRemap, EstimateGammaLimits) {
    std::vector<int32_t> dark(64, 0);
    EXPECT_NEAR(estimate_gamma(dark.data(), 64, 0, 4095, 1.3), 1.2, 1e-9);
    EXPECT_NEAR(estimate_gamma(dark.data(), 64, 0, 4095, 0.5), 1.2, 1e-9);
    // A dark picture wants as much gamma as the limit allows.
    double gamma = estimate_gamma(dark.data(), 64, 0, 4095, 2.8);
    EXPECT_LT(gamma, 2.8);
    EXPECT_GT(gamma, 2.6);
    // Values beyond the white point stop the search at once.
    std::vector<int32_t> bright(64, 5000);
    EXPECT_NEAR(estimate_gamma(bright.data(), 64, 0, 4095, 2.8), 1.3, 1e-9);
    // Values beyond every bin never end the search; a huge limit from a
    // manual white point must not keep it running.
    std::vector<int32_t> beyond(64, 20000000);
    EXPECT_LT(estimate_gamma(beyond.data(), 64, 0, 690000000, 1e9), 101.0);
}

TEST_F(ToneRemap, BlackPointLevelKeepsCountingAfterTheSearch) {
    std::vector<int32_t> values(400, 0);
    std::iota(values.begin(), values.begin() + 300, 0);
    block_planes planes{values.data(), 10, 10, 100};
    // Binary search ends at t = 3 with 1 value below it; the final pass adds
    // the 3 values below 3 and stops at 4.
    EXPECT_EQ(black_point_level(planes, 0.01), 4);
}

TEST_F(ToneRemap, ExposureStatisticsAndCost) {
    // 4 x 4 blocks; the central ones are (1..2, 1..2).
    std::vector<int32_t> values(64, 1000);
    block_planes planes{values.data(), 4, 4, 16};
    planes.red()[5] = 4000;   // central red peak
    planes.green()[6] = 4000; // central green peak
    planes.red()[0] = 4000;   // saturated, not central
    exposure_stats stats = exposure_statistics(planes, 1.0);
    EXPECT_EQ(stats.satpct, 1000 * 2 / 16);
    EXPECT_EQ(stats.peaks, 2);
    EXPECT_EQ(stats.mean, (16 * 3000 + 3 * 3000) / (16 * 48));
    stats = exposure_statistics(planes, 2.0); // 2000 clamps nothing, 8000 clamps to 4095
    EXPECT_EQ(stats.mean, static_cast<int>((45 * 2000.0 + 3 * 4095) / (16 * 48)));
    EXPECT_EQ(stats.satpct, 1000 * 2 / 16);

    EXPECT_EQ(exposure_cost(planes, 0.0), 1000000);
    // MEAN 74: d = 18 -> 3 + 36; SATPCT 125 -> 187.
    EXPECT_EQ(exposure_cost(planes, 1.0), 3 + 36 + 187);
    cache.env_lighting = 1;
    EXPECT_EQ(exposure_cost(planes, 1.0), 3 + 36 + 625);
}

TEST_F(ToneRemap, ExposureCostPenalisesGainedExposureAboveSix) {
    std::vector<int32_t> values(64, 0); // MEAN 0 at any exposure: cost 268
    block_planes planes{values.data(), 4, 4, 16};
    cache.gaincode = 2;
    EXPECT_EQ(exposure_cost(planes, 1.5), 268);
    EXPECT_EQ(exposure_cost(planes, 1.6), 268 + 40);
    EXPECT_EQ(exposure_cost(planes, 1.75), 268 + 1000000);
    cache.gaincode = 0;
    EXPECT_EQ(exposure_cost(planes, 6.0), 268);
    EXPECT_EQ(exposure_cost(planes, 6.55), 268 + 50);
}

// ---------------------------------------------------------------------------
// Blue sky filter

// A 7 x 7 picture with one blue site at (3, 3) in a bright, flat sky.
ImagePtr sky() {
    ImagePtr image = make_flat(7, 7, 0);
    auto set = [&](int r, int c, int32_t v) { image->pixels[r * 7 + c] = v; };
    set(3, 3, 3000);
    set(1, 1, 2800);
    set(1, 5, 2800);
    set(5, 1, 2800);
    set(5, 5, 3000);
    set(2, 3, 1000);
    set(4, 3, 1100);
    set(3, 2, 1200);
    set(3, 4, 1300);
    set(2, 2, 2000);
    set(2, 4, 2100);
    set(4, 2, 2200);
    set(4, 4, 2300);
    return image;
}

TEST_F(ToneRemap, BlueSkyEvensOutAFlatBrightSite) {
    ImagePtr image = sky();
    blue_sky_filter(1, image.get());
    EXPECT_EQ(at(image.get(), 3, 3), 2850);
    for (auto [r, c] : {std::pair{2, 3}, {4, 3}, {3, 2}, {3, 4}}) {
        EXPECT_EQ(at(image.get(), r, c), 1150);
    }
    for (auto [r, c] : {std::pair{2, 2}, {2, 4}, {4, 2}, {4, 4}}) {
        EXPECT_EQ(at(image.get(), r, c), 2150);
    }
    EXPECT_EQ(at(image.get(), 1, 1), 2800);
    EXPECT_EQ(log_of(image.get()), "REMAP - BLUE SKY FILTER\n");
}

TEST_F(ToneRemap, BlueSkyLeavesSitesThatAreNotFlatOrBright) {
    struct Spoiler {
        int r, c;
        int32_t value;
    };
    const Spoiler spoilers[] = {
        {3, 3, 2560}, // centre not bright enough
        {3, 4, 1480}, // right green 480 from the upper one
        {4, 4, 2680}, // reds' pair too far apart
        {5, 5, 3480}, // a blue two steps away too far from the centre
    };
    for (const Spoiler& s : spoilers) {
        ImagePtr image = sky();
        image->pixels[s.r * 7 + s.c] = s.value;
        blue_sky_filter(1, image.get());
        EXPECT_EQ(at(image.get(), 2, 3), 1000) << s.r << "," << s.c;
    }
}

TEST_F(ToneRemap, BlueSkyNeedsCompressedOutdoorPictures) {
    for (auto [gamma, gain] : {std::pair{4, 0}, {8, 1}}) {
        cache.gammacode = gamma;
        cache.gaincode = gain;
        ImagePtr image = sky();
        blue_sky_filter(1, image.get());
        EXPECT_EQ(at(image.get(), 3, 3), 3000);
        EXPECT_EQ(log_of(image.get()), "");
    }
    cache.gammacode = 8;
    cache.gaincode = 0;
    ImagePtr image = sky();
    blue_sky_filter(0, image.get());
    EXPECT_EQ(at(image.get(), 3, 3), 3000);
}

} // namespace
