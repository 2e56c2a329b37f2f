/*
 * Runs process_raw_image, the whole raw pipeline, on synthetic 12-bit Bayer pictures that carry
 * header values in their metadata, then checks the result code, the error records, the picture and
 * the text log. The Driver fixture clears the error list and resets the parameters before each
 * test. Its run method sizes and zeroes the plane and line scratch buffers from the picture and
 * the parameters before each call. crop_borders is also driven directly through the cached raw
 * metadata.
 */
#include "libzarnerror/zarnerror.h"
#include "libzarnprocess/stages.h"
#include "test_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

struct Header {
    uint32_t key;
    int32_t value;
};

// Header values as the raw decoder adds them for an outdoor picture.
const Header OUTDOOR[] = {
    {IMGR_TYPE, 1},     {GAMMACODE, 8},     {FRAMERATE, 15},         {TINT, 0},
    {GAINCODE, 0},      {IMAGEAVERAGE, 70}, {SATURATIONCOUNT, 3},    {TOPBINCOUNT, 9},
    {HW_VERSION, 0x21}, {HW_SERNUM, 0xab},  {HW_FIRMWAREVER, 0x105}, {ENV_LIGHTING, 0},
};

// Adds every OUTDOOR entry except the one whose key equals leave_out, so a test can remove a
// single header value.
void add_header(image_buffer* image, uint32_t leave_out = 0) {
    for (const Header& h : OUTDOOR) {
        if (h.key != leave_out) {
            kvpl_add(image->metadata, h.key, KVPL_KIND_SIGNED, h.value, 0);
        }
    }
}

// A scene of coloured patches in the camera's 12-bit codes.
ImagePtr scene(int width, int height, bool with_text = true) {
    ImagePtr image = make_bayer(
        width, height,
        [](int r, int c) {
            // Patches are diagonal bands of 8x8 blocks, colour is the position in the 2x2 cell,
            // and the last term adds texture. Taking the sum modulo 256 and multiplying by 16
            // keeps codes within 0..4080. At (9, 2): patch 1, colour 2, texture 69 % 11 = 3,
            // giving 16·(40 + 50 + 26 + 3) = 1904.
            int patch = (r / 8 + c / 8) % 4;
            int colour = (r % 2) * 2 + c % 2;
            return 16 * ((40 + 50 * patch + 13 * colour + (r * 7 + c * 3) % 11) % 256);
        },
        with_text);
    add_header(image.get());
    return image;
}

class Driver : public testing::Test {
  protected:
    void SetUp() override {
        error_list_reset();
        init_processing_params(&params);
    }
    int run(image_buffer* image) {
        // Scratch sizes depend on the parameters, so they are taken again on every run; the HDR
        // test reads the plane size back.
        plane.assign(scratch_plane_ints(image->width, image->height, &params), 0);
        line.assign(scratch_line_ints(image->width, image->height, &params), 0);
        return process_raw_image(image, &params, plane.data(), line.data());
    }
    // Records must match in count and order, each with the "zarnprocess" tag and the "main"
    // operation.
    void expect_records(std::initializer_list<const char*> messages) {
        ASSERT_EQ(error_count(), static_cast<int>(messages.size()));
        int i = 0;
        for (const char* message : messages) {
            EXPECT_STREQ(error_at(i).tag, "zarnprocess");
            EXPECT_STREQ(error_at(i).operation, "main");
            EXPECT_STREQ(error_at(i).message, message);
            ++i;
        }
    }
    // Refilled by init_processing_params in SetUp; tests then change single fields before calling
    // run.
    processing_params params{};
    std::vector<int32_t> plane;
    std::vector<int32_t> line;
};

TEST_F(Driver, RefusesAnythingButTwelveBitBayer) {
    for (int32_t type : {IMAGE_BAYER8, IMAGE_YCBCR, IMAGE_RGB}) {
        // Cleared on each pass so that only this type's single record is counted.
        error_list_reset();
        ImagePtr image = scene(32, 32);
        image->type = type;
        std::vector<uint32_t> before(image->pixels, image->pixels + 32 * 32);
        // A wrong type fails before anything is touched: type, samples and log stay as they were.
        EXPECT_EQ(run(image.get()), 0);
        expect_records({"12-bit Bayer data required"});
        EXPECT_EQ(image->type, type);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), image->pixels));
        EXPECT_EQ(log_of(image.get()), "");
    }
}

TEST_F(Driver, RefusesNullArguments) {
    ImagePtr image = scene(32, 32);
    std::vector<int32_t> scratch(32 * 32);
    EXPECT_EQ(process_raw_image(nullptr, &params, scratch.data(), scratch.data()), 0);
    EXPECT_EQ(process_raw_image(image.get(), nullptr, scratch.data(), scratch.data()), 0);
    EXPECT_EQ(process_raw_image(image.get(), &params, nullptr, scratch.data()), 0);
    EXPECT_EQ(process_raw_image(image.get(), &params, scratch.data(), nullptr), 0);
    // Each null argument is refused on its own, one record per call.
    expect_records({"Null pointer", "Null pointer", "Null pointer", "Null pointer"});
}

// With only GAMMACODE present, the lighting and sensor defaults are recorded before the load
// fails, and the picture and log stay unchanged.
TEST_F(Driver, MissingHeaderValueFailsAfterTheDefaults) {
    ImagePtr image = make_flat(32, 32, 800);
    kvpl_add(image->metadata, GAMMACODE, KVPL_KIND_SIGNED, 8, 0);
    EXPECT_EQ(run(image.get()), 0);
    expect_records({"Using default lighting setting", "Using default sensor setting",
                    "Couldn't load parmcache"});
    EXPECT_EQ(at(image.get(), 5, 5), 800);
    EXPECT_EQ(log_of(image.get()), "");
}

// A missing ENV_LIGHTING alone is not fatal: the default 0 is cached and logged.
TEST_F(Driver, MissingLightingAndSensorUseDefaults) {
    ImagePtr image = make_flat(32, 32, 800);
    add_header(image.get(), ENV_LIGHTING);
    EXPECT_EQ(run(image.get()), 1);
    expect_records({"Using default lighting setting"});
    EXPECT_EQ(raw_metadata()->env_lighting, 0);
    EXPECT_NE(log_of(image.get()).find("LIGHTING CONDITIONS 0\n"), std::string::npos);
}

TEST_F(Driver, LogStartsWithTheHeaderLines) {
    ImagePtr image = scene(40, 32);
    // Gives the picture 3 dark samples per row, zeroed for all 32 rows, which the log reports as
    // DARK 3.
    image_alloc(image.get(), 40, 32, 3, 0);
    std::fill(image->dark, image->dark + 3 * 32, 0);
    run(image.get());
    // Gain code 0 is shown as 1x; firmware, hardware and serial appear in hexadecimal: 0x105 as
    // 105, 0x21 as 21, 0xab as ab.
    const char* expected = "libzarnprocess 1.5.0\n"
                           "RAW IMAGE SIZE 40x32  DARK 3\n"
                           "GAMMA 8  FPS 15  GAIN 1x  TINT 0\n"
                           "MEAN 70  SAT_COUNT 3  TOP BIN COUNT 9\n"
                           "FIRMWARE 105  HARDWARE 21  SERIAL NUM ab\n"
                           "LIGHTING CONDITIONS 0\n"
                           "SENSOR TYPE 1\n";
    EXPECT_EQ(log_of(image.get()).substr(0, std::strlen(expected)), expected);
}

// True when the lines appear in the text in this order.
bool in_order(const std::string& text, std::initializer_list<const char*> lines) {
    size_t at = 0;
    for (const char* line : lines) {
        // Each search starts where the previous line was found, so the lines must appear in the
        // listed order; one missing line gives false.
        at = text.find(line, at);
        if (at == std::string::npos) {
            return false;
        }
    }
    return true;
}

TEST_F(Driver, RunsTheRemapStagesInOrderAndWritesResults) {
    ImagePtr image = scene(64, 48);
    EXPECT_EQ(run(image.get()), 1);
    std::string text = log_of(image.get());
    // Lines such as "REMAP - WB GW  R " match only their fixed start, because the gains after it
    // vary with the scene.
    EXPECT_TRUE(in_order(text, {"SENSOR TYPE 1\n", "REMAP - DECOMPRESS FACTOR 8.44\n",
                                "REMAP - DARK CURRENT 0  FINAL 0\n", "REMAP - CROSSTALK 6.25\n",
                                "REMAP - WB GW  R ", "REMAP - WB FINAL R ", "REMAP BP ",
                                "REMAP - BLUE SKY FILTER\n"}))
        << text;
    // A successful run writes its results back into the parameters.
    EXPECT_GT(params.exposure, 0.0);
    EXPECT_GT(params.white_point, params.black_point);
    EXPECT_GE(params.final_gains[WB_R], 1.0);
}

// A manual gamma of 308 nines makes the remap line longer than a log line
// may be: it is left out, and nothing is read beyond the line.
TEST_F(Driver, OverlongLogLineIsLeftOut) {
    params.gamma_manual = 1;
    params.gamma_value = 9.99e307;
    ImagePtr image = scene(64, 48);
    // The run still succeeds: only that one line is missing from the log.
    EXPECT_EQ(run(image.get()), 1);
    std::string text = log_of(image.get());
    EXPECT_EQ(text.find("REMAP BP "), std::string::npos) << text;
    EXPECT_TRUE(in_order(text, {"SENSOR TYPE 1\n", "REMAP - BLUE SKY FILTER\n"})) << text;
}

TEST_F(Driver, UnusableInterpolationNamesTheParameter) {
    const struct {
        int interpolation, hdr;
        const char* record;
    } cases[] = {
        {3, 0, "processing.rgb.interpolation must be 0, 1 or 2"},
        {-1, 1, "processing.rgb.interpolation must be 0, 1 or 2"},
        {2, 1, "processing.rgb.interpolation 2 (bilinear) does not work with processing.hdr"},
    };
    for (const auto& c : cases) {
        // Fresh errors and defaults per case, so only this case's record is counted; -1 is
        // reported as out of range even with hdr set.
        error_list_reset();
        init_processing_params(&params);
        params.interpolation = c.interpolation;
        params.hdr = c.hdr;
        ImagePtr image = scene(32, 32);
        EXPECT_EQ(run(image.get()), 0);
        expect_records({c.record});
    }
}

TEST_F(Driver, InterpolationZeroEndsWithTheBayerPicture) {
    params.interpolation = 0;
    ImagePtr image = scene(48, 40);
    // Although the header asks for a top border of 2, the size stays 48x40 and the samples stay
    // within 12 bits.
    kvpl_add(image->metadata, INTERPBORDERTOP, KVPL_KIND_SIGNED, 2, 0);
    EXPECT_EQ(run(image.get()), 1);
    EXPECT_EQ(image->type, IMAGE_BAYER12);
    EXPECT_EQ(image->width, 48u);
    EXPECT_EQ(image->height, 40u);
    for (int i = 0; i < 48 * 40; ++i) {
        ASSERT_LE(image->pixels[i], 4095u);
    }
    EXPECT_NE(log_of(image.get()).find("REMAP - BLUE SKY FILTER\n"), std::string::npos);
}

TEST_F(Driver, HdrPathSkipsTheToneRemap) {
    params.hdr = 1;
    ImagePtr image = scene(48, 40);
    run(image.get());
    // The HDR path asks for three plane values per pixel.
    EXPECT_EQ(plane.size(), 3u * 48 * 40);
    std::string text = log_of(image.get());
    EXPECT_NE(text.find("REMAP - WB FINAL"), std::string::npos);
    EXPECT_EQ(text.find("REMAP BP"), std::string::npos);
    // White balance still ran, but an exposure left at 0 shows that the tone remap did not.
    EXPECT_EQ(params.exposure, 0.0);
}

TEST_F(Driver, PictureWithoutTextIsProcessedTheSame) {
    ImagePtr logged = scene(48, 40);
    ImagePtr silent = scene(48, 40, false);
    EXPECT_EQ(run(logged.get()), 1);
    EXPECT_EQ(run(silent.get()), 1);
    // Without a text buffer, the run must skip only the logging: size and samples match the logged
    // run byte for byte.
    EXPECT_EQ(silent->text, nullptr);
    ASSERT_EQ(silent->width, logged->width);
    ASSERT_EQ(silent->height, logged->height);
    EXPECT_EQ(std::memcmp(silent->pixels, logged->pixels,
                          sizeof(uint32_t) * silent->width * silent->height),
              0);
}

TEST_F(Driver, BorderCropKeepsTheInnerRectangle) {
    ImagePtr image = make_bayer(
        644, 484, [](int r, int c) { return r * 1000 + c; }, false);
    raw_metadata_cache& cache = *raw_metadata();
    cache.interpbordertop = 2;
    cache.interpborderbot = 2;
    cache.interpborderleft = 4;
    cache.interpborderright = 4;
    std::vector<int32_t> scratch(644 * 484);
    crop_borders(image.get(), scratch.data());
    // 644 − 4 − 4 = 636 and 484 − 2 − 2 = 480. The new (0, 0) is the old (2, 4) = 2004, and the
    // new (479, 635) is the old (481, 639).
    EXPECT_EQ(image->width, 636u);
    EXPECT_EQ(image->height, 480u);
    EXPECT_EQ(at(image.get(), 0, 0), 2 * 1000 + 4);
    EXPECT_EQ(at(image.get(), 479, 635), 481 * 1000 + 639);
}

TEST_F(Driver, BorderCropIgnoresBordersThatLeaveNothing) {
    raw_metadata_cache& cache = *raw_metadata();
    // Cases: a negative top border; 4 + 4 rows covering all 8; 3 + 3 columns covering all 6; and
    // sums that overflow int. Each must leave the 6x8 picture as it was.
    for (auto [top, left] : {std::pair{-1, 0}, {4, 0}, {0, 3}, {2147483647, 2147483647}}) {
        ImagePtr image = make_flat(6, 8, 1);
        // Resetting the cache stops borders from the previous case from carrying over.
        cache = raw_metadata_cache{};
        cache.interpbordertop = top;
        cache.interpborderbot = top < 0 ? 0 : 4;
        cache.interpborderleft = left;
        cache.interpborderright = 3;
        std::vector<int32_t> scratch(48);
        crop_borders(image.get(), scratch.data());
        EXPECT_EQ(image->width, 6u);
        EXPECT_EQ(image->height, 8u);
    }
}

} // namespace
