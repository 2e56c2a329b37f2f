// Raw files: the parser on hand-made headers, the writer, and round trips
// (samples -> writer -> decode) for every header version.
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include "libzarnerror/zarnerror.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace {

// Lets unique_ptr release an image_buffer through image_free, so each test's decoded image is
// freed when its image_ptr leaves scope, including when an ASSERT returns from the test early.
struct image_deleter {
    void operator()(image_buffer* img) const { image_free(img); }
};
using image_ptr = std::unique_ptr<image_buffer, image_deleter>;
using properties = std::vector<std::pair<uint32_t, int32_t>>;

// Copies the metadata entries into (key, value) pairs in list order, so a whole list, order
// included, can be compared with one EXPECT_EQ; on the way it checks that every entry is signed
// and has a zero second value.
properties metadata_of(const image_buffer* img) {
    properties list;
    for (uint32_t i = 0; i < img->metadata->count; ++i) {
        const kvpl_entry& entry = img->metadata->entries[i];
        EXPECT_EQ(entry.kind, KVPL_KIND_SIGNED);
        EXPECT_EQ(entry.value2, 0);
        list.emplace_back(entry.key, entry.value);
    }
    return list;
}

int32_t property(const image_buffer* img, uint32_t key) {
    // Both slots start at -1, so a missing key fails the EXPECT and still returns a defined value
    // rather than garbage.
    int32_t value[2] = {-1, -1};
    EXPECT_EQ(kvpl_get(img->metadata, key, value), 1) << key;
    return value[0];
}

// Decodes and expects success.
image_ptr decoded(const std::vector<uint8_t>& file) {
    image_ptr img(image_create());
    // The failure message is the last recorded error's message; the error_count() guard keeps
    // error_at from being called on an empty list.
    EXPECT_EQ(decode(img.get(), file.data(), file.size()), 1)
        << (error_count() > 0 ? error_at(error_count() - 1).message : "");
    return img;
}

// Decodes and expects the one recorded failure.
image_ptr refused(const std::vector<uint8_t>& file, const char* message) {
    // Clearing the list first makes error_count() count only this decode's errors, so "exactly
    // one" and the index 0 below both refer to this call.
    error_list_reset();
    image_ptr img(image_create());
    EXPECT_EQ(decode(img.get(), file.data(), file.size()), 0) << message;
    EXPECT_EQ(error_count(), 1) << message;
    // A failed EXPECT_EQ does not stop the test, so this guard keeps error_at(0) from being read
    // when nothing was recorded.
    if (error_count() > 0) {
        EXPECT_STREQ(error_at(0).tag, "zarnraw");
        EXPECT_STREQ(error_at(0).operation, "decode");
        EXPECT_STREQ(error_at(0).message, message);
    }
    return img;
}

std::vector<uint8_t> written(const raw_picture& picture) {
    std::vector<uint8_t> file;
    // As in decoded, the message streamed on failure is the writer's last recorded error, if there
    // is one.
    EXPECT_EQ(write_raw_file(picture, file), 1)
        << (error_count() > 0 ? error_at(error_count() - 1).message : "");
    return file;
}

// A plain version-3 header of a small picture, for hand-made cases.
std::vector<uint8_t> plain_v3_file(uint32_t width, uint32_t height, uint8_t fill) {
    // The 40-byte header is followed by one fill byte per sample, and then the header is zeroed.
    // Byte 0 is the size code (255 here; 3 is refused below), byte 2 is the version, bytes 12 and
    // 14 are the low bytes of height and width (so both must stay below 256), and byte 16 is the
    // pixel offset.
    std::vector<uint8_t> file(40 + width * height, fill);
    std::fill(file.begin(), file.begin() + 40, 0);
    file[0] = 255;
    file[2] = 3;
    file[12] = uint8_t(height);
    file[14] = uint8_t(width);
    file[16] = 40;
    return file;
}

// Version 2 has a 256-byte header: 642 stored columns hold 640 picture columns plus 2 dark ones,
// and the FPN row of 642 samples follows the pixels, hence the size 256 + 642*482 + 642.
TEST(Decode, VersionTwoWithDarkColumnsAndFpnRow) {
    const auto pixels = random_samples(640 * 482, 1);
    const auto dark = random_samples(2 * 482, 2);
    const auto fpn = random_samples(642, 3);
    raw_picture picture;
    picture.version = 2;
    picture.size_code = 1;
    picture.width = 642;
    picture.height = 482;
    picture.dark_columns = 2;
    picture.compressed = false;
    picture.pixels = pixels.data();
    picture.dark = dark.data();
    picture.fpn = fpn.data();
    picture.exposure_record = 3;
    picture.gamma_code = 17;
    picture.gain_code = 5;
    picture.tint = 300;
    picture.image_average = 99;
    picture.top_bin_count = 12;
    picture.saturation_count = 0x1234;
    picture.frame_rate_divider = 3;
    const auto file = written(picture);
    ASSERT_EQ(file.size(), 256u + 642 * 482 + 642);
    // In these files byte 3 holds flags: here 0x02 for the two dark columns and 0x01 for the FPN
    // row; elsewhere 0x10 marks compressed data.
    EXPECT_EQ(file[3], 0x03);
    EXPECT_TRUE(std::equal(fpn.begin(), fpn.end(), file.begin() + 256 + 642 * 482));
    // The exposure record sits at 4 + 9 * record number: record 3 gives 31. Byte 1 holds that
    // number, and gain and gamma share byte 3 of the record, 5 << 5 | 17 = 177.
    const size_t record = 4 + 9 * 3;
    EXPECT_EQ(file[1], 3);
    EXPECT_EQ(file[record + 3], 5 << 5 | 17);
    EXPECT_EQ(file[record + 6], 0x12) << "saturation count is big-endian";

    const auto img = decoded(file);
    EXPECT_EQ(img->type, IMAGE_BAYER12);
    EXPECT_EQ(img->width, 640u);
    EXPECT_EQ(img->height, 482u);
    EXPECT_EQ(img->dark_count, 2);
    EXPECT_EQ(img->fpn_count, 1);
    for (size_t i = 0; i < fpn.size(); ++i) {
        // Every 8-bit sample is scaled to 12 bits by multiplying by 16.
        ASSERT_EQ(img->fpn[i], fpn[i] * 16) << i;
    }
    // The frame rate is 488.28125 / (3 + 1) = 122.07, truncated to 122. Version 2 reports fixed
    // firmware 4096, hardware 2 and serial 0, and has no IMGR_TYPE.
    EXPECT_EQ(metadata_of(img.get()), (properties{{INTERPBORDERTOP, 1},
                                                  {NUMDROPPEDBITS, 0},
                                                  {HW_FIRMWAREVER, 4096},
                                                  {HW_VERSION, 2},
                                                  {HW_SERNUM, 0},
                                                  {GAMMACODE, 17},
                                                  {TINT, 300},
                                                  {IMAGEAVERAGE, 99},
                                                  {GAINCODE, 5},
                                                  {FRAMERATE, 122},
                                                  {SATURATIONCOUNT, 0x1234},
                                                  {TOPBINCOUNT, 12},
                                                  {COMPRESSIONPERCENTAGE, 0},
                                                  {NUMDARKCOLS, 2},
                                                  {NUMFPNROWS, 1}}));
}

TEST(Decode, VersionFiveReadsFpnRowBeforeThePixels) {
    // The 20 inserted bytes move the pixels to offset 60, matching byte 16. The FPN row is the 10
    // bytes just before that offset (50-59, set to 3), so the filler of 9s at 40-49 must not show
    // up in it.
    auto file = plain_v3_file(10, 4, 7);
    file[2] = 5;
    file[3] = 0x01;
    file[16] = 60;
    file.insert(file.begin() + 40, 20, 9); // 10 filler bytes, then the FPN row
    std::fill(file.begin() + 50, file.begin() + 60, 3);
    const auto img = decoded(file);
    ASSERT_EQ(img->fpn_count, 1);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(img->fpn[i], 3 * 16);
    }
    // The first pixel is the original fill 7, which shows the pixels are read from offset 60 and
    // not from 40.
    EXPECT_EQ(img->pixels[0], 7u * 16);
}

TEST(Decode, SamplesScaleToTwelveBits) {
    auto file = plain_v3_file(4, 2, 0);
    file[40] = 255;
    file[41] = 1;
    const auto img = decoded(file);
    // 255 * 16 = 4080 and 1 * 16 = 16: the 12-bit value is always a multiple of 16.
    EXPECT_EQ(img->pixels[0], 4080u);
    EXPECT_EQ(img->pixels[1], 16u);
    EXPECT_EQ(img->pixels[2], 0u);
}

TEST(Decode, OversizedHeaderSizeIsClamped) {
    raw_picture picture;
    const auto pixels = smooth_picture(1288, 1028, 4);
    picture.width = 1288;
    picture.height = 1028;
    picture.compressed = false;
    picture.pixels = pixels.data();
    auto file = written(picture);
    // Bytes 12-15 hold height and width little-endian. At 2000 x 2000 they exceed the largest
    // size, and decode clamps them to 1288 x 1028 instead of reading past the pixel data.
    file[12] = 2000 & 0xFF;
    file[13] = 2000 >> 8;
    file[14] = 2000 & 0xFF;
    file[15] = 2000 >> 8;
    const auto img = decoded(file);
    EXPECT_EQ(img->width, 1288u);
    EXPECT_EQ(img->height, 1028u);
}

TEST(Decode, FrameRates) {
    struct frame_rate_case {
        int version;
        uint8_t divider;
        bool first_generation; // HW_TYPE 1 already in the metadata
        int32_t frame_rate;
    } cases[] = {
        {3, 0, false, 121}, // 486.38 / 4
        {6, 9, false, 12},  // 486.38 / 40
        {3, 0, true, 488},  // 488.28125 / 1
        {4, 3, true, 122},  // 488.28125 / 4
        {2, 0, false, 488}, // version 2 always uses the clock formula
        {2, 255, false, 1}, // 488.28125 / 256
    };
    const auto pixels = random_samples(16, 5);
    // All values are truncated. Versions 3-6 without HW_TYPE 1 use 486.38 / (4 * divider + 4), and
    // otherwise 488.28125 / (divider + 1) is used, e.g. 488.28125 / 256 = 1.9 gives 1.
    for (const auto& c : cases) {
        raw_picture picture;
        picture.version = c.version;
        picture.width = 4;
        picture.height = 4;
        picture.pixels = pixels.data();
        picture.frame_rate_divider = c.divider;
        const auto file = written(picture);
        image_ptr img(image_create());
        if (c.first_generation) {
            // This goes in before decode, so the choice of formula comes from metadata already in
            // the image, not from the file.
            kvpl_add(img->metadata, HW_TYPE, KVPL_KIND_SIGNED, 1, 0);
        }
        ASSERT_EQ(decode(img.get(), file.data(), file.size()), 1);
        EXPECT_EQ(property(img.get(), FRAMERATE), c.frame_rate)
            << "version " << c.version << " divider " << int(c.divider);
    }
}

TEST(Decode, CompressionPercentage) {
    auto file = plain_v3_file(10, 10, 0);
    file[3] = 0x10;
    // Bytes 8-11 hold the data length. The percentage is (1 - length / samples) * 100: 50 of 100
    // gives 50, and a length equal to the sample count gives 0.
    file[8] = 50; // half of the 100 samples
    EXPECT_EQ(property(decoded(file).get(), COMPRESSIONPERCENTAGE), 50);
    file[8] = 100;
    EXPECT_EQ(property(decoded(file).get(), COMPRESSIONPERCENTAGE), 0);
}

TEST(Decode, InvalidSizeCodeAndVersion) {
    auto file = plain_v3_file(4, 4, 0);
    file[0] = 3;
    // A bad size code is refused before any property is added. A bad version is refused only after
    // INTERPBORDERTOP is in the list, which shows the order of the checks.
    EXPECT_EQ(refused(file, "invalid image header")->metadata->count, 0u);
    file[0] = 255;
    file[2] = 7;
    EXPECT_EQ(metadata_of(refused(file, "invalid image version").get()),
              (properties{{INTERPBORDERTOP, 1}}));
}

TEST(Decode, SingleDarkColumnBesideA320PixelRowIsRepaired) {
    // Width 321 leaves 320 picture columns beside the one dark column; width 322 leaves 321. The
    // random pixels are seeded by the width.
    for (const uint32_t width : {321u, 322u}) {
        raw_picture picture;
        picture.version = 4;
        picture.width = width;
        picture.height = 3;
        picture.dark_columns = 1;
        picture.compressed = false;
        const auto pixels = random_samples((width - 1) * 3, width);
        const auto dark = random_samples(3, 7);
        picture.pixels = pixels.data();
        picture.dark = dark.data();
        const auto img = decoded(written(picture));
        ASSERT_EQ(img->width, width - 1);
        for (uint32_t row = 0; row < 3; ++row) {
            const int32_t expected =
                width == 321 ? 2 * dark[row] * 16 - pixels[row * 320 + 318] * 16 : dark[row] * 16;
            EXPECT_EQ(img->dark[row], expected) << "width " << width << " row " << row;
        }
    }
}

TEST(Decode, RefusesFilesShorterThanTheirLayout) {
    const auto pixels = random_samples(8 * 6, 11);
    const auto fpn = random_samples(8, 12);
    raw_picture picture;
    picture.width = 8;
    picture.height = 6;
    picture.pixels = pixels.data();
    picture.fpn = fpn.data();

    picture.version = 3;
    picture.compressed = false;
    const auto v3 = written(picture); // FPN row after the pixels
    picture.version = 6;
    picture.compressed = true;
    const auto v6 = written(picture); // FPN row before the compressed pixels
    picture.version = 2;
    picture.compressed = false;
    picture.fpn = nullptr;
    const auto v2 = written(picture);

    // The file is taken by value, so each cut works on a copy and the written files stay whole.
    auto cut = [](std::vector<uint8_t> file, size_t length) {
        file.resize(length);
        return file;
    };
    // Version 3 headers are 40 bytes, so 15 and 39 bytes are short, as is 255 for version 2's 256.
    // 40 + 48 - 1 drops the last of the 48 pixels, and the last byte of v3 belongs to the FPN row,
    // because that row follows the pixels.
    refused(cut(v3, 15), "file shorter than its header");
    refused(cut(v3, 39), "file shorter than its header");
    refused(cut(v2, 255), "file shorter than its header");
    refused(cut(v3, 40 + 48 - 1), "file shorter than its pixel data");
    refused(cut(v3, v3.size() - 1), "file shorter than its FPN row");
    refused(cut(v6, v6.size() - 1), "file shorter than its pixel data");
    refused(cut(v2, v2.size() - 1), "file shorter than its pixel data");

    auto early_pixels = v6;
    // With a pixel offset of 4, the 8-sample FPN row that ends there would have to start at -4.
    early_pixels[16] = 4; // FPN row would start before the file
    early_pixels[17] = 0;
    refused(early_pixels, "FPN row outside the file");
    auto far_pixels = v3;
    far_pixels[16] = 0xFF;
    far_pixels[17] = 0xFF;
    refused(far_pixels, "file shorter than its pixel data");
    auto v2_record_past_end = v2;
    // The version 2 file is 256 + 8 * 6 = 304 bytes with no FPN row, and record 255 lies at 4 + 9
    // * 255 = 2299.
    v2_record_past_end[1] = 255; // exposure record at 2299, past the 304-byte file
    refused(v2_record_past_end, "file shorter than its header");
}

TEST(Decode, RefusesSizesWithoutPictureColumns) {
    auto file = plain_v3_file(4, 4, 0);
    // Zero width and zero height are refused, and so are dark columns that leave no picture
    // column.
    file[14] = 0;
    refused(file, "invalid image size");
    file = plain_v3_file(4, 4, 0);
    file[12] = 0;
    refused(file, "invalid image size");
    file = plain_v3_file(2, 4, 0);
    file[3] = 0x02; // two dark columns fill the whole row
    refused(file, "invalid image size");
    // In version 4 the dark column count moves to the high nibble of byte 1, so 0xF0 means 15
    // columns; clearing byte 3 drops the version 3 flag.
    file[2] = 4;
    file[3] = 0;
    file[1] = 0xF0; // fifteen dark columns
    refused(file, "invalid image size");
}

TEST(Decode, PropertyTheListCannotTakeEndsTheDecode) {
    error_list_reset();
    image_ptr img(image_create());
    // With no metadata list the first property cannot be added: the list's own error comes first,
    // then decode's, and decode returns 0.
    kvpl_free(img->metadata);
    img->metadata = nullptr;
    const auto file = plain_v3_file(4, 4, 0);
    EXPECT_EQ(decode(img.get(), file.data(), file.size()), 0);
    ASSERT_EQ(error_count(), 2);
    EXPECT_STREQ(error_at(0).tag, "zarnkvpl");
    EXPECT_STREQ(error_at(1).tag, "zarnraw");
    EXPECT_STREQ(error_at(1).message, "couldn't add INTERPBORDERTOP");
}

TEST(Decode, NullArguments) {
    error_list_reset();
    const uint8_t byte = 0;
    image_ptr img(image_create());
    // A null image and null data are each refused and each record one error, so two errors are
    // expected.
    EXPECT_EQ(decode(nullptr, &byte, 1), 0);
    EXPECT_EQ(decode(img.get(), nullptr, 0), 0);
    ASSERT_EQ(error_count(), 2);
    EXPECT_STREQ(error_at(1).message, "Null pointer");
}

// ---------------------------------------------------------------------------
// Round trips

enum class content { random, smooth };

// width counts the stored columns, dark ones included; the picture width is width - dark_columns.
struct round_trip_case {
    int version;
    bool compressed;
    bool fpn;
    uint32_t dark_columns;
    content kind;
    uint32_t width;
    uint32_t height;
};

// Names the case for SCOPED_TRACE, so a failing assertion shows which layout and size it came
// from.
std::string describe(const round_trip_case& c) {
    return "version " + std::to_string(c.version) + (c.compressed ? " compressed" : " plain") +
           (c.fpn ? " fpn" : "") + " dark " + std::to_string(c.dark_columns) + " " +
           std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.kind == content::random ? " random" : " smooth");
}

// The properties decode must report for the picture, in order.
properties expected_properties(const raw_picture& p, const std::vector<uint8_t>& file) {
    // Builds the list in decode's order. Version 2 has fixed hardware values and no IMGR_TYPE.
    // Version 6 takes its top border from the picture (the others report 1) and adds lighting and
    // the three other borders after the exposure fields. As an example, divider 5 in version 4
    // gives 486.38 / 24 = 20.27, so 20.
    const bool v2 = p.version == 2;
    const int32_t frame_rate = v2 ? int32_t(488.28125 / (p.frame_rate_divider + 1))
                                  : int32_t(486.38 / (4 * p.frame_rate_divider + 4));
    properties list = {{INTERPBORDERTOP, p.version == 6 ? p.border_top : 1},
                       {NUMDROPPEDBITS, v2 ? 0 : p.dropped_bits},
                       {HW_FIRMWAREVER, v2 ? 4096 : p.firmware_version},
                       {HW_VERSION, v2 ? 2 : p.hardware_version},
                       {HW_SERNUM, v2 ? 0 : p.serial_number}};
    if (!v2) {
        list.emplace_back(IMGR_TYPE, p.sensor_type);
    }
    const properties exposure = {
        {GAMMACODE, p.gamma_code},       {TINT, p.tint},
        {IMAGEAVERAGE, p.image_average}, {GAINCODE, p.gain_code},
        {FRAMERATE, frame_rate},         {SATURATIONCOUNT, p.saturation_count},
        {TOPBINCOUNT, p.top_bin_count}};
    list.insert(list.end(), exposure.begin(), exposure.end());
    if (p.version == 6) {
        list.insert(list.end(), {{ENV_LIGHTING, p.lighting},
                                 {INTERPBORDERBOT, p.border_bottom},
                                 {INTERPBORDERLEFT, p.border_left},
                                 {INTERPBORDERRIGHT, p.border_right}});
    }
    // Bytes 8-11 are read as a little-endian length; casting before the top shift keeps byte 11
    // out of int's sign bit.
    const double length = file[8] | file[9] << 8 | file[10] << 16 | uint32_t(file[11]) << 24;
    list.emplace_back(COMPRESSIONPERCENTAGE,
                      p.compressed ? int32_t((1.0 - length / (p.width * p.height)) * 100.0) : 0);
    list.emplace_back(NUMDARKCOLS, p.dark_columns);
    if (p.fpn != nullptr) {
        list.emplace_back(NUMFPNROWS, 1);
    }
    return list;
}

void check_round_trip(const round_trip_case& c, uint32_t seed) {
    SCOPED_TRACE(describe(c));
    // The pixel, dark and FPN samples use three different seeds, so a section read from the wrong
    // place differs from the one expected. The FPN row covers the full stored width.
    const uint32_t picture_width = c.width - c.dark_columns;
    const auto pixels = c.kind == content::random
                            ? random_samples(size_t{picture_width} * c.height, seed)
                            : smooth_picture(picture_width, c.height, seed);
    const auto dark = random_samples(size_t{c.dark_columns} * c.height, seed + 1);
    const auto fpn = random_samples(c.width, seed + 2);

    raw_picture p;
    p.version = c.version;
    p.width = c.width;
    p.height = c.height;
    p.dark_columns = c.dark_columns;
    p.compressed = c.compressed;
    p.pixels = pixels.data();
    p.dark = dark.data();
    p.fpn = c.fpn ? fpn.data() : nullptr;
    // Every header field away from zero and at its widest.
    p.exposure_record = uint8_t(2 + seed % 25);
    p.dropped_bits = 3;
    p.firmware_version = uint16_t(0x1234 + seed);
    p.hardware_version = 0xA5;
    p.serial_number = uint8_t(seed);
    p.sensor_type = 4;
    p.tint = 511;
    p.gamma_code = 31;
    p.gain_code = 7;
    p.frame_rate_divider = uint8_t(seed);
    p.image_average = 0x80;
    p.top_bin_count = 0xFE;
    p.saturation_count = 0xBEEF;
    p.lighting = 3;
    p.border_top = 15;
    p.border_bottom = 2;
    p.border_left = 9;
    p.border_right = 14;
    const auto file = written(p);
    const auto img = decoded(file);

    if (!c.compressed) {
        // The length a first-generation transfer is sized by.
        const uint32_t length = file[8] | file[9] << 8 | file[10] << 16 | uint32_t(file[11]) << 24;
        EXPECT_EQ(length, file.size());
    }
    EXPECT_EQ(img->type, IMAGE_BAYER12);
    ASSERT_EQ(img->width, picture_width);
    ASSERT_EQ(img->height, c.height);
    ASSERT_EQ(img->dark_count, int32_t(c.dark_columns));
    for (size_t i = 0; i < pixels.size(); ++i) {
        ASSERT_EQ(img->pixels[i], pixels[i] * 16u) << "pixel " << i;
    }
    for (size_t i = 0; i < dark.size(); ++i) {
        ASSERT_EQ(img->dark[i], dark[i] * 16) << "dark sample " << i;
    }
    ASSERT_EQ(img->fpn_count, c.fpn ? 1 : 0);
    for (size_t i = 0; c.fpn && i < fpn.size(); ++i) {
        ASSERT_EQ(img->fpn[i], fpn[i] * 16) << "FPN sample " << i;
    }
    EXPECT_EQ(metadata_of(img.get()), expected_properties(p, file));
}

TEST(RoundTrip, EveryVersionAndLayout) {
    uint32_t seed = 1;
    for (int version = 2; version <= 6; ++version) {
        // Version 3 refuses a single dark column, so versions 2-3 use 2 and later versions 5. Each
        // of the 20 layouts runs a 61 x 23 case with dark columns and a 40 x 31 case without, on
        // seeds 1 to 40.
        const uint32_t dark = version <= 3 ? 2 : 5;
        for (const bool compressed : {false, true}) {
            for (const bool fpn : {false, true}) {
                // Random samples do not compress, so their stream cannot sit
                // before an FPN row that follows the pixel space.
                const content kind =
                    compressed && fpn && version <= 4 ? content::smooth : content::random;
                check_round_trip({version, compressed, fpn, dark, kind, 61, 23}, seed++);
                check_round_trip({version, compressed, fpn, 0, content::smooth, 40, 31}, seed++);
            }
        }
    }
}

TEST(RoundTrip, FixedSizeCodes) {
    const struct {
        uint8_t code;
        uint32_t width;
        uint32_t height;
    } sizes[] = {{2, 322, 242}, {6, 642, 150}};
    for (const auto& size : sizes) {
        // Size codes 2 and 6 give fixed sizes, so the writer leaves bytes 12-15 at zero and decode
        // takes the size from the code alone; the smooth picture is seeded by the code.
        const auto pixels = smooth_picture(size.width, size.height, size.code);
        raw_picture picture;
        picture.version = 5;
        picture.size_code = size.code;
        picture.width = size.width;
        picture.height = size.height;
        picture.pixels = pixels.data();
        const auto file = written(picture);
        EXPECT_EQ(file[12] | file[13] | file[14] | file[15], 0) << "no size in the header";
        const auto img = decoded(file);
        ASSERT_EQ(img->width, size.width);
        ASSERT_EQ(img->height, size.height);
        for (size_t i = 0; i < pixels.size(); ++i) {
            ASSERT_EQ(img->pixels[i], pixels[i] * 16u) << i;
        }
    }
}

// The largest pictures: one smooth, one random (few, they are slow under
// the sanitizers).
TEST(RoundTrip, LargestPicture) {
    // 1288 x 1028 is the largest size the writer accepts (1289 is refused). Random content is
    // written without an FPN row, since with one at version 4 the stream would run into the row.
    check_round_trip({6, true, true, 8, content::smooth, 1288, 1028}, 77);
    check_round_trip({4, true, false, 2, content::random, 1288, 1028}, 78);
}

// ---------------------------------------------------------------------------
// Writer failures

TEST(Writer, RefusesPicturesItCannotLayOut) {
    // The pixel buffer is large enough for any case, and it also serves as the dark and FPN data.
    // Each case copies the valid 20 x 10 picture and changes one to three fields.
    const auto pixels = random_samples(642 * 482, 13);
    raw_picture good;
    good.width = 20;
    good.height = 10;
    good.pixels = pixels.data();

    struct failure_case {
        const char* message;
        raw_picture picture;
    };
    std::vector<failure_case> cases;
    auto add = [&](const char* message, auto change) {
        raw_picture picture = good;
        change(picture);
        cases.push_back({message, picture});
    };
    add("invalid image version", [](raw_picture& p) { p.version = 7; });
    add("invalid image size", [](raw_picture& p) { p.width = 1289; });
    add("invalid image header", [](raw_picture& p) { p.size_code = 3; });
    add("size does not match the size code", [](raw_picture& p) { p.size_code = 1; });
    add("invalid dark column count", [](raw_picture& p) { p.version = 3, p.dark_columns = 1; });
    add("invalid dark column count",
        [&](raw_picture& p) { p.dark_columns = 16, p.dark = pixels.data(); });
    add("Null pointer", [](raw_picture& p) { p.dark_columns = 2; });
    add("header field out of range", [](raw_picture& p) { p.tint = 512; });
    add("header field out of range", [](raw_picture& p) { p.border_left = 16; });
    add("exposure record outside the header",
        [](raw_picture& p) { p.version = 2, p.exposure_record = 28; });
    add("exposure record overlaps the header fields",
        [](raw_picture& p) { p.version = 2, p.exposure_record = 0, p.image_average = 1; });
    add("pixel offset overlaps the header", [](raw_picture& p) { p.pixel_offset = 39; });
    add("pixel offset overlaps the header",
        [&](raw_picture& p) { p.version = 5, p.pixel_offset = 50, p.fpn = pixels.data(); });
    add("compressed data overlaps the FPN row",
        [&](raw_picture& p) { p.version = 4, p.fpn = pixels.data(); });

    for (const auto& c : cases) {
        // Reset per case, so error 0 is the first error of this write and not one left over from
        // an earlier case.
        error_list_reset();
        std::vector<uint8_t> file;
        EXPECT_EQ(write_raw_file(c.picture, file), 0) << c.message;
        ASSERT_GE(error_count(), 1) << c.message;
        EXPECT_STREQ(error_at(0).operation, "write_raw_file");
        EXPECT_STREQ(error_at(0).message, c.message);
    }
}

TEST(Writer, ExposureRecordZeroSharesBytesWhenTheyAgree) {
    const auto pixels = random_samples(20 * 10, 14);
    raw_picture picture;
    picture.version = 2;
    picture.exposure_record = 0;
    picture.compressed = false;
    picture.width = 20;
    picture.height = 10;
    picture.pixels = pixels.data();
    // Bytes 8-15 hold the average, top-bin and saturation count, the divider
    // and the size: here they agree with 10 rows of 20.
    picture.image_average = 0;
    picture.top_bin_count = 0;
    picture.saturation_count = 0;
    picture.frame_rate_divider = 10;
    const auto img = decoded(written(picture));
    // The divider of 10 gives 488.28125 / 11 = 44.39, truncated to 44, and the shared byte still
    // reads back as a height of 10.
    EXPECT_EQ(property(img.get(), FRAMERATE), 44);
    EXPECT_EQ(img->height, 10u);
}

} // namespace
