/*
 * Tests the EXIF block builder and the JPEG writer by parsing what they write byte by byte. The
 * Exif fixture clears the recorded errors and the EXIF identity before each test, and build
 * returns createEXIFbuf's block as a vector. parse_ifd and ascii_value read little-endian TIFF
 * directories whose offsets count from the TIFF header six bytes into the block. The Jpeg tests
 * write whole files, split them into markers, compare streamed and plain output with the dates
 * blanked, and run exiftool and exiv2 on the result.
 */
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/tests/picture_check.h"
#include "libzarnimg/zarnimg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// Test pattern: bits 16-23 from x, 8-15 from y and 0-7 from x xor y, each kept to a byte, so
// neighbouring pixels differ.
uint32_t tiles(uint32_t x, uint32_t y) {
    return (x * 37 % 256) << 16 | (y * 11 % 256) << 8 | ((x ^ y) & 0xFF);
}

// Little-endian, matching the block's "II" byte order.
uint32_t le16(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return le16(b, at) | le16(b, at + 2) << 16;
}

struct parsed_entry {
    uint32_t type;
    uint32_t count;
    // field_position is where this word lies in the block, so values of four bytes or fewer can be
    // read in place.
    uint32_t field; // the value-or-offset word
    size_t field_position;
};

// One IFD of a block: its entries by tag and its link; offsets from the TIFF header.
struct parsed_ifd {
    // Where the IFD's 2-byte entry count sits.
    size_t position = 0; // in the block
    std::map<uint32_t, parsed_entry> entries;
    uint32_t count = 0;
    uint32_t link = 0;
};

// "Exif" and two zero bytes precede the TIFF header, and every TIFF offset counts from after them.
constexpr size_t TIFF = 6;

// Layout: a 2-byte count, 12-byte entries of tag, type, count and field, then a 4-byte link to the
// next IFD. Example: with 9 entries the link lies 2 + 108 bytes past the start.
parsed_ifd parse_ifd(const std::vector<uint8_t>& block, uint32_t offset) {
    parsed_ifd ifd;
    ifd.position = TIFF + offset;
    ifd.count = le16(block, ifd.position);
    for (uint32_t i = 0; i < ifd.count; i++) {
        const size_t at = ifd.position + 2 + 12 * i;
        ifd.entries[le16(block, at)] = {le16(block, at + 2), le32(block, at + 4),
                                        le32(block, at + 8), at + 8};
    }
    ifd.link = le32(block, ifd.position + 2 + 12 * ifd.count);
    return ifd;
}

std::string ascii_value(const std::vector<uint8_t>& block, const parsed_entry& e) {
    // ASCII of four bytes or fewer lies inside the entry's field; longer text lies at the offset
    // the field gives. Example: "R98" with its NUL, count 4, is read in place.
    const size_t at = e.count <= 4 ? e.field_position : TIFF + e.field;
    return std::string(block.begin() + at, block.begin() + at + e.count);
}

class Exif : public ::testing::Test {
  protected:
    // The identity and the recorded errors outlive a test, so each starts without the last one's.
    void SetUp() override {
        error_list_reset();
        reset_exif_identity();
    }
    std::vector<uint8_t> build(const image_buffer* img) {
        uint8_t* block = nullptr;
        size_t length = 0;
        EXPECT_EQ(createEXIFbuf(img, &block, &length), 1);
        std::vector<uint8_t> bytes(block, block + length);
        std::free(block);
        return bytes;
    }
};

TEST_F(Exif, BlockHoldsTheFourIfdsInOrder) {
    image_buffer* img = make_rgb_image(64, 48, tiles);
    const std::vector<uint8_t> block = build(img);
    ASSERT_GT(block.size(), 14u);
    // "II" marks little-endian, 42 is the TIFF magic and 8 the offset of IFD0.
    EXPECT_EQ(std::string(block.begin(), block.begin() + 8), std::string("Exif\0\0II", 8));
    EXPECT_EQ(le16(block, 8), 42u);
    EXPECT_EQ(le32(block, 10), 8u);

    const parsed_ifd ifd0 = parse_ifd(block, 8);
    EXPECT_EQ(ifd0.count, 9u);
    // Tag 34665 points to the Exif IFD and 40965 to the interoperability IFD.
    const parsed_ifd exif = parse_ifd(block, ifd0.entries.at(34665).field);
    EXPECT_EQ(exif.count, 9u);
    const parsed_ifd interop = parse_ifd(block, exif.entries.at(40965).field);
    EXPECT_EQ(interop.count, 2u);
    ASSERT_NE(ifd0.link, 0u);
    // IFD1, which describes the thumbnail, is found through IFD0's link.
    const parsed_ifd ifd1 = parse_ifd(block, ifd0.link);
    EXPECT_EQ(ifd1.count, 6u);
    EXPECT_EQ(exif.link, 0u);
    EXPECT_EQ(interop.link, 0u);
    EXPECT_EQ(ifd1.link, 0u);

    // Make lies in IFD0's value area, after the link; the interop index inside its entry.
    const parsed_entry& make = ifd0.entries.at(271);
    EXPECT_EQ(make.type, 2u);
    EXPECT_EQ(make.count, 14u);
    // IFD0 has 9 entries, so its value area starts 2 + 108 + 4 bytes past its position, right
    // after the link.
    EXPECT_EQ(TIFF + make.field, ifd0.position + 2 + 12 * 9 + 4);
    // "Zarn Imaging", a blank and a NUL make the 14 bytes counted.
    EXPECT_EQ(ascii_value(block, make), std::string("Zarn Imaging \0", 14));
    EXPECT_EQ(ascii_value(block, interop.entries.at(1)), std::string("R98\0", 4));
    EXPECT_EQ(ascii_value(block, ifd0.entries.at(272)), std::string("prototype\0", 10));
    EXPECT_EQ(ascii_value(block, exif.entries.at(36864)), "0220");
    // ComponentsConfiguration bytes 1, 2, 3, 0 read as a little-endian word.
    EXPECT_EQ(exif.entries.at(37121).field, 0x00030201u);
    EXPECT_EQ(exif.entries.at(40962).field, 64u);
    EXPECT_EQ(exif.entries.at(40963).field, 48u);
    // ResolutionUnit 2 means inches; thumbnail Compression 6 means JPEG.
    EXPECT_EQ(ifd0.entries.at(296).field, 2u);
    EXPECT_EQ(ifd1.entries.at(259).field, 6u);
    const parsed_entry& x_resolution = ifd1.entries.at(282);
    // XResolution is a rational kept in the value area: numerator 72, denominator 1.
    EXPECT_EQ(le32(block, TIFF + x_resolution.field), 72u);
    EXPECT_EQ(le32(block, TIFF + x_resolution.field + 4), 1u);

    // The dates are the time of writing.
    const std::string date = ascii_value(block, ifd0.entries.at(306));
    // Nineteen characters of date and time plus a NUL.
    ASSERT_EQ(date.size(), 20u);
    std::tm parsed = {};
    ASSERT_NE(strptime(date.c_str(), "%Y:%m:%d %H:%M:%S", &parsed), nullptr) << date;
    // -1 lets mktime work out daylight saving for the local time the text holds.
    parsed.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::time(nullptr), std::mktime(&parsed))), 5.0);
    EXPECT_EQ(ascii_value(block, exif.entries.at(36867)).size(), 20u);

    // The thumbnail closes the block, right after IFD1's value area.
    const uint32_t thumbnail_offset = ifd1.entries.at(513).field;
    const uint32_t thumbnail_length = ifd1.entries.at(514).field;
    // The thumbnail ends exactly at the end of the block.
    EXPECT_EQ(TIFF + thumbnail_offset + thumbnail_length, block.size());
    decoded_jpeg thumbnail;
    ASSERT_TRUE(decode_jpeg(
        std::vector<uint8_t>(block.begin() + TIFF + thumbnail_offset, block.end()), &thumbnail));
    EXPECT_EQ(thumbnail.width, 160);
    EXPECT_EQ(thumbnail.height, 120);
    image_free(img);
}

TEST_F(Exif, ThumbnailIs160By120WhateverTheAspect) {
    // 30 x 200 is tall, yet the thumbnail still comes out 160 x 120.
    image_buffer* img = make_rgb_image(30, 200, tiles);
    exif_workspace ws;
    ASSERT_EQ(createEXIF_thumbnail(&ws, img), 1);
    decoded_jpeg thumbnail;
    ASSERT_TRUE(decode_jpeg(ws.thumbnail, &thumbnail));
    EXPECT_EQ(thumbnail.width, 160);
    EXPECT_EQ(thumbnail.height, 120);
    image_free(img);
}

TEST_F(Exif, NonRgbPictureGetsAnEmptyThumbnail) {
    image_buffer* img = make_rgb_image(16, 16, tiles);
    // The pixels stay but the type is no longer RGB: the block is still built, with a thumbnail of
    // length 0 placed at its end, and one error is recorded under "zarndraw".
    img->type = IMAGE_BAYER12;
    const std::vector<uint8_t> block = build(img);
    const parsed_ifd ifd0 = parse_ifd(block, 8);
    const parsed_ifd ifd1 = parse_ifd(block, ifd0.link);
    EXPECT_EQ(ifd1.entries.at(514).field, 0u);
    EXPECT_EQ(TIFF + ifd1.entries.at(513).field, block.size());
    ASSERT_EQ(error_count(), 1);
    EXPECT_STREQ(error_at(0).tag, "zarndraw");
    image_free(img);
}

TEST_F(Exif, WithoutMetadataNothingIsBuilt) {
    image_buffer* img = make_rgb_image(4, 4, tiles);
    kvpl_free(img->metadata);
    img->metadata = nullptr;
    // A non-null start value shows that createEXIFbuf sets the pointer to null itself.
    uint8_t* block = reinterpret_cast<uint8_t*>(1);
    size_t length = 0;
    EXPECT_EQ(createEXIFbuf(img, &block, &length), 0);
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(error_count(), 1);
    EXPECT_STREQ(error_at(0).operation, "createEXIFbuf");
    EXPECT_STREQ(error_at(0).message, "Null pointer");

    FILE* file = std::tmpfile();
    // The JPEG writer fails as well and records two more errors, the last a lack of memory under
    // writeJPG.
    EXPECT_EQ(writeJPG(file, img), 0);
    ASSERT_EQ(error_count(), 3);
    EXPECT_STREQ(error_at(2).operation, "writeJPG");
    EXPECT_STREQ(error_at(2).message, "No memory available");
    std::fclose(file);
    image_free(img);
}

TEST_F(Exif, IdentityIsCutTo99Characters) {
    // Make is 150 characters; 99 of them are kept.
    const std::string make(150, 'm');
    set_exif_identity(make.c_str(), "model", "software");
    EXPECT_EQ(std::string(exif_make), make.substr(0, 99));
    EXPECT_STREQ(exif_model, "model");
    EXPECT_STREQ(exif_software, "software");
}

// A picture developed again keeps the dates it was taken; without dates
// set, each entry is the time of writing again.
TEST_F(Exif, DatesSetForThePictureReplaceTheTimeOfWriting) {
    image_buffer* img = make_rgb_image(8, 8, tiles);
    const auto dates_of = [&] {
        const std::vector<uint8_t> block = build(img);
        const parsed_ifd ifd0 = parse_ifd(block, 8);
        const parsed_ifd exif = parse_ifd(block, ifd0.entries.at(34665).field);
        return std::vector<std::string>{ascii_value(block, ifd0.entries.at(306)),
                                        ascii_value(block, exif.entries.at(36867)),
                                        ascii_value(block, exif.entries.at(36868))};
    };
    // The third text runs past 19 characters; only the first 19 are kept, with a NUL making 20
    // bytes.
    set_exif_dates("2004:03:18 08:59:22", "2004:03:17 07:00:01", "2004:03:17 07:00:02 and more");
    EXPECT_EQ(dates_of(), (std::vector<std::string>{std::string("2004:03:18 08:59:22\0", 20),
                                                    std::string("2004:03:17 07:00:01\0", 20),
                                                    std::string("2004:03:17 07:00:02\0", 20)}));
    char now[EXIF_DATE_SIZE];
    // Two ways back to the time of writing: clearing every date, or setting one and then calling
    // reset_exif_identity, which clears the dates too. The unary + turns the capture-less lambdas
    // into function pointers so the list has one type.
    for (auto clear : {+[] { set_exif_dates(nullptr, nullptr, nullptr); },
                       +[] {
                           set_exif_dates("2004:03:18 08:59:22", nullptr, nullptr);
                           reset_exif_identity();
                       }}) {
        clear();
        const std::vector<std::string> dates = dates_of();
        format_exif_date(std::time(nullptr), now);
        for (const std::string& date : dates) {
            // Only the year is compared, so the check holds if a second or minute passes while
            // building.
            EXPECT_EQ(date.substr(0, 4), std::string(now, 4)) << date;
        }
    }
    image_free(img);
}

// Pictures of different cameras may be written on several threads at once.
TEST_F(Exif, IdentityBelongsToTheThreadThatSetIt) {
    set_exif_identity("Main make", "Main model", "Main software");
    image_buffer* img = make_rgb_image(8, 8, tiles);
    std::string other_block;
    // The thread sets only a make; its block holds nothing of the main thread's identity, and the
    // main thread's block nothing of the thread's.
    std::thread([&] {
        set_exif_identity("Other make", nullptr, nullptr);
        const std::vector<uint8_t> block = build(img);
        other_block.assign(block.begin(), block.end());
    }).join();
    EXPECT_NE(other_block.find("Other make"), std::string::npos);
    EXPECT_EQ(other_block.find("Main"), std::string::npos);
    const std::vector<uint8_t> block = build(img);
    const std::string main_block(block.begin(), block.end());
    EXPECT_NE(main_block.find("Main make"), std::string::npos);
    EXPECT_EQ(main_block.find("Other"), std::string::npos);
    image_free(img);
}

TEST_F(Exif, HardwareTypeAsSecondEntryNamesTheModel) {
    image_buffer* img = make_rgb_image(4, 4, tiles);
    // Model is compared with the name hardware_type_name gives for the list's second entry, with a
    // NUL after it.
    kvpl_add(img->metadata, IMGR_TYPE, KVPL_KIND_SIGNED, 1, 0);
    kvpl_add(img->metadata, HW_TYPE, KVPL_KIND_SIGNED, 1, 0);
    const std::vector<uint8_t> block = build(img);
    const parsed_ifd ifd0 = parse_ifd(block, 8);
    const std::string model = ascii_value(block, ifd0.entries.at(272));
    EXPECT_EQ(model, std::string(hardware_type_name(&img->metadata->entries[1])) + '\0');
    image_free(img);
}

// The whole JPEG: markers in order, the raw file in APP2 chunks, the log in
// COM, and what the real readers make of it.
class Jpeg : public Exif {};

TEST_F(Jpeg, MarkersCarryExifRawChunksAndTheLog) {
    // Fixed dates keep the file the same from run to run.
    set_exif_dates("2026:12:14 10:00:00", "2026:12:14 10:00:00", "2026:12:14 10:00:00");
    image_buffer* img = make_rgb_image(64, 48, tiles);
    // The log starts in a block of IMAGE_TEXT_CAPACITY bytes; writing appends "\r\n" to it.
    img->text = static_cast<char*>(std::calloc(IMAGE_TEXT_CAPACITY, 1));
    std::strcpy(img->text, "\r\nstage one\n");
    std::vector<uint8_t> raw(150000);
    for (size_t i = 0; i < raw.size(); i++) {
        // Bytes vary along the file, so chunks joined in the wrong order would not compare equal.
        raw[i] = uint8_t(i * 13 + i / 256);
    }
    img->raw_bytes = static_cast<uint8_t*>(std::malloc(raw.size()));
    std::memcpy(img->raw_bytes, raw.data(), raw.size());
    // 37,500 x 1, a quarter of the 150,000 bytes.
    img->raw_xsize = int32_t(raw.size() / 4);
    img->raw_ysize = 1;
    const std::string path = scratch_path("picture.jpg");
    ASSERT_EQ(write(path.c_str(), img), 1);
    EXPECT_EQ(img->raw_kind, RAW_ATTACHMENT_RAWFILE);
    EXPECT_STREQ(img->text, "\r\nstage one\n\r\n");

    const std::vector<uint8_t> bytes = read_file(path);
    const std::vector<jpeg_segment> segments = jpeg_segments(bytes);
    ASSERT_GE(segments.size(), 7u);
    EXPECT_EQ(segments[0].marker, 0xD8);
    EXPECT_EQ(segments[1].marker, 0xE1);
    EXPECT_EQ(std::string(segments[1].payload.begin(), segments[1].payload.begin() + 6),
              std::string("Exif\0\0", 6));
    std::vector<uint8_t> joined;
    // 150,000 bytes split as 63,000 + 63,000 + 24,000.
    const size_t payloads[3] = {63000, 63000, 24000};
    for (int i = 0; i < 3; i++) {
        const jpeg_segment& chunk = segments[2 + i];
        EXPECT_EQ(chunk.marker, 0xE2);
        // Each payload is the 10-byte header "Zarnraw0" plus the digit and a blank, then the data.
        ASSERT_EQ(chunk.payload.size(), 10 + payloads[i]);
        EXPECT_EQ(std::string(chunk.payload.begin(), chunk.payload.begin() + 10),
                  "Zarnraw0" + std::to_string(i) + " ");
        joined.insert(joined.end(), chunk.payload.begin() + 10, chunk.payload.end());
    }
    EXPECT_EQ(joined, raw);
    EXPECT_EQ(segments[5].marker, 0xFE);
    // The 14 characters "\r\nstage one\n\r\n" and the NUL after them make 15 bytes.
    EXPECT_EQ(segments[5].payload, std::vector<uint8_t>(img->text, img->text + 15));
    for (const jpeg_segment& s : segments) {
        EXPECT_NE(s.marker, 0xE0) << "no JFIF header";
        EXPECT_NE(s.marker, 0xEE) << "no Adobe marker";
        // SOF0 payload: precision, height, width and component count take 6 bytes, then 3 per
        // component, so the sampling bytes of Y, Cb and Cr sit at 7, 10 and 13; 0x21 means 2
        // across and 1 down.
        if (s.marker == 0xC0) { // baseline frame: Y sampled 2 x 1, chroma 1 x 1
            ASSERT_EQ(s.payload.size(), 15u);
            EXPECT_EQ(s.payload[7], 0x21);
            EXPECT_EQ(s.payload[10], 0x11);
            EXPECT_EQ(s.payload[13], 0x11);
        }
    }
    decoded_jpeg decoded;
    ASSERT_TRUE(decode_jpeg(bytes, &decoded));
    EXPECT_EQ(decoded.width, 64);
    EXPECT_EQ(decoded.height, 48);

    // A second write extends the log once more.
    ASSERT_EQ(write(path.c_str(), img), 1);
    // Each write appends another "\r\n".
    EXPECT_STREQ(img->text, "\r\nstage one\n\r\n\r\n");
    image_free(img);
}

// A picture with a log and a raw attachment, the same every time.
image_buffer* logged_picture(uint32_t width, uint32_t height) {
    image_buffer* img = make_rgb_image(width, height, tiles);
    img->text = static_cast<char*>(std::calloc(IMAGE_TEXT_CAPACITY, 1));
    std::strcpy(img->text, "\r\nstage one\n");
    // 70,000 raw bytes need two chunks: 63,000 and 7,000.
    img->raw_bytes = static_cast<uint8_t*>(std::malloc(70000));
    for (size_t i = 0; i < 70000; i++)
        img->raw_bytes[i] = uint8_t(i * 7 + i / 300);
    img->raw_xsize = 70000 / 4;
    img->raw_ysize = 1;
    return img;
}

// The file, with its three date and time texts (the moment of writing) blanked.
std::vector<uint8_t> undated(const std::string& path) {
    std::vector<uint8_t> bytes = read_file(path);
    // Any 19 bytes with colons at 4, 7, 13 and 16 and a blank at 10 match the "YYYY:MM:DD
    // HH:MM:SS" shape and are filled with '#'; only the first 4096 bytes, where the EXIF block
    // lies, are searched.
    for (size_t i = 0; i + 19 <= bytes.size() && i < 4096; i++) {
        const uint8_t* p = bytes.data() + i;
        if (p[4] == ':' && p[7] == ':' && p[10] == ' ' && p[13] == ':' && p[16] == ':')
            std::fill(bytes.begin() + i, bytes.begin() + i + 19, '#');
    }
    return bytes;
}

TEST_F(Jpeg, PictureDataCompressedAsTheRowsComeGivesTheSameFile) {
    const std::string plain_path = scratch_path("plain.jpg"), path = scratch_path("streamed.jpg");
    // With 45 rows: 1 band reports all rows at once, 3 bands report 15, 30 and 45, and 45 bands
    // report one row at a time.
    for (const uint32_t bands : {1u, 3u, 45u}) {
        image_buffer* plain = logged_picture(67, 45);
        ASSERT_EQ(write(plain_path.c_str(), plain), 1);
        image_buffer* img = logged_picture(67, 45);
        jpeg_stream* stream = jpeg_stream_start(img->pixels, img->width, img->height);
        ASSERT_NE(stream, nullptr);
        for (uint32_t band = 1; band <= bands; band++)
            jpeg_stream_rows_final(stream, img->height * band / bands);
        ASSERT_EQ(jpeg_stream_finish(stream), 1);
        ASSERT_EQ(write_with_jpeg_stream(path.c_str(), img, stream), 1);
        // The bytes must match the plain writer's except for the blanked dates.
        EXPECT_EQ(undated(path), undated(plain_path)) << bands << " bands";
        EXPECT_STREQ(img->text, plain->text);
        jpeg_stream_free(stream);
        image_free(img);
        image_free(plain);
    }
}

TEST_F(Jpeg, StreamThatMissesRowsIsNotUsed) {
    const std::string plain_path = scratch_path("plain.jpg"), path = scratch_path("short.jpg");
    image_buffer* plain = logged_picture(40, 30);
    ASSERT_EQ(write(plain_path.c_str(), plain), 1);
    image_buffer* img = logged_picture(40, 30);
    jpeg_stream* stream = jpeg_stream_start(img->pixels, img->width, img->height);
    ASSERT_NE(stream, nullptr);
    // Only 20 of 30 rows are final, so the stream is incomplete and the writer must fall back to
    // compressing the whole picture itself.
    jpeg_stream_rows_final(stream, 20);
    EXPECT_EQ(jpeg_stream_finish(stream), 0);
    // Written by the plain writer instead.
    ASSERT_EQ(write_with_jpeg_stream(path.c_str(), img, stream), 1);
    EXPECT_EQ(undated(path), undated(plain_path));
    jpeg_stream_free(stream);
    // One freed while it waits for rows ends too.
    jpeg_stream_free(jpeg_stream_start(img->pixels, img->width, img->height));
    image_free(img);
    image_free(plain);
}

TEST_F(Jpeg, TextIsGrownWhenItsBlockIsFull) {
    image_buffer* img = make_rgb_image(8, 8, tiles);
    // The log fills its block but for the terminator and is duplicated at exactly that size, so
    // appending "\r\n" needs a larger block.
    const std::string log(IMAGE_TEXT_CAPACITY - 1, 'x');
    img->text = strdup(log.c_str());
    FILE* file = std::tmpfile();
    ASSERT_EQ(writeJPG(file, img), 1);
    EXPECT_EQ(std::string(img->text), log + "\r\n");
    std::fclose(file);
    image_free(img);
}

TEST_F(Jpeg, ExiftoolReadsTheIdentityAndTheThumbnail) {
    image_buffer* img = make_rgb_image(64, 48, tiles);
    set_exif_identity("Maker X", "Model Y", "Software Z");
    const std::string path = scratch_path("identity.jpg");
    ASSERT_EQ(write(path.c_str(), img), 1);
    int status = 0;
    // -s -s -s prints values only and -f prints "-" for an absent tag, so seven tags give seven
    // lines.
    const std::string tags =
        run_tool("exiftool -s -s -s -f -Make -Model -Software -ModifyDate -ExifImageWidth "
                 "-ExifImageHeight -ThumbnailLength '" +
                     path + "' 2>&1",
                 &status);
    ASSERT_EQ(status, 0) << tags;
    std::vector<std::string> lines;
    for (size_t start = 0, end; (end = tags.find('\n', start)) != std::string::npos;
         start = end + 1) {
        lines.push_back(tags.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), 7u) << tags;
    EXPECT_EQ(lines[0], "Maker X");
    EXPECT_EQ(lines[1], "Model Y");
    EXPECT_EQ(lines[2], "Software Z");
    // ModifyDate holds 19 characters of date and time.
    EXPECT_EQ(lines[3].size(), 19u) << lines[3];
    EXPECT_EQ(lines[4], "64");
    EXPECT_EQ(lines[5], "48");
    EXPECT_NE(lines[6], "-");

    const std::string thumbnail_path = scratch_path("thumbnail.jpg");
    // -b writes the thumbnail's bytes as they are.
    run_tool("exiftool -b -ThumbnailImage '" + path + "' > '" + thumbnail_path + "'", &status);
    ASSERT_EQ(status, 0);
    decoded_jpeg thumbnail;
    ASSERT_TRUE(decode_jpeg(read_file(thumbnail_path), &thumbnail));
    EXPECT_EQ(thumbnail.width, 160);
    EXPECT_EQ(thumbnail.height, 120);

    // The -Validate check reports "OK" only when exiftool finds nothing to warn about.
    const std::string validation = run_tool("exiftool -s -s -s -Validate '" + path + "'", &status);
    EXPECT_EQ(validation, "OK\n");

    // -q keeps exiv2 quiet and -pt prints each tag with its value.
    const std::string exiv2 = run_tool("exiv2 -q -pt '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << exiv2;
    EXPECT_NE(exiv2.find("Exif.Photo.PixelXDimension"), std::string::npos) << exiv2;
    EXPECT_NE(exiv2.find("Model Y"), std::string::npos) << exiv2;
    image_free(img);
}

} // namespace
