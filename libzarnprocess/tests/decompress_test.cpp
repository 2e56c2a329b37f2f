/*
 * Tests of the decompress tables and of the decompress stage. The table tests go through every
 * sensor group, gain block and gamma code. Calibrated tables, those with gamma codes 4 up to a
 * per-group limit, must look like companding curves: they start at zero, rise monotonically, never
 * fall below 16 x code, and grow at least 16 per code beyond the knee. Tables for other codes must
 * be all zero, while out-of-range blocks must be absent. The stage tests set the metadata cache
 * and check how the stage maps 12-bit samples through the chosen table and what it logs.
 */
#include "libzarnerror/zarnerror.h"
#include "libzarnprocess/decompress_tables.h"
#include "libzarnprocess/stages.h"
#include "test_image.h"

#include <gtest/gtest.h>

namespace {

// Highest calibrated gamma code per group: 31 for group 1, 11 for group 2, 7 for every other
// group.
int last_calibrated_gamma(int group) {
    return group == 1 ? 31 : group == 2 ? 11 : 7;
}

// First code whose entry is not 16 x code, or 256 when there is none.
int knee_of(const int32_t* table) {
    // Entries before the knee are the plain 4-bit shift, so for example a knee of 96 means codes
    // 0..95 map to 0..1520.
    int c = 0;
    while (c < 256 && table[c] == 16 * c) {
        ++c;
    }
    return c;
}

TEST(DecompressTables, EveryCalibratedTableMeetsTheCompandingProperties) {
    int with_data = 0;
    for (int group : DECOMPRESS_SENSOR_GROUPS) {
        for (int gain = 0; gain < decompress_gain_blocks(group); ++gain) {
            // Reset for each gain block, so the knee may only fall as the gamma code rises within
            // that block.
            int previous_knee = 256;
            for (int gamma = 4; gamma <= last_calibrated_gamma(group); ++gamma) {
                SCOPED_TRACE(testing::Message() << group << " " << gain << " " << gamma);
                const int32_t* t = decompress_table(group, gain, gamma);
                ASSERT_NE(t, nullptr);
                ++with_data;
                EXPECT_EQ(t[0], 0);
                int knee = knee_of(t);
                for (int c = 1; c < 256; ++c) {
                    ASSERT_GE(t[c], t[c - 1]);
                    ASSERT_GE(t[c], 16 * c);
                    if (c > knee) {
                        ASSERT_GE(t[c] - t[c - 1], 16) << "slower than 16 per code at " << c;
                    }
                }
                EXPECT_LE(knee, previous_knee) << "knee moves up with GAMMACODE";
                previous_knee = knee;
                if (gain > 0) {
                    EXPECT_LE(knee, knee_of(decompress_table(group, gain - 1, gamma)))
                        << "knee moves up with GAINCODE";
                }
            }
        }
    }
    // This check makes sure the loop reached every table that holds data.
    EXPECT_EQ(with_data, DECOMPRESS_TABLES_WITH_DATA);
}

TEST(DecompressTables, UncalibratedCodesAreZeroAndMissingBlocksAbsent) {
    for (int group : DECOMPRESS_SENSOR_GROUPS) {
        for (int gain = 0; gain < decompress_gain_blocks(group); ++gain) {
            for (int gamma = 0; gamma < DECOMPRESS_GAMMA_CODES; ++gamma) {
                if (gamma >= 4 && gamma <= last_calibrated_gamma(group)) {
                    continue;
                }
                const int32_t* t = decompress_table(group, gain, gamma);
                ASSERT_NE(t, nullptr);
                for (int c = 0; c < 256; ++c) {
                    ASSERT_EQ(t[c], 0) << group << " " << gain << " " << gamma;
                }
            }
        }
    }
    // Group 2 has no block at gain 2, there is no group 3, and gamma code 32 is out of range.
    EXPECT_EQ(decompress_table(2, 2, 4), nullptr);
    EXPECT_EQ(decompress_table(3, 0, 4), nullptr);
    EXPECT_EQ(decompress_table(1, 0, 32), nullptr);
}

TEST(DecompressTables, MatchTheMeasuredRows) {
    struct Row {
        int group, gain, gamma, knee, last;
    };
    // Each row gives group, gain block, gamma code, expected knee and the value at code 255; a
    // knee of 1 means the entry at code 1 already differs from 16.
    const Row rows[] = {
        {1, 0, 4, 237, 4152},    {1, 0, 8, 96, 34579}, {1, 0, 16, 57, 784050},
        {1, 0, 31, 44, 1096944}, {1, 1, 4, 170, 6148}, {1, 1, 8, 1, 79380},
        {1, 2, 4, 4, 4402},      {2, 0, 4, 256, 4080}, {2, 0, 11, 91, 65850},
        {2, 1, 11, 1, 143528},   {4, 0, 7, 1, 46996},  {5, 2, 7, 1, 47807},
    };
    for (const Row& row : rows) {
        const int32_t* t = decompress_table(row.group, row.gain, row.gamma);
        EXPECT_EQ(knee_of(t), row.knee) << row.group << " " << row.gain << " " << row.gamma;
        EXPECT_EQ(t[255], row.last) << row.group << " " << row.gain << " " << row.gamma;
    }
    const int32_t* mid = decompress_table(1, 0, 8);
    // The entries at codes 0, 32 and 64 are the shift itself; at code 96, the knee, the value is
    // 1540 rather than 1536.
    const int32_t every_32nd[] = {0, 512, 1024, 1540, 2544, 4793, 9072, 17592};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(mid[32 * i], every_32nd[i]);
    }
    const int32_t* type4 = decompress_table(4, 0, 7);
    const int32_t* type5 = decompress_table(5, 2, 7);
    // Groups 4 and 5 leave the shift already at code 1, rising about 18.7 per code and 36 per code
    // respectively.
    const int32_t start4[] = {0, 18, 37, 56};
    const int32_t start5[] = {0, 36, 72, 108};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(type4[c], start4[c]);
        EXPECT_EQ(type5[c], start5[c]);
    }
}

class DecompressStage : public testing::Test {
  protected:
    void SetUp() override { reset_cache(); }
    // Bound to the shared cache; SetUp clears it before each test.
    raw_metadata_cache& cache = *raw_metadata();
};

TEST_F(DecompressStage, CodesOutsideTheTablesOnlyClamp) {
    // For these gamma codes the stage only clamps into 0..4095 and logs nothing.
    for (int gamma : {3, 32}) {
        cache.gammacode = gamma;
        ImagePtr image = make_bayer(4, 2, [](int r, int c) { return r == 0 ? 5000 : 16 * c; });
        // Index 7 of a 4-wide picture is row 1, column 3.
        image->pixels[7] = static_cast<uint32_t>(-20);
        EXPECT_EQ(decompress(1, image.get()), 1);
        EXPECT_EQ(at(image.get(), 0, 0), 4095);
        EXPECT_EQ(at(image.get(), 1, 2), 32);
        EXPECT_EQ(at(image.get(), 1, 3), 0);
        EXPECT_EQ(log_of(image.get()), "");
    }
}

TEST_F(DecompressStage, MapsEveryCodeThroughTheSensorsTable) {
    cache.imgr_type = 2;
    cache.gammacode = 4;
    ImagePtr image = make_bayer(2, 2, [](int r, int c) { return 4095 - 100 * (2 * r + c); });
    decompress(1, image.get());
    // The input 4095 becomes code 255 after the shift by 4, and group 2's gamma-4 table has no
    // knee, so the result is 16 x 255.
    EXPECT_EQ(at(image.get(), 0, 0), 4080); // code 255
    EXPECT_EQ(at(image.get(), 1, 1), 16 * ((4095 - 300) >> 4));
    EXPECT_EQ(log_of(image.get()), "REMAP - DECOMPRESS FACTOR 1.00\n");

    cache.imgr_type = 4;
    cache.gammacode = 8; // no calibration: all zeros
    image = make_flat(2, 2, 3000);
    decompress(1, image.get());
    EXPECT_EQ(at(image.get(), 1, 0), 0);
    EXPECT_EQ(log_of(image.get()), "REMAP - DECOMPRESS FACTOR 0.00\n");
}

TEST_F(DecompressStage, SensorTwoAtFourTimesGainUsesItsTwoTimesTables) {
    cache.imgr_type = 2;
    cache.gaincode = 2;
    cache.gammacode = 11;
    ImagePtr image = make_flat(2, 2, 4095);
    decompress(1, image.get());
    // 143528 is the last entry of group 2's table at gain block 1 and gamma code 11, so gain code
    // 2 must read block 1.
    EXPECT_EQ(at(image.get(), 0, 0), 143528);
}

TEST_F(DecompressStage, DisabledDoesNothing) {
    ImagePtr image = make_flat(2, 2, 5000);
    decompress(0, image.get());
    // With the flag off, the value is not even clamped to 4095.
    EXPECT_EQ(at(image.get(), 0, 0), 5000);
}

} // namespace
