/*
 * Exercises the picture writers end to end: each test builds an image_buffer, writes it through
 * write() or one of the per-format writers, and reads the file back byte by byte, through libpng,
 * zlib or the external pngcheck tool. Error reporting is checked through the shared error list,
 * which the fixture clears before each test so that record indices start at zero. make_bayer_image
 * and make_rgb_image supply the inputs, and gradient gives every pixel a value that can be
 * predicted from its position.
 */
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/tests/picture_check.h"
#include "libzarnimg/zarnimg.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Red is x*4, green is y*5 and blue is (x+y)*3, each cut to one byte. For example, gradient(0, 1)
// is 0x000503: green 5, blue 3.
uint32_t gradient(uint32_t x, uint32_t y) {
    return ((x * 4) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | ((x + y) * 3 & 0xFF);
}

char* text_block(const char* text) {
    // The block is zeroed and has the library's full text capacity, so the writers can extend the
    // text in place. The text passed in must fit within that capacity.
    char* block = static_cast<char*>(std::calloc(IMAGE_TEXT_CAPACITY, 1));
    std::strcpy(block, text);
    return block;
}

// A small 12-bit Bayer record with header properties, dark columns and an FPN row.
image_buffer* make_bayer_image(uint32_t width, uint32_t height) {
    image_buffer* img = image_create();
    // The loops below show the layout this allocation gives: two dark values per row and one FPN
    // row of width entries.
    image_alloc(img, width, height, 2, 1);
    img->type = IMAGE_BAYER12;
    for (uint32_t i = 0; i < width * height; i++) {
        // The samples step by 16 and wrap at 4096, which keeps them in 12 bits. For a 3 x 2
        // picture they are 0, 16, 32, 48, 64, 80.
        img->pixels[i] = (i * 16) % 4096;
    }
    for (int i = 0; i < 2 * int(height); i++) {
        img->dark[i] = 100 + i;
    }
    for (uint32_t i = 0; i < width; i++) {
        img->fpn[i] = -int32_t(i);
    }
    kvpl_add(img->metadata, IMGR_TYPE, KVPL_KIND_SIGNED, 3, 0);
    kvpl_add(img->metadata, 999, KVPL_KIND_SIGNED, 7, 0); // no label: skipped by the PPM dump
    kvpl_add(img->metadata, GAINCODE, KVPL_KIND_SIGNED, -2, 0);
    kvpl_add(img->metadata, NUMDARKCOLS, KVPL_KIND_SIGNED, 2, 0);
    return img;
}

class Writers : public ::testing::Test {
  protected:
    void SetUp() override { error_list_reset(); }
    // The ASSERT only leaves this helper, so the calling test carries on after a missing record.
    // Every record must carry the "zarnimg" tag.
    void expect_record(int index, const char* operation, const char* message) {
        ASSERT_GT(error_count(), index);
        EXPECT_STREQ(error_at(index).tag, "zarnimg");
        EXPECT_STREQ(error_at(index).operation, operation);
        EXPECT_STREQ(error_at(index).message, message);
    }
};

TEST_F(Writers, FileNamePicksTheWriterByTheFirstMatchingSpelling) {
    const struct {
        const char* path;
        picture_format format;
    } cases[] = {
        {"a.ppm", PICTURE_PPM},         {"a.PPM", PICTURE_PPM},     {"a.Ppm", PICTURE_NONE},
        {"a.png", PICTURE_PNG},         {"x.jpg.png", PICTURE_PNG}, {"a.JPG", PICTURE_JPG},
        {"a.jpeg", PICTURE_NONE},       {"a.jpg.bak", PICTURE_JPG}, {"a.bmp", PICTURE_BMP},
        {"dir.ppm/a.jpg", PICTURE_JPG}, {"a.tif", PICTURE_NONE},
        {"scans.png/2026-12-14 - 001/IMG0001.JPG", PICTURE_JPG}, {"x.jpg/a.bmp", PICTURE_BMP},
    };
    for (const auto& c : cases) {
        // Matching is by substring and not by suffix, and the spellings are tried in a fixed
        // order: ppm, png, jpg, bmp. So "x.jpg.png" is PNG and "a.jpg.bak" is JPG. Only all-lower
        // or all-upper spellings match, and ".jpeg" never contains ".jpg". Anything before the
        // last '/' is ignored.
        EXPECT_EQ(picture_format_for_path(c.path), c.format) << c.path;
    }
}

TEST_F(Writers, UnknownExtensionLeavesAnEmptyFile) {
    image_buffer* img = make_rgb_image(4, 4, gradient);
    const std::string path = scratch_path("picture.jpeg");
    // The file is opened before the format is dispatched, so an unknown extension still creates
    // the file. The result is 0 with nothing written and no error record.
    EXPECT_EQ(write(path.c_str(), img), 0);
    EXPECT_TRUE(read_file(path).empty());
    EXPECT_EQ(error_count(), 0);
    image_free(img);
}

TEST_F(Writers, WriteFailuresAreRecorded) {
    EXPECT_EQ(write(scratch_path("a.jpg").c_str(), nullptr), 0);
    expect_record(0, "write", "Null pointer");
    image_buffer* img = make_rgb_image(4, 4, gradient);
    EXPECT_EQ(write("no-such-folder/a.jpg", img), 0);
    // The message is the C library's strerror text for the failed fopen.
    expect_record(1, "write", "No such file or directory");
    image_free(img);
}

TEST_F(Writers, PpmDumpsTheHeaderSideDataAndFivePixelsPerLine) {
    image_buffer* img = make_bayer_image(3, 2);
    const std::string path = scratch_path("bayer.ppm");
    ASSERT_EQ(write(path.c_str(), img), 1);
    const std::vector<uint8_t> bytes = read_file(path);
    // Entry 999 has no label and is left out of this dump. There are four dark values (two per
    // row) and three FPN values (one row of width 3), then the size line and the 12-bit maximum.
    // Each sample appears three times, five pixels go on each line, and the final partial line has
    // no newline.
    const std::string expected = "P3\n# Zarn Imaging\n"
                                 "# sensor_type       3\n"
                                 "# shift log2(gain) -2\n"
                                 "# num_dark_columns 2\n"
                                 "# darkCol 100\n# darkCol 101\n# darkCol 102\n# darkCol 103\n"
                                 "# fpnRow 0\n# fpnRow -1\n# fpnRow -2\n"
                                 "3 2\n4095\n"
                                 "0 0 0 16 16 16 32 32 32 48 48 48 64 64 64 \n"
                                 "80 80 80 ";
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
    image_free(img);
}

TEST_F(Writers, PpmRefusesColourAndNull) {
    image_buffer* img = make_rgb_image(2, 2, gradient);
    FILE* file = std::tmpfile();
    EXPECT_EQ(writePPM(file, img), 0);
    // Record 1, from the YCbCr attempt, is not checked by message. The null file gives record 2.
    expect_record(0, "writePPM", "color PPMs unsupported");
    img->type = IMAGE_YCBCR;
    EXPECT_EQ(writePPM(file, img), 0);
    EXPECT_EQ(writePPM(nullptr, img), 0);
    expect_record(2, "writePPM", "Null pointer");
    std::fclose(file);
    image_free(img);
}

// 16-bit grey rows of a PNG, read back with libpng.
std::vector<uint8_t> png_rows(const std::string& path, png_uint_32* width, png_uint_32* height,
                              int* depth, int* colour) {
    std::vector<uint8_t> pixels;
    FILE* file = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng errors longjmp back here. The function then returns whatever rows were read so far.
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_read_info(png, info);
        png_get_IHDR(png, info, width, height, depth, colour, nullptr, nullptr, nullptr);
        const size_t row_bytes = png_get_rowbytes(png, info);
        pixels.resize(row_bytes * *height);
        for (png_uint_32 y = 0; y < *height; y++) {
            png_read_row(png, pixels.data() + y * row_bytes, nullptr);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return pixels;
}

std::vector<uint8_t> inflate_all(const std::vector<uint8_t>& stream, size_t expected) {
    // The extra 16 bytes let a stream that inflates to more than expected still decompress, so the
    // size difference shows up in the comparison instead of as a zlib error.
    std::vector<uint8_t> out(expected + 16);
    uLongf length = out.size();
    EXPECT_EQ(uncompress(out.data(), &length, stream.data(), stream.size()), Z_OK);
    out.resize(length);
    return out;
}

TEST_F(Writers, PngKeepsSamplesTextsAndPrivateChunks) {
    image_buffer* img = make_bayer_image(3, 2);
    // 4095 is the 12-bit maximum, which the PNG writer scales to 0xFFF0 in 16 bits.
    img->pixels[0] = 4095;
    img->text = text_block("\r\nlog line\n");
    std::vector<uint8_t> raw(40);
    for (size_t i = 0; i < raw.size(); i++) {
        raw[i] = uint8_t(i * 7);
    }
    img->raw_kind = RAW_ATTACHMENT_RAWFILE;
    // These sizes give 10 * 1 * 4 = 40 raw bytes, matching the attachment.
    img->raw_xsize = 10;
    img->raw_ysize = 1;
    img->raw_bytes = static_cast<uint8_t*>(std::malloc(raw.size()));
    std::memcpy(img->raw_bytes, raw.data(), raw.size());
    const std::string path = scratch_path("bayer.png");
    ASSERT_EQ(write(path.c_str(), img), 1);

    int status = 0;
    const std::string check = run_tool("pngcheck -v '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;

    std::vector<std::string> names;
    std::vector<png_chunk> chunks = png_chunks(read_file(path));
    for (const png_chunk& c : chunks) {
        names.push_back(c.name);
    }
    // The tEXt chunks follow the order in which the writer sets them. The private chunks follow
    // IDAT because they are emitted when the file is ended.
    const std::vector<std::string> expected_names = {"IHDR", "tEXt", "tEXt", "tEXt", "IDAT",
                                                     "zaDC", "zaFP", "zaRD", "IEND"};
    EXPECT_EQ(names, expected_names);
    auto text_of = [&](size_t index) {
        return std::string(chunks[index].data.begin(), chunks[index].data.end());
    };
    // Each tEXt chunk is its keyword, a NUL, then the text, so explicit lengths are needed. Here
    // that is 8 + 63 = 71 bytes. TYPE and TYPER are the numeric picture type and raw kind.
    EXPECT_EQ(text_of(1), std::string("ZARNIMG\0TYPE 40\nNUMDARKCOLS 2\nNUMFPNROWS 1\nTYPER 31\n"
                                      "XSIZER 10\nYSIZER 1\n",
                                      71));
    EXPECT_EQ(text_of(2), std::string("ZARNPLOG\0\r\nlog line\n", 20));
    // The metadata listing is "key kind value" per line, and unlike the PPM dump it keeps the
    // unlabelled entry 999: 9 + 33 = 42 bytes.
    EXPECT_EQ(text_of(3), std::string("ZARNDATA\0"
                                      "101 3 3\n999 3 7\n153 3 -2\n110 3 2\n",
                                      42));

    // zaDC is zlib-compressed: four little-endian 32-bit dark values.
    const std::vector<uint8_t> dark = inflate_all(chunks[5].data, 16);
    const std::vector<uint8_t> dark_expected = {100, 0, 0, 0, 101, 0, 0, 0,
                                                102, 0, 0, 0, 103, 0, 0, 0};
    EXPECT_EQ(dark, dark_expected);
    // zaFP is stored uncompressed. The values 0, -1 and -2 appear as two's complement
    // little-endian words.
    const std::vector<uint8_t> fpn_expected = {0,    0,    0,    0,    0xFF, 0xFF,
                                               0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(chunks[6].data, fpn_expected);
    EXPECT_EQ(inflate_all(chunks[7].data, raw.size()), raw);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = -1;
    const std::vector<uint8_t> rows = png_rows(path, &width, &height, &depth, &colour);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 2u);
    EXPECT_EQ(depth, 16);
    EXPECT_EQ(colour, PNG_COLOR_TYPE_GRAY);
    // Two rows of three 16-bit samples make 12 bytes.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], 0xFF); // 4095 * 16, big-endian
    EXPECT_EQ(rows[1], 0xF0);
    // The second sample, 16, times 16 is 256, stored as 0x01 0x00.
    EXPECT_EQ(rows[2], 0x01); // 16 * 16
    EXPECT_EQ(rows[3], 0x00);
    image_free(img);
}

TEST_F(Writers, PngOfRgbAndBayer8PassesTheChecker) {
    const struct {
        int32_t type;
        int depth;
        int colour;
    } cases[] = {{IMAGE_RGB, 8, PNG_COLOR_TYPE_RGB},
                 {IMAGE_YCBCR, 8, PNG_COLOR_TYPE_RGB},
                 {IMAGE_BAYER8, 8, PNG_COLOR_TYPE_GRAY}};
    for (const auto& c : cases) {
        image_buffer* img = make_rgb_image(5, 3, gradient);
        img->type = c.type;
        const std::string path = scratch_path(std::to_string(c.type) + ".png");
        ASSERT_EQ(write(path.c_str(), img), 1);
        int status = 0;
        const std::string check = run_tool("pngcheck '" + path + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << check;
        png_uint_32 width = 0, height = 0;
        int depth = 0, colour = -1;
        const std::vector<uint8_t> rows = png_rows(path, &width, &height, &depth, &colour);
        EXPECT_EQ(depth, c.depth);
        EXPECT_EQ(colour, c.colour);
        // For Bayer8 the grey sample is the low byte of the word. For RGB and YCbCr the first byte
        // is bits 16-23.
        EXPECT_EQ(rows[0], c.type == IMAGE_BAYER8 ? (gradient(0, 0) & 0xFF) : gradient(0, 0) >> 16);
        std::vector<std::string> names;
        for (const png_chunk& chunk : png_chunks(read_file(path))) {
            names.push_back(chunk.name);
        }
        // Two text chunks are expected, for the summary and the metadata listing of the empty
        // list. With no log text set there is no log chunk, and no private chunks appear.
        const std::vector<std::string> expected = {"IHDR", "tEXt", "tEXt", "IDAT", "IEND"};
        EXPECT_EQ(names, expected) << c.type;
        image_free(img);
    }
}

TEST_F(Writers, PngRefusesUntypedPictures) {
    image_buffer* img = image_create();
    image_alloc(img, 2, 2, 0, 0);
    FILE* file = std::tmpfile();
    EXPECT_EQ(writePNG(file, img), 0);
    // The record from the type-99 attempt is index 1. The null file gives index 2.
    expect_record(0, "writePNG", "Invalid arguments");
    img->type = 99;
    EXPECT_EQ(writePNG(file, img), 0);
    EXPECT_EQ(writePNG(nullptr, img), 0);
    expect_record(2, "writePNG", "Null pointer");
    std::fclose(file);
    image_free(img);
}

TEST_F(Writers, BmpStoresTheAuxTextAndPadsRows) {
    for (uint32_t width : {3u, 4u}) {
        image_buffer* img = make_rgb_image(width, 2, gradient);
        kvpl_add(img->metadata, GAMMACODE, KVPL_KIND_SIGNED, 5, 0);
        img->text = text_block("log");
        const std::string path = scratch_path(std::to_string(width) + ".bmp");
        ASSERT_EQ(write(path.c_str(), img), 1);
        const std::vector<uint8_t> bytes = read_file(path);
        auto le32 = [&](size_t at) {
            return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 |
                   uint32_t(bytes[at + 2]) << 16 | uint32_t(bytes[at + 3]) << 24;
        };
        // This is the metadata listing for GAMMACODE, then '#', then the log text. The writer
        // stores it with its NUL.
        const std::string aux = "150 3 5\n#log";
        // BMP rows are padded to a multiple of 4 bytes: width 3 gives 9 + 3 = 12, width 4 gives
        // exactly 12.
        const uint32_t padding = width == 3 ? 3 : 0;
        const uint32_t row = 3 * width + padding;
        ASSERT_EQ(bytes.size(), 54 + aux.size() + 1 + 2 * row) << width;
        EXPECT_EQ(bytes[0], 'B');
        EXPECT_EQ(bytes[1], 'M');
        EXPECT_EQ(le32(2), bytes.size());
        // Pixel data starts after the 54 header bytes and the aux text with its NUL.
        EXPECT_EQ(le32(10), 55 + aux.size());
        EXPECT_EQ(le32(14), 40u);
        EXPECT_EQ(le32(18), width);
        EXPECT_EQ(le32(22), 2u);
        EXPECT_EQ(bytes[28], 24);
        EXPECT_EQ(std::string(bytes.begin() + 54, bytes.begin() + 54 + aux.size() + 1),
                  std::string(aux.c_str(), aux.size() + 1));
        // The first stored row is the bottom one, blue first, then zero padding.
        const size_t pixels = 55 + aux.size();
        const uint32_t bottom_left = gradient(0, 1);
        EXPECT_EQ(bytes[pixels], bottom_left & 0xFF);
        EXPECT_EQ(bytes[pixels + 1], (bottom_left >> 8) & 0xFF);
        EXPECT_EQ(bytes[pixels + 2], bottom_left >> 16);
        for (uint32_t i = 0; i < padding; i++) {
            EXPECT_EQ(bytes[pixels + 3 * width + i], 0);
        }
        // The second stored row is the top row, so its third byte is the red of pixel (0, 0).
        EXPECT_EQ(bytes[pixels + row + 2], gradient(0, 0) >> 16);
        image_free(img);
    }
}

TEST_F(Writers, BmpOnlyForRgbAndWithoutRecord) {
    image_buffer* img = make_bayer_image(2, 2);
    FILE* file = std::tmpfile();
    EXPECT_EQ(writeBMP(file, img), 0);
    // writeBMP turns down non-RGB pictures without adding to the error list.
    EXPECT_EQ(error_count(), 0);
    std::fclose(file);
    image_free(img);
}

} // namespace
