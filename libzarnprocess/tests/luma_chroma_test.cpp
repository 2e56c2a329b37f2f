/*
 * Tests the YCbCr stages of the processing library on small synthetic pictures: colour conversion
 * both ways, the star killer, resizing by a rational factor, unsharp masking, and the side data a
 * resized picture carries into a PNG. Each test builds an image with make_image from a per-pixel
 * function, runs one or more stages on it and checks pixel words, size and the stage log in
 * img->text. Pixel words pack three 8-bit channels with rgb(), the first in bits 16 to 23, which
 * is where a YCbCr picture keeps Y. Stages that need working memory get an int32 scratch buffer
 * from the test.
 */
#include "libzarnimg/tests/picture_check.h"
#include "stage_fixture.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace {

class LumaChroma : public ::testing::Test {
  protected:
    void SetUp() override { reset_cache(); }
};

TEST_F(LumaChroma, YcbcrRoundTripOfWhiteBlackAndRed) {
    // Grey levels map to 127 in both chroma bytes, and pure red gives Y 63 with the second byte
    // raised to 159 and the third lowered to 31. The round trip must give back the exact RGB word,
    // not a near one.
    const struct {
        uint32_t rgb, ycbcr;
    } cases[] = {
        {rgb(255, 255, 255), rgb(255, 127, 127)},
        {rgb(0, 0, 0), rgb(0, 127, 127)},
        {rgb(255, 0, 0), rgb(63, 159, 31)},
    };
    for (const auto& k : cases) {
        ImagePtr img = make_image(IMAGE_RGB, 1, 1, [&](int, int) { return k.rgb; });
        ASSERT_EQ(rgb_to_ycbcr(1, img.get()), 1);
        EXPECT_EQ(img->type, IMAGE_YCBCR);
        EXPECT_EQ(img->pixels[0], k.ycbcr);
        ASSERT_EQ(ycbcr_to_rgb(img.get()), 1);
        EXPECT_EQ(img->type, IMAGE_RGB);
        EXPECT_EQ(img->pixels[0], k.rgb);
        // Each stage appends one line to the log, prefixed by the picture type it was given, so
        // two stages leave two lines in the order they ran.
        EXPECT_STREQ(img->text, "RGB - RGB TO YCBCR\nYCBCR - YCBCR TO RGB\n");
    }
}

// (2,3) lies off the outer ring and is surrounded by black, so it loses its brightness; (0,4) lies
// in row 0 and stays, even though it too has no bright neighbour.
TEST_F(LumaChroma, StarKillerFinalRemovesALoneWhitePixelButNotOnTheRing) {
    ImagePtr img = make_image(IMAGE_YCBCR, 6, 6, [](int r, int c) {
        return (r == 2 && c == 3) || (r == 0 && c == 4) ? rgb(255, 90, 80) : rgb(0, 127, 127);
    });
    ASSERT_EQ(star_killer_final(1, img.get()), 1);
    EXPECT_EQ(word_at(img.get(), 2, 3), rgb(0, 90, 80)); // only Y changes
    EXPECT_EQ(word_at(img.get(), 0, 4), rgb(255, 90, 80));
    EXPECT_STREQ(img->text, "YCBCR - STAR KILLER FINAL\n");
}

TEST_F(LumaChroma, ResizeByFiveQuartersAndByOne) {
    Noise noise(5);
    // Noise(5) is seeded, so the 24-bit pixel values are the same on every run.
    ImagePtr img = make_image(IMAGE_YCBCR, 640, 480, [&](int, int) { return noise.next(1 << 24); });
    const auto before = pixels_of(img.get());
    // The scratch is sized for the enlarged 800 x 600 picture; the 1/1 call first must leave every
    // pixel as it was.
    std::vector<int32_t> scratch(800 * 600);
    ASSERT_EQ(resize_image(1, img.get(), scratch.data(), 1, 1), 1);
    EXPECT_EQ(pixels_of(img.get()), before);
    // Both sides scale by 5/4: 640 * 5 / 4 = 800 and 480 * 5 / 4 = 600.
    ASSERT_EQ(resize_image(1, img.get(), scratch.data(), 5, 4), 1);
    EXPECT_EQ(img->width, 800u);
    EXPECT_EQ(img->height, 600u);
    EXPECT_EQ(word_at(img.get(), 0, 0), before[0]);
    EXPECT_EQ(word_at(img.get(), 5, 5), before[4 * 640 + 4]); // (5 * 4) / 5 = 4 exactly
    // Resizing adds no line to the log, unlike the colour stages.
    EXPECT_STREQ(img->text, "");
}

// Enlarging keeps the dark and FPN samples the picture had and gives the
// rows and columns it gains zeros there, so that a PNG written afterwards
// stores no stale memory and is the same every time.
TEST_F(LumaChroma, EnlargedPictureWritesDefinedSideData) {
    // The picture is built and written twice, and the two PNG files must match byte for byte.
    std::vector<std::vector<uint8_t>> files;
    for (int run = 0; run < 2; run++) {
        ImagePtr img = make_image(IMAGE_RGB, 8, 6, [](int r, int c) { return rgb(r, c, 40); });
        // The fills below put 2 * 6 = 12 dark samples and 8 fpn samples into the planes this
        // allocates.
        ASSERT_EQ(image_alloc(img.get(), 8, 6, 2, 1), 1);
        std::fill(img->dark, img->dark + 2 * 6, 7);
        std::fill(img->fpn, img->fpn + 8, 9);
        std::vector<int32_t> scratch(10 * 7);
        ASSERT_EQ(resize_image(1, img.get(), scratch.data(), 5, 4), 1);
        ASSERT_EQ(img->width, 10u);
        ASSERT_EQ(img->height, 7u);
        // Expected planes after the resize to 10 x 7: dark samples 0 to 11 and fpn samples 0 to 7
        // keep their values, and the two new entries of each are zero.
        std::vector<int32_t> dark(2 * 7, 0), fpn(10, 0);
        std::fill(dark.begin(), dark.begin() + 2 * 6, 7);
        std::fill(fpn.begin(), fpn.begin() + 8, 9);
        EXPECT_EQ(std::vector<int32_t>(img->dark, img->dark + dark.size()), dark);
        EXPECT_EQ(std::vector<int32_t>(img->fpn, img->fpn + fpn.size()), fpn);

        const std::string path = scratch_path("enlarged.png");
        ASSERT_EQ(write(path.c_str(), img.get()), 1);
        int status = 0;
        // pngcheck must exit with status 0; its output is printed if it does not.
        const std::string check = run_tool("pngcheck '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        files.push_back(read_file(path));
        // The file is deleted so the second run writes a fresh one under the same name.
        std::remove(path.c_str());
    }
    EXPECT_EQ(files[0], files[1]);
    for (const png_chunk& chunk : png_chunks(files[0])) {
        // zaDC holds the dark samples deflate-compressed as 32-bit values: 2 * 7 = 14 samples, 56
        // bytes once inflated.
        if (chunk.name == "zaDC") {
            std::vector<uint8_t> samples(2 * 7 * 4);
            uLongf length = samples.size();
            ASSERT_EQ(uncompress(samples.data(), &length, chunk.data.data(), chunk.data.size()),
                      Z_OK);
            ASSERT_EQ(length, samples.size());
            // Byte 44 is the first of sample 11, the last kept one; finding 7 there shows each
            // sample is stored low byte first. Bytes 48 to 55 are the two new samples, all zero.
            EXPECT_EQ(samples[4 * 11], 7);
            EXPECT_EQ(std::vector<uint8_t>(samples.begin() + 4 * 12, samples.end()),
                      std::vector<uint8_t>(8, 0));
        }
        // zaFP is stored uncompressed as ten 32-bit samples; byte 28 starts sample 7, the last
        // kept one, and samples 8 and 9 are zero.
        if (chunk.name == "zaFP") {
            ASSERT_EQ(chunk.data.size(), 10u * 4);
            EXPECT_EQ(chunk.data[4 * 7], 9);
            EXPECT_EQ(std::vector<uint8_t>(chunk.data.begin() + 4 * 8, chunk.data.end()),
                      std::vector<uint8_t>(8, 0));
        }
    }
}

TEST_F(LumaChroma, ResizeInterpolatesBetweenNeighbours) {
    // Doubling a 2 x 2 picture: the halfway pixels are the truncated means,
    // the last row and column repeat themselves.
    const uint32_t corner[2][2] = {{rgb(0, 100, 10), rgb(10, 100, 30)},
                                   {rgb(20, 0, 50), rgb(31, 0, 70)}};
    ImagePtr img = make_image(IMAGE_RGB, 2, 2, [&](int r, int c) { return corner[r][c]; });
    std::vector<int32_t> scratch(16);
    ASSERT_EQ(resize_image(1, img.get(), scratch.data(), 2, 1), 1);
    ASSERT_EQ(img->width, 4u);
    EXPECT_EQ(word_at(img.get(), 0, 1), rgb(5, 100, 20));
    // (1,1) is the mean of all four corners: first channel (0 + 10 + 20 + 31) / 4 = 61 / 4,
    // truncated to 15.
    EXPECT_EQ(word_at(img.get(), 1, 1), rgb(15, 50, 40));
    // (1,0) averages down the column: (0 + 20) / 2, (100 + 0) / 2, (10 + 50) / 2.
    EXPECT_EQ(word_at(img.get(), 1, 0), rgb(10, 50, 30));
    EXPECT_EQ(word_at(img.get(), 3, 3), rgb(31, 0, 70));
}

TEST_F(LumaChroma, ResizeWithUnusableFactorsLeavesThePicture) {
    ImagePtr img = make_image(IMAGE_RGB, 8, 6, [](int r, int c) { return rgb(r, c, 1); });
    const auto before = pixels_of(img.get());
    std::vector<int32_t> scratch(48);
    // 1/9 would shrink 8 x 6 below one pixel, and 1 << 30 would ask for a size far past the 48-int
    // scratch; like the zero and negative factors, each call still returns 1 and leaves size and
    // pixels alone.
    for (auto factors : {std::pair{0, 1}, std::pair{1, 0}, std::pair{-3, 2}, std::pair{1, 9},
                         std::pair{1 << 30, 1}}) {
        EXPECT_EQ(resize_image(1, img.get(), scratch.data(), factors.first, factors.second), 1);
        EXPECT_EQ(img->width, 8u);
        EXPECT_EQ(pixels_of(img.get()), before);
    }
}

// A 12 x 12 picture: dark left half, bright right half (Y only).
ImagePtr step_picture() {
    // Y steps from 60 to 160 between columns 5 and 6; chroma is the same everywhere, so only Y has
    // an edge.
    return make_image(IMAGE_YCBCR, 12, 12,
                      [](int, int c) { return c < 6 ? rgb(60, 120, 130) : rgb(160, 120, 130); });
}

TEST_F(LumaChroma, UnsharpMaskSteepensAnEdgeAndKeepsItsBorder) {
    ImagePtr img = step_picture();
    const auto before = pixels_of(img.get());
    std::vector<int32_t> scratch = scratch_for(12, 12, 1);
    ASSERT_EQ(unsharp_mask(1, img.get(), scratch.data(), 1.5), 1);
    // The log records the kernel size and the amount times 1000: 1.5 gives 1500.
    EXPECT_STREQ(img->text, "YCBCR - UNSHARP MASK 7X7 1500\n");
    EXPECT_LT(word_at(img.get(), 5, 5) >> 16, 60u);  // darker next to the edge
    EXPECT_GT(word_at(img.get(), 5, 6) >> 16, 160u); // brighter on the other side
    // The low 16 bits, the two chroma bytes, come through sharpening unchanged.
    EXPECT_EQ(word_at(img.get(), 5, 5) & 0xFFFF, 120u << 8 | 130u);
    // A 7x7 kernel reaches three pixels out, so only rows and columns 3 to 8 are filtered; the
    // three-pixel ring must match the input exactly.
    for (int r = 0; r < 12; r++)
        for (int c = 0; c < 12; c++)
            if (r < 3 || r > 8 || c < 3 || c > 8) {
                ASSERT_EQ(word_at(img.get(), r, c), before[r * 12 + c]);
            }
}

TEST_F(LumaChroma, UnsharpMaskAmountFollowsTheMeanAndLighting) {
    const struct {
        int sensor, mean, lighting;
        const char* text;
    } cases[] = {
        {1, 47, 0, ""},
        {99, 47, 0, "YCBCR - UNSHARP MASK 7X7 1500\n"},
        {1, 63, 0, "YCBCR - UNSHARP MASK 7X7 400\n"},
        {1, 64, 1, "YCBCR - UNSHARP MASK 7X7 800\n"},
        {1, 64, 0, "YCBCR - UNSHARP MASK 7X7 1500\n"},
    };
    // With sensor 1, mean 47 skips the stage, mean 63 uses 0.4, mean 64 under lighting 1 uses 0.8
    // and mean 64 under lighting 0 keeps the 1.5 passed in; sensor 99 keeps 1.5 even at mean 47.
    for (const auto& k : cases) {
        raw_metadata()->imgr_type = k.sensor;
        raw_metadata()->imageaverage = k.mean;
        raw_metadata()->env_lighting = k.lighting;
        ImagePtr img = step_picture();
        const auto before = pixels_of(img.get());
        std::vector<int32_t> scratch = scratch_for(12, 12, 1);
        ASSERT_EQ(unsharp_mask(1, img.get(), scratch.data(), 1.5), 1);
        EXPECT_STREQ(img->text, k.text);
        // Pixels stay unchanged exactly when nothing was logged, so a skipped stage must also
        // leave the picture alone.
        EXPECT_EQ(pixels_of(img.get()) == before, k.text[0] == '\0');
    }
}

TEST_F(LumaChroma, UnsharpMaskLeavesAFlatPictureAndSurvivesAbsurdAmounts) {
    // A flat picture has nothing to sharpen at any amount, and with amounts of ±1e12 the edge
    // picture's words must still keep a zero top byte, so no channel spills past its 8 bits.
    for (double amount : {1.5, 1e12, -1e12}) {
        ImagePtr flat = make_image(IMAGE_YCBCR, 10, 10, [](int, int) { return rgb(90, 127, 127); });
        // One 12 x 12 scratch buffer serves both the 10 x 10 and the 12 x 12 picture.
        std::vector<int32_t> scratch = scratch_for(12, 12, 1);
        ASSERT_EQ(unsharp_mask(1, flat.get(), scratch.data(), amount), 1);
        for (uint32_t p : pixels_of(flat.get()))
            ASSERT_EQ(p, rgb(90, 127, 127));
        ImagePtr edge = step_picture();
        ASSERT_EQ(unsharp_mask(1, edge.get(), scratch.data(), amount), 1);
        for (uint32_t p : pixels_of(edge.get()))
            ASSERT_EQ(p >> 24, 0u);
    }
}

TEST_F(LumaChroma, TinyPicturesStayInBounds) {
    Noise noise(11);
    // Every size from 1 x 1 to 8 x 8, most smaller than the 7x7 kernel, goes through the whole
    // chain, and each stage must return 1.
    for (int w = 1; w <= 8; w++) {
        for (int h = 1; h <= 8; h++) {
            ImagePtr img =
                make_image(IMAGE_RGB, w, h, [&](int, int) { return noise.next(1 << 24); });
            std::vector<int32_t> scratch = scratch_for(w, h, 2);
            ASSERT_EQ(rgb_to_ycbcr(1, img.get()), 1);
            ASSERT_EQ(star_killer_final(1, img.get()), 1);
            ASSERT_EQ(resize_image(1, img.get(), scratch.data(), 5, 4), 1);
            ASSERT_EQ(unsharp_mask(1, img.get(), scratch.data(), 1.5), 1);
            ASSERT_EQ(ycbcr_to_rgb(img.get()), 1);
        }
    }
}

} // namespace
