// Raw files made from pictures, read back with the camera's raw decoder.
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"

#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/zarnraw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Deleter that lets unique_ptr free decoded images through image_free when a test scope ends.
struct ImageFree {
    void operator()(image_buffer* img) const { image_free(img); }
};
using Image = std::unique_ptr<image_buffer, ImageFree>;

// Uses EXPECT rather than ASSERT so the image is still returned after a decode failure and the
// test goes on to report its fields.
Image Decode(const std::vector<uint8_t>& file) {
    Image img(image_create());
    EXPECT_EQ(decode(img.get(), file.data(), file.size()), 1);
    return img;
}

std::vector<uint8_t> Synthesize(const RgbPicture& picture, int version = 6,
                                bool compressed = false) {
    RawSynthesisOptions options;
    options.version = version;
    options.compressed = compressed;
    std::vector<uint8_t> file;
    EXPECT_TRUE(SynthesizeRaw(picture, options, &file));
    return file;
}

// Yields the first integer of the value, or -1 when the key is absent; tests compare with -1 to
// mean "not in the header".
int32_t Property(const image_buffer* img, uint32_t key) {
    int32_t value[2] = {-1, -1};
    return kvpl_get(img->metadata, key, value) == 1 ? value[0] : -1;
}

RgbPicture Flat(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
    RgbPicture picture(width, height);
    for (size_t i = 0; i < picture.rgb.size(); i += 3) {
        picture.rgb[i] = r;
        picture.rgb[i + 1] = g;
        picture.rgb[i + 2] = b;
    }
    return picture;
}

// Mean linear value of one Bayer channel (0 red, 1 green, 2 blue) after
// decompression through the table the header names, black level removed.
double LinearChannelMean(const image_buffer* img, int channel) {
    // Fetches the decompression table for the sensor group, gain code and gamma code that the
    // file's header records.
    const int32_t* table = decompress_table(decompress_sensor_group(Property(img, IMGR_TYPE)),
                                            Property(img, GAINCODE), Property(img, GAMMACODE));
    double dark = 0;
    for (uint32_t r = 0; r < img->height; ++r) {
        // The black level is the mean, over all rows, of each row's last dark column. The >> 4
        // turns a 12-bit sample back into the 8-bit code that indexes the table.
        dark += table[img->dark[r * img->dark_count + img->dark_count - 1] >> 4];
    }
    dark /= img->height;
    double sum = 0;
    int count = 0;
    for (uint32_t y = 0; y < img->height; ++y) {
        for (uint32_t x = 0; x < img->width; ++x) {
            // An RGGB mosaic: (0,0) is red, (1,0) and (0,1) are green, and (1,1) is blue.
            int site = (x + y) % 2 != 0 ? 1 : (y % 2 == 0 ? 0 : 2);
            if (site == channel) {
                sum += table[img->pixels[y * img->width + x] >> 4];
                ++count;
            }
        }
    }
    return sum / count - dark;
}

double SrgbToLinear(double v) {
    v /= 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Every version from 2 to 6, plain and compressed, must decode to the same sensor data and header
// codes.
TEST(RawSynthesisTest, DecodesForEveryVersionPlainAndCompressed) {
    const RgbPicture chart = DrawSampleScene(SampleScene::ColourChart, 48, 32);
    for (int version = 2; version <= 6; ++version) {
        SCOPED_TRACE(version);
        const std::vector<uint8_t> plain_file = Synthesize(chart, version, false);
        const std::vector<uint8_t> packed_file = Synthesize(chart, version, true);
        Image plain = Decode(plain_file);
        Image packed = Decode(packed_file);
        for (const image_buffer* img : {plain.get(), packed.get()}) {
            EXPECT_EQ(img->type, IMAGE_BAYER12);
            EXPECT_EQ(img->width, 48u);
            EXPECT_EQ(img->height, 32u);
            EXPECT_EQ(img->dark_count, 2);
            EXPECT_EQ(img->fpn_count, 1);
            EXPECT_EQ(Property(img, GAMMACODE), kSynthGammaCode);
            EXPECT_EQ(Property(img, GAINCODE), kSynthGainCode);
            // Version 2 headers carry no sensor type, and only version 6 records a right
            // interpolation border.
            EXPECT_EQ(Property(img, IMGR_TYPE), version == 2 ? -1 : kSynthSensorType);
            EXPECT_EQ(Property(img, INTERPBORDERTOP), 1);
            EXPECT_EQ(Property(img, INTERPBORDERRIGHT), version == 6 ? 1 : -1);
        }
        EXPECT_EQ(Property(plain.get(), COMPRESSIONPERCENTAGE), 0);
        EXPECT_GT(Property(packed.get(), COMPRESSIONPERCENTAGE), 0);
        // The same sensor reading either way, dark columns and FPN row included.
        EXPECT_TRUE(std::equal(plain->pixels, plain->pixels + 48 * 32, packed->pixels));
        EXPECT_TRUE(std::equal(plain->dark, plain->dark + 2 * 32, packed->dark));
        EXPECT_TRUE(std::equal(plain->fpn, plain->fpn + 50, packed->fpn));
    }
}

TEST(RawSynthesisTest, DecompressedSamplesFollowTheSceneLight) {
    // Two neutral greys four times apart in linear light: after the table
    // the samples must be four times apart too, and keep one colour balance.
    Image dim = Decode(Synthesize(Flat(32, 32, 118, 118, 118)));
    Image bright = Decode(Synthesize(Flat(32, 32, 224, 224, 224)));
    // 224 and 118 decode to about 0.745 and 0.181 in linear sRGB, a ratio near 4.1. The 6%
    // tolerance allows about ±0.25.
    const double expected = SrgbToLinear(224) / SrgbToLinear(118);
    for (int channel = 0; channel < 3; ++channel) {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(LinearChannelMean(bright.get(), channel) /
                        LinearChannelMean(dim.get(), channel),
                    expected, 0.06 * expected);
    }
    // The red-to-green ratio must match within 4% at both brightnesses, so companding and the
    // table preserve each channel's scale.
    const double dim_balance = LinearChannelMean(dim.get(), 0) / LinearChannelMean(dim.get(), 1);
    const double bright_balance =
        LinearChannelMean(bright.get(), 0) / LinearChannelMean(bright.get(), 1);
    EXPECT_NEAR(dim_balance, bright_balance, 0.04 * bright_balance);
    // Dark columns sit at the black level, a few codes above 0.
    for (int i = 0; i < 2 * 32; ++i) {
        // 16..96 corresponds to codes 1..6 after the >> 4.
        EXPECT_GE(dim->dark[i], 16);
        EXPECT_LE(dim->dark[i], 6 * 16);
    }
}

TEST(RawSynthesisTest, UsesCameraSizeCodesAndScalesLargePicturesDown) {
    const struct {
        uint32_t width, height;
        uint8_t size_code;
        uint32_t decoded_width, decoded_height;
    } cases[] = {
        {640, 482, 1, 640, 482},     {320, 242, 2, 320, 242},
        {100, 60, 255, 100, 60},     {2572, 1000, 255, 1286, 500}, // wider than the sensor
        {500, 4112, 255, 125, 1028},                               // taller than the sensor
    };
    // Only the camera's two sizes get size codes 1 and 2; any other size writes 255. Large
    // pictures keep their proportions: 2572 x 1000 halves to 1286 x 500 and 500 x 4112 quarters to
    // 125 x 1028.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<uint8_t> file = Synthesize(Flat(c.width, c.height, 90, 140, 200));
        EXPECT_EQ(file[0], c.size_code);
        Image img = Decode(file);
        EXPECT_EQ(img->width, c.decoded_width);
        EXPECT_EQ(img->height, c.decoded_height);
    }
}

TEST(RawSynthesisTest, RefusesEmptyPicturesAndUnknownVersions) {
    std::vector<uint8_t> file;
    // The first input has zero size. The second has one byte fewer than width * height * 3.
    // Versions 1 and 7 lie outside 2..6.
    EXPECT_FALSE(SynthesizeRaw(RgbPicture(), RawSynthesisOptions(), &file));
    RgbPicture broken(4, 4);
    broken.rgb.pop_back();
    EXPECT_FALSE(SynthesizeRaw(broken, RawSynthesisOptions(), &file));
    for (int version : {1, 7}) {
        RawSynthesisOptions options;
        options.version = version;
        EXPECT_FALSE(SynthesizeRaw(Flat(4, 4, 1, 2, 3), options, &file));
    }
    // file starts empty, so this shows that no refused call left bytes in it.
    EXPECT_TRUE(file.empty());
}

} // namespace
