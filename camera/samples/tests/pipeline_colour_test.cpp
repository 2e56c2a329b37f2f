// A synthesised chart through the whole processing pipeline with its
// default parameters: neutral patches come out neutral, coloured patches
// keep their dominant colour.
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"

#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/zarnraw.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
};

// Mean colour of the middle half of a chart patch in the processed picture,
// which lost `left` columns and `top` rows to the border crop.
Rgb PatchMean(const image_buffer* img, const PatchRect& patch, uint32_t left, uint32_t top) {
    const uint32_t qw = (patch.x1 - patch.x0) / 4;
    const uint32_t qh = (patch.y1 - patch.y0) / 4;
    long sum[3] = {0, 0, 0};
    long count = 0;
    for (uint32_t y = patch.y0 + qh; y < patch.y1 - qh; ++y) {
        for (uint32_t x = patch.x0 + qw; x < patch.x1 - qw; ++x) {
            uint32_t word = img->pixels[(y - top) * img->width + (x - left)];
            sum[0] += (word >> 16) & 0xFF;
            sum[1] += (word >> 8) & 0xFF;
            sum[2] += word & 0xFF;
            ++count;
        }
    }
    return {int(sum[0] / count), int(sum[1] / count), int(sum[2] / count)};
}

TEST(PipelineColourTest, GreyStaysGreyAndColoursKeepTheirHue) {
    const uint32_t width = 320;
    const uint32_t height = 242;
    RawSynthesisOptions options;
    options.compressed = true;
    std::vector<uint8_t> file;
    ASSERT_TRUE(
        SynthesizeRaw(DrawSampleScene(SampleScene::ColourChart, width, height), options, &file));
    image_buffer* img = image_create();
    ASSERT_EQ(decode(img, file.data(), file.size()), 1);
    processing_params params;
    init_processing_params(&params);
    std::vector<int32_t> plane(scratch_plane_ints(img->width, img->height, &params));
    std::vector<int32_t> line(scratch_line_ints(img->width, img->height, &params));
    ASSERT_EQ(process_raw_image(img, &params, plane.data(), line.data()), 1);
    ASSERT_EQ(img->type, IMAGE_RGB);
    // Version 6 files crop one pixel on every side.
    ASSERT_EQ(img->width, width - 2);
    ASSERT_EQ(img->height, height - 2);

    // The grey row: every patch neutral within a few levels.
    for (int column = 0; column < kChartColumns; ++column) {
        SCOPED_TRACE(column);
        Rgb grey = PatchMean(img, ChartPatch(width, height, 3, column), 1, 1);
        EXPECT_LE(std::max({grey.r, grey.g, grey.b}) - std::min({grey.r, grey.g, grey.b}), 10)
            << grey.r << " " << grey.g << " " << grey.b;
    }
    // The primaries of row 2: blue (column 0), green (1) and red (2).
    Rgb blue = PatchMean(img, ChartPatch(width, height, 2, 0), 1, 1);
    Rgb green = PatchMean(img, ChartPatch(width, height, 2, 1), 1, 1);
    Rgb red = PatchMean(img, ChartPatch(width, height, 2, 2), 1, 1);
    EXPECT_GT(red.r, std::max(red.g, red.b) + 60) << red.r << " " << red.g << " " << red.b;
    EXPECT_GT(green.g, std::max(green.r, green.b) + 30)
        << green.r << " " << green.g << " " << green.b;
    EXPECT_GT(blue.b, std::max(blue.r, blue.g) + 40) << blue.r << " " << blue.g << " " << blue.b;
    image_free(img);
}

} // namespace
