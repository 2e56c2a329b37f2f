// Whole runs of the pipeline on synthetic raw pictures: colours must come
// out as they went in.
#include "stage_fixture.h"

#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"

#include <cstring>

namespace {

struct Rgb {
    int r, g, b;
};

// A 12-bit Bayer picture as the raw decoder leaves it (8-bit sensor codes
// shifted left by 4) with the header values a daylight exposure carries.
ImagePtr bayer_picture(int w, int h, const std::function<Rgb(int, int)>& scene) {
    ImagePtr img = make_image(IMAGE_BAYER12, w, h, [&](int r, int c) {
        const Rgb v = scene(r, c);
        return uint32_t(bayer_of(r, c, v.r, v.g, v.b) << 4);
    });
    const struct {
        uint32_t key;
        int32_t value;
    } header[] = {{IMGR_TYPE, 1},        {FRAMERATE, 15},         {GAINCODE, 0},
                  {GAMMACODE, 4},        {IMAGEAVERAGE, 100},     {TINT, 0},
                  {SATURATIONCOUNT, 0},  {TOPBINCOUNT, 0},        {HW_VERSION, 2},
                  {HW_SERNUM, 7},        {HW_FIRMWAREVER, 0x105}, {ENV_LIGHTING, 0},
                  {INTERPBORDERTOP, 2},  {INTERPBORDERBOT, 2},    {INTERPBORDERLEFT, 4},
                  {INTERPBORDERRIGHT, 4}};
    for (const auto& e : header)
        EXPECT_EQ(kvpl_add(img->metadata, e.key, KVPL_KIND_SIGNED, e.value, 0), 1);
    return img;
}

Rgb pixel(const image_buffer* img, int r, int c) {
    const uint32_t p = word_at(img, r, c);
    return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}

int run_pipeline(image_buffer* img, processing_params* params) {
    std::vector<int32_t> plane(scratch_plane_ints(img->width, img->height, params));
    std::vector<int32_t> line(scratch_line_ints(img->width, img->height, params));
    return process_raw_image(img, params, plane.data(), line.data());
}

TEST(PipelineColour, GreyRampStaysGreyAndRedPatchStaysRed) {
    const int w = 96, h = 72;
    // A grey ramp from left to right with a red patch in the middle.
    auto scene = [](int r, int c) {
        if (r >= 24 && r < 48 && c >= 36 && c < 60)
            return Rgb{200, 60, 50};
        const int v = 40 + c * 2;
        return Rgb{v, v, v};
    };
    ImagePtr img = bayer_picture(w, h, scene);
    processing_params params;
    init_processing_params(&params);
    ASSERT_EQ(run_pipeline(img.get(), &params), 1);
    ASSERT_EQ(img->type, IMAGE_RGB);
    ASSERT_EQ(img->width, uint32_t(w - 8));
    ASSERT_EQ(img->height, uint32_t(h - 4));
    for (int r = 4; r < int(img->height) - 4; r += 3) {
        for (int c = 4; c < int(img->width) - 4; c += 3) {
            // Back to the raw picture's coordinates, with room for the filters.
            const int raw_r = r + 2, raw_c = c + 4;
            const bool in_patch = raw_r >= 27 && raw_r < 45 && raw_c >= 39 && raw_c < 57;
            const bool clear_of_patch = raw_r < 18 || raw_r >= 54 || raw_c < 30 || raw_c >= 66;
            const Rgb p = pixel(img.get(), r, c);
            if (clear_of_patch) {
                ASSERT_NEAR(p.r, p.g, 12) << r << "," << c;
                ASSERT_NEAR(p.b, p.g, 12) << r << "," << c;
            } else if (in_patch) {
                ASSERT_GT(p.r, p.g + 60) << r << "," << c;
                ASSERT_GT(p.r, p.b + 60) << r << "," << c;
            }
        }
    }
    // Brighter to the right, as the ramp was.
    EXPECT_LT(pixel(img.get(), 10, 10).g + 40, pixel(img.get(), 10, int(img->width) - 10).g);
}

TEST(PipelineColour, HdrPathDeliversAColourPicture) {
    ImagePtr img = bayer_picture(40, 30, [](int, int c) {
        return c < 20 ? Rgb{30, 30, 30} : Rgb{90, 20, 20};
    });
    processing_params params;
    init_processing_params(&params);
    params.hdr = 1;
    ASSERT_EQ(run_pipeline(img.get(), &params), 1);
    EXPECT_EQ(img->type, IMAGE_RGB);
    EXPECT_EQ(img->width, 40u); // the HDR path neither crops nor sharpens
    const Rgb grey = pixel(img.get(), 15, 8), red = pixel(img.get(), 15, 32);
    EXPECT_NEAR(grey.r, grey.g, 6);
    EXPECT_NEAR(grey.b, grey.g, 6);
    EXPECT_GT(red.r, red.g + 20);
    EXPECT_NE(std::strstr(img->text, "RGB HDR - INTERPOLATE ED\n"), nullptr);
}

// A camera-sized raw file, arithmetic-coded, decoded and processed as a
// download does: a mostly grey scene with a red and a blue patch.
TEST(PipelineColour, DecodedRawFileComesOutWithItsColours) {
    const uint32_t w = 642, h = 482;
    std::vector<uint8_t> codes(w * h);
    auto patch_of = [](uint32_t r, uint32_t c) {
        if (r >= 180 && r < 300 && c >= 120 && c < 260)
            return 1; // red
        if (r >= 180 && r < 300 && c >= 380 && c < 520)
            return 2; // blue
        return 0;
    };
    for (uint32_t r = 0; r < h; r++) {
        for (uint32_t c = 0; c < w; c++) {
            const int colour = (r & 1) + (c & 1); // 0 R, 1 G, 2 B
            const Rgb v = patch_of(r, c) == 1   ? Rgb{190, 50, 40}
                          : patch_of(r, c) == 2 ? Rgb{40, 60, 180}
                                                : Rgb{110, 110, 110};
            codes[r * w + c] = uint8_t(colour == 0 ? v.r : colour == 1 ? v.g : v.b);
        }
    }
    raw_picture picture = sensor_raw_picture(w, h, codes.data(), 110);
    picture.size_code = 1;
    picture.frame_rate_divider = 1;
    picture.border_top = picture.border_bottom = 1;
    picture.border_left = picture.border_right = 1;
    const std::vector<uint8_t> file = raw_file_of(picture);

    ImagePtr img(image_create());
    img->text = static_cast<char*>(std::calloc(PROCESSING_LOG_CAPACITY, 1));
    ASSERT_EQ(decode(img.get(), file.data(), file.size()), 1);
    processing_params params;
    init_processing_params(&params);
    ASSERT_EQ(run_pipeline(img.get(), &params), 1);
    ASSERT_EQ(img->type, IMAGE_RGB);
    ASSERT_EQ(img->width, w - 2);
    const Rgb grey = pixel(img.get(), 60, 60), red = pixel(img.get(), 239, 189),
              blue = pixel(img.get(), 239, 449);
    EXPECT_NEAR(grey.r, grey.g, 10);
    EXPECT_NEAR(grey.b, grey.g, 10);
    EXPECT_GT(red.r, red.g + 80);
    EXPECT_GT(red.r, red.b + 80);
    EXPECT_GT(blue.b, blue.r + 80);
    EXPECT_GT(blue.b, blue.g + 60);
}

} // namespace
