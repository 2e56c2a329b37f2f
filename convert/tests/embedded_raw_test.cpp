// The raw file a JPEG or PNG picture carries: taken out whole from pictures
// the writer made, refused clearly when its chunks are missing, out of
// order, damaged or cut short.
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "convert/embedded_raw.h"
#include "convert/picture_identity.h"
#include "convert/raw_conversion.h"
#include "libzarnimg/raw_attachment.h"
#include "libzarnimg/tests/picture_check.h"
#include "libzarnimg/zarnimg.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Gives a diagonal grey ramp: (x+y)*16 is kept to a byte and copied into all three channels. For
// example, x=3 and y=2 give 80, which is 0x505050.
uint32_t grey(uint32_t x, uint32_t y) {
    return ((x + y) * 16 & 0xFF) * 0x010101;
}

// Produces pseudo-random bytes from a linear congruential step, keeping bits 16 to 23 of each
// state. The same size and seed always give the same bytes, so the extracted file can be compared
// with them.
std::vector<uint8_t> Bytes(size_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return bytes;
}

// A JPEG picture written by the picture writer, carrying `raw` (whose length
// is a multiple of 4, as the writer stores whole words).
std::vector<uint8_t> WriterJpeg(std::vector<uint8_t> raw) {
    image_buffer* img = make_rgb_image(16, 8, grey);
    img->raw_kind = RAW_ATTACHMENT_RAWFILE;
    // The attachment is counted in 32-bit words, so any bytes past the last whole word would not
    // be carried.
    img->raw_xsize = static_cast<int32_t>(raw.size() / 4);
    img->raw_ysize = 1;
    // An empty file leaves no bytes and zero words.
    img->raw_bytes = raw.empty() ? nullptr : raw.data();
    const std::string path = scratch_path("carrier.jpg");
    EXPECT_EQ(write(path.c_str(), img), 1);
    // The bytes belong to `raw`, so the record lets go of them before it is freed.
    img->raw_bytes = nullptr;
    image_free(img);
    std::vector<uint8_t> jpeg = read_file(path);
    std::remove(path.c_str());
    return jpeg;
}

// A PNG picture written by the picture writer, carrying `raw` in its zaRD
// chunk; pngcheck finds it sound.
std::vector<uint8_t> WriterPng(std::vector<uint8_t> raw) {
    image_buffer* img = make_rgb_image(16, 8, grey);
    // Unlike WriterJpeg, an empty file sets no attachment at all. The result is a picture without
    // a zaRD chunk, which the "no chunk" case and PngWith rely on.
    if (!raw.empty()) {
        img->raw_kind = RAW_ATTACHMENT_RAWFILE;
        img->raw_xsize = static_cast<int32_t>(raw.size() / 4);
        img->raw_ysize = 1;
        img->raw_bytes = raw.data();
    }
    const std::string path = scratch_path("carrier.png");
    EXPECT_EQ(write(path.c_str(), img), 1);
    img->raw_bytes = nullptr;
    image_free(img);
    int status = 0;
    // A non-zero pngcheck status fails the test and shows its output.
    const std::string check = run_tool("pngcheck '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    std::vector<uint8_t> png = read_file(path);
    std::remove(path.c_str());
    return png;
}

uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// A PNG chunk with its length and CRC.
std::vector<uint8_t> PngChunk(const std::string& type, const std::vector<uint8_t>& data) {
    // The length field counts only the data, while the CRC covers type and data, starting 4 bytes
    // in. This matches what the chunk walker checks.
    std::vector<uint8_t> chunk = {
        static_cast<uint8_t>(data.size() >> 24), static_cast<uint8_t>(data.size() >> 16),
        static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0L, chunk.data() + 4, static_cast<uInt>(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) {
        chunk.push_back(static_cast<uint8_t>(crc >> shift));
    }
    return chunk;
}

std::vector<uint8_t> Packed(const std::vector<uint8_t>& bytes) {
    // compressBound gives the worst-case size, and compress lowers `length` to the size actually
    // used.
    uLongf length = compressBound(static_cast<uLong>(bytes.size()));
    std::vector<uint8_t> packed(length);
    EXPECT_EQ(compress(packed.data(), &length, bytes.data(), static_cast<uLong>(bytes.size())),
              Z_OK);
    packed.resize(length);
    return packed;
}

// The writer's PNG picture without its zaRD chunk, with `chunks` put in
// just before IEND instead.
std::vector<uint8_t> PngWith(const std::vector<std::vector<uint8_t>>& chunks) {
    const std::vector<uint8_t> png = WriterPng({});
    // IEND has no data, so it is exactly length, type and CRC. Because the base picture has no
    // zaRD chunk, the inserted chunks are the only ones of that type.
    std::vector<uint8_t> out(png.begin(), png.end() - 12); // IEND is the last 12 bytes
    for (const auto& chunk : chunks) {
        out.insert(out.end(), chunk.begin(), chunk.end());
    }
    out.insert(out.end(), png.end() - 12, png.end());
    return out;
}

std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    // A JPEG segment length counts its own two bytes and the payload but not the marker. For
    // example, a 6-byte payload gives 0x00 0x08.
    std::vector<uint8_t> bytes = {0xFF, marker, static_cast<uint8_t>((payload.size() + 2) >> 8),
                                  static_cast<uint8_t>(payload.size() + 2)};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// The header text, such as "Zarnraw00 ", comes first in the segment's payload, followed by that
// chunk's share of the file.
std::vector<uint8_t> Chunk(const std::string& header, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> payload(header.begin(), header.end());
    payload.insert(payload.end(), data.begin(), data.end());
    return Segment(RAW_CHUNK_MARKER, payload);
}

// SOI, the segments, then the start of a scan and the end of the picture.
std::vector<uint8_t> HandMadeJpeg(const std::vector<std::vector<uint8_t>>& segments) {
    std::vector<uint8_t> jpeg = {0xFF, 0xD8};
    for (const auto& segment : segments) {
        jpeg.insert(jpeg.end(), segment.begin(), segment.end());
    }
    // This start-of-scan segment names one component, with Ss 0 and Se 63. There is no frame
    // header or tables: the picture only lays out the markers that the extractor walks.
    const std::vector<uint8_t> scan = Segment(0xDA, {1, 1, 0, 0, 63, 0});
    jpeg.insert(jpeg.end(), scan.begin(), scan.end());
    // Two bytes of scan data are followed by the end-of-picture marker FFD9.
    jpeg.insert(jpeg.end(), {0x12, 0x34, 0xFF, 0xD9});
    return jpeg;
}

EmbeddedRawStatus Extract(const std::vector<uint8_t>& jpeg, std::vector<uint8_t>* raw) {
    return extract_embedded_raw(jpeg.data(), jpeg.size(), raw);
}

TEST(EmbeddedRawTest, TakesOutWhatTheWriterEmbedded) {
    // The sizes straddle the chunk payload: one word, exactly one chunk, one chunk plus a word, a
    // middle size, and a last short chunk after eleven full ones.
    for (size_t size : {size_t{4}, RAW_CHUNK_PAYLOAD, RAW_CHUNK_PAYLOAD + 4, size_t{150000},
                        11 * RAW_CHUNK_PAYLOAD + 8}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> raw = Bytes(size, static_cast<uint32_t>(size));
        const std::vector<uint8_t> jpeg = WriterJpeg(raw);
        std::vector<uint8_t> taken;
        ASSERT_EQ(Extract(jpeg, &taken), EmbeddedRawStatus::found);
        EXPECT_EQ(taken, raw);
        decoded_jpeg picture;
        // Carrying the raw file must not stop the JPEG from decoding as an ordinary picture.
        EXPECT_TRUE(decode_jpeg(jpeg, &picture)); // still an ordinary picture
    }
    // `taken` starts out non-empty, so the check below shows that a picture without a chunk clears
    // it.
    std::vector<uint8_t> taken = {1, 2, 3};
    EXPECT_EQ(Extract(WriterJpeg({}), &taken), EmbeddedRawStatus::none);
    EXPECT_TRUE(taken.empty());
}

// Chunks that do not add up to the whole file are never taken for it.
TEST(EmbeddedRawTest, RefusesChunksThatDoNotMakeAWholeFile) {
    const std::vector<uint8_t> full = Bytes(RAW_CHUNK_PAYLOAD, 1);
    const std::vector<uint8_t> rest = Bytes(100, 2);
    const std::vector<uint8_t> profile = Segment(0xE2, {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F'});
    const std::vector<uint8_t> exif = Segment(0xE1, {'E', 'x', 'i', 'f', 0, 0});
    // As the cases show, numbering starts at 00 with two digits followed by a blank, and every
    // chunk but the last must hold a full RAW_CHUNK_PAYLOAD. The chunks need not be adjacent,
    // since other segments may sit between them.
    const struct {
        const char* what;
        std::vector<std::vector<uint8_t>> segments;
        EmbeddedRawStatus status;
    } cases[] = {
        {"whole, with another program's APP2 between",
         {exif, Chunk("Zarnraw00 ", full), profile, Chunk("Zarnraw01 ", rest)},
         EmbeddedRawStatus::found},
        {"no chunk", {exif, profile}, EmbeddedRawStatus::none},
        {"second chunk missing",
         {Chunk("Zarnraw00 ", full), Chunk("Zarnraw02 ", rest)},
         EmbeddedRawStatus::incomplete},
        {"first chunk missing", {Chunk("Zarnraw01 ", rest)}, EmbeddedRawStatus::incomplete},
        {"out of order",
         {Chunk("Zarnraw01 ", full), Chunk("Zarnraw00 ", rest)},
         EmbeddedRawStatus::incomplete},
        {"repeated",
         {Chunk("Zarnraw00 ", full), Chunk("Zarnraw00 ", rest)},
         EmbeddedRawStatus::incomplete},
        {"short chunk before the last",
         {Chunk("Zarnraw00 ", rest), Chunk("Zarnraw01 ", rest)},
         EmbeddedRawStatus::incomplete},
        {"number without its leading zero",
         {Chunk("Zarnraw0 ", rest)},
         EmbeddedRawStatus::incomplete},
        {"number not followed by a blank",
         {Chunk("Zarnraw00", rest)},
         EmbeddedRawStatus::incomplete},
        {"empty chunk", {Chunk("Zarnraw00 ", {})}, EmbeddedRawStatus::incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> taken;
        EXPECT_EQ(Extract(HandMadeJpeg(c.segments), &taken), c.status);
        if (c.status == EmbeddedRawStatus::found) {
            // A found file is the first chunk's bytes followed by the second's.
            std::vector<uint8_t> whole = full;
            whole.insert(whole.end(), rest.begin(), rest.end());
            EXPECT_EQ(taken, whole);
        } else {
            // Every refusal leaves the output empty rather than holding a partial file.
            EXPECT_TRUE(taken.empty());
        }
    }
}

// A picture cut short: inside a chunk, after some chunks, or before any.
TEST(EmbeddedRawTest, PictureCutShort) {
    const std::vector<uint8_t> jpeg = WriterJpeg(Bytes(150000, 3));
    std::vector<uint8_t> taken;
    // Each of these cuts is expected to make the carried file incomplete.
    for (size_t cut : {size_t{100000}, size_t{63100}, size_t{40000}}) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> head(jpeg.begin(), jpeg.begin() + cut);
        EXPECT_EQ(Extract(head, &taken), EmbeddedRawStatus::incomplete);
    }
    const std::vector<uint8_t> head(jpeg.begin(), jpeg.begin() + 30);
    // A head of only 30 bytes is expected to count as damaged, not incomplete.
    EXPECT_EQ(Extract(head, &taken), EmbeddedRawStatus::damaged);
    const std::vector<uint8_t> raw = Bytes(100, 4);
    // Plain pseudo-random bytes are expected not to count as a picture at all.
    EXPECT_EQ(Extract(raw, &taken), EmbeddedRawStatus::not_picture);
    // Every refusal has a text to show the user.
    for (EmbeddedRawStatus status : {EmbeddedRawStatus::not_picture, EmbeddedRawStatus::none,
                                     EmbeddedRawStatus::incomplete, EmbeddedRawStatus::damaged}) {
        EXPECT_NE(embedded_raw_problem(status), nullptr);
    }
}

// A PNG picture carries the raw file zlib-packed in one chunk: taken out
// whole, and refused clearly when that chunk is damaged, repeated or cut
// short, or unpacks to more than any raw file.
TEST(EmbeddedRawTest, PngPictureGivesItsRawFileOrAClearRefusal) {
    for (size_t size : {size_t{4}, size_t{150000}}) {
        SCOPED_TRACE(size);
        const std::vector<uint8_t> raw = Bytes(size, static_cast<uint32_t>(size));
        std::vector<uint8_t> taken;
        ASSERT_EQ(Extract(WriterPng(raw), &taken), EmbeddedRawStatus::found);
        EXPECT_EQ(taken, raw);
    }
    const std::vector<uint8_t> raw = Bytes(5000, 9);
    const std::vector<uint8_t> carrier = WriterPng(raw);
    const std::vector<uint8_t> packed = Packed(raw);
    // Flipping the lowest bit of the last CRC byte leaves the data intact but makes the walker
    // report a CRC mismatch.
    std::vector<uint8_t> bad_crc = PngChunk("zaRD", packed);
    bad_crc[bad_crc.size() - 1] ^= 1;
    std::vector<uint8_t> bad_stream = packed;
    // Flipping one bit in the middle of the zlib stream damages it.
    bad_stream[packed.size() / 2] ^= 0x40;
    // Dropping the last 10 bytes removes the stream's 4-byte Adler-32 trailer and some compressed
    // data.
    const std::vector<uint8_t> stream_cut(packed.begin(), packed.end() - 10);
    std::vector<uint8_t> trailing = packed;
    // A single zero byte after a complete stream must also be refused.
    trailing.push_back(0);
    const std::string tag = "zaRD";
    // The search finds the chunk type, and stepping back 4 bytes reaches the chunk's length field.
    const size_t chunk_at =
        std::search(carrier.begin(), carrier.end(), tag.begin(), tag.end()) - carrier.begin() - 4;
    ASSERT_LT(chunk_at, carrier.size());
    // This is the first byte past the zaRD chunk's CRC. A picture cut there still yields the file,
    // because reaching IEND is not required.
    const size_t after_chunk = chunk_at + 12 + BigEndian32(carrier.data() + chunk_at);
    // The CRC and stream cases are built by PngWith, which carries a base picture with no zaRD
    // chunk of its own. The oversized case compresses MAX_EMBEDDED_RAW_SIZE+1 zero bytes into a
    // small chunk, so the limit must apply to the unpacked size.
    const struct {
        const char* what;
        std::vector<uint8_t> png;
        EmbeddedRawStatus status;
    } cases[] = {
        {"cut after the chunk",
         std::vector<uint8_t>(carrier.begin(), carrier.begin() + after_chunk),
         EmbeddedRawStatus::found},
        {"no chunk", WriterPng({}), EmbeddedRawStatus::none},
        {"cut inside the chunk",
         std::vector<uint8_t>(carrier.begin(), carrier.begin() + chunk_at + 100),
         EmbeddedRawStatus::incomplete},
        {"cut before the chunk", std::vector<uint8_t>(carrier.begin(), carrier.begin() + 40),
         EmbeddedRawStatus::damaged},
        {"chunk CRC wrong", PngWith({bad_crc}), EmbeddedRawStatus::incomplete},
        {"packed bytes damaged", PngWith({PngChunk("zaRD", bad_stream)}),
         EmbeddedRawStatus::incomplete},
        {"packed stream cut short", PngWith({PngChunk("zaRD", stream_cut)}),
         EmbeddedRawStatus::incomplete},
        {"bytes after the packed stream", PngWith({PngChunk("zaRD", trailing)}),
         EmbeddedRawStatus::incomplete},
        {"empty file packed", PngWith({PngChunk("zaRD", Packed({}))}),
         EmbeddedRawStatus::incomplete},
        {"repeated", PngWith({PngChunk("zaRD", packed), PngChunk("zaRD", packed)}),
         EmbeddedRawStatus::incomplete},
        {"unpacks to more than any raw file",
         PngWith({PngChunk("zaRD", Packed(std::vector<uint8_t>(MAX_EMBEDDED_RAW_SIZE + 1)))}),
         EmbeddedRawStatus::incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> taken;
        EXPECT_EQ(Extract(c.png, &taken), c.status);
        // Found cases must give back the 5,000-byte file exactly, and refused ones an empty
        // output.
        if (c.status == EmbeddedRawStatus::found) {
            EXPECT_EQ(taken, raw);
        } else {
            EXPECT_TRUE(taken.empty());
        }
    }
}

// A raw file whose length is not a multiple of 4 travels whole: the picture
// carries it padded to whole words, and converting it again gives the same
// picture.
TEST(EmbeddedRawTest, ConvertingTheCarriedRawFileGivesTheSamePicture) {
    std::vector<uint8_t> raw;
    ASSERT_TRUE(SynthesizeRaw(DrawSampleScene(SampleScene::ColourChart, 66, 50), {5, true}, &raw));
    // One extra byte makes the length not a multiple of 4, so the conversion must pad the
    // attachment to whole words.
    raw.push_back(0x5A); // a length that is not a multiple of 4
    ASSERT_NE(raw.size() % 4, 0u);
    const std::string first = scratch_path("first.jpg");
    const std::string again = scratch_path("again.jpg");
    RawConversion request;
    request.raw = raw.data();
    request.raw_size = raw.size();
    request.attach_raw = true;
    request.output_path = first.c_str();
    ASSERT_EQ(convert_raw(request).status, ConversionStatus::ok);

    std::vector<uint8_t> input = read_file(first);
    // take_raw_from_input replaces the picture's bytes with the raw file it carries. That file
    // comes back padded with zeros to the next multiple of 4.
    ASSERT_EQ(take_raw_from_input(&input), EmbeddedRawStatus::found);
    std::vector<uint8_t> padded = raw;
    padded.resize((raw.size() + 3) / 4 * 4, 0);
    EXPECT_EQ(input, padded);
    request.raw = input.data();
    request.raw_size = input.size();
    request.output_path = again.c_str();
    // The padded file converts again. The decoder reads the padding as it reads bytes past a
    // file's end, so the pixels must match the first picture exactly.
    ASSERT_EQ(convert_raw(request).status, ConversionStatus::ok);
    decoded_jpeg before;
    decoded_jpeg after;
    ASSERT_TRUE(decode_jpeg(read_file(first), &before));
    ASSERT_TRUE(decode_jpeg(read_file(again), &after));
    EXPECT_EQ(before.rgb, after.rgb);

    // A raw file read as input stays as it is.
    std::vector<uint8_t> plain = raw;
    // Input that is already a raw file is reported as found and left unchanged.
    EXPECT_EQ(take_raw_from_input(&plain), EmbeddedRawStatus::found);
    EXPECT_EQ(plain, raw);
    std::remove(first.c_str());
    std::remove(again.c_str());
}

// The camera's name and dates in the EXIF block, as our writer and exiftool
// (the other byte order) write them; a picture without them names nothing,
// and a date not in the EXIF form counts as none.
TEST(PictureIdentityTest, ReadsMakeModelAndDatesOfEitherByteOrder) {
    // These settings are read by the picture writer, so the JPEG written next carries this make,
    // model and dates.
    set_exif_identity("Hollin", "Nova Mini SD", nullptr);
    set_exif_dates("2004:03:18 09:00:00", "2004:03:18 08:59:22", "2004:03:18 08:59:23");
    std::vector<uint8_t> ours = WriterJpeg({});
    PictureIdentity identity = read_picture_identity(ours.data(), ours.size());
    EXPECT_EQ(identity.make, "Hollin");
    EXPECT_EQ(identity.model, "Nova Mini SD");
    EXPECT_EQ(identity.date_time, "2004:03:18 09:00:00");
    EXPECT_EQ(identity.date_time_original, "2004:03:18 08:59:22");
    EXPECT_EQ(identity.date_time_digitized, "2004:03:18 08:59:23");

    // The three dates use hyphens, blanks in the EXIF form, and a time without seconds. Only the
    // blank one keeps the form, so only that one is read back.
    set_exif_dates("2004-03-18 09:00:00", "    :  :     :  :  ", "2004:03:18 08:59");
    const std::vector<uint8_t> odd = WriterJpeg({});
    identity = read_picture_identity(odd.data(), odd.size());
    EXPECT_EQ(identity.date_time, "");
    EXPECT_EQ(identity.date_time_original, "    :  :     :  :  "); // unknown, but in form
    EXPECT_EQ(identity.date_time_digitized, "");
    // Clearing the identity keeps later pictures in the tests from carrying it.
    reset_exif_identity();

    const std::string path = scratch_path("tagged.jpg");
    write_file(path, ours);
    int status = 0;
    // exiftool strips the picture's own EXIF and writes its own. Its ModifyDate and CreateDate are
    // the DateTime and DateTimeDigitized entries.
    run_tool("exiftool -q -overwrite_original -all= -Make=Far -Model='A rather long model "
             "name from another program' -ModifyDate='2001:02:03 04:05:06' "
             "-DateTimeOriginal='2001:02:03 04:05:07' -CreateDate='2001:02:03 04:05:08' '" +
                 path + "'",
             &status);
    ASSERT_EQ(status, 0);
    const std::vector<uint8_t> theirs = read_file(path);
    // This confirms exiftool wrote big-endian EXIF, so the reader's other byte order is exercised.
    ASSERT_EQ(run_tool("exiftool -s -s -s -ExifByteOrder '" + path + "'", &status),
              "Big-endian (Motorola, MM)\n");
    identity = read_picture_identity(theirs.data(), theirs.size());
    EXPECT_EQ(identity.make, "Far");
    // The model text is well within the 99 bytes the reader keeps.
    EXPECT_EQ(identity.model, "A rather long model name from another program");
    EXPECT_EQ(identity.date_time, "2001:02:03 04:05:06");
    EXPECT_EQ(identity.date_time_original, "2001:02:03 04:05:07");
    EXPECT_EQ(identity.date_time_digitized, "2001:02:03 04:05:08");

    // With all metadata removed, nothing is named and every date counts as none.
    run_tool("exiftool -q -overwrite_original -all= '" + path + "'", &status);
    const std::vector<uint8_t> bare = read_file(path);
    identity = read_picture_identity(bare.data(), bare.size());
    EXPECT_EQ(identity.make, "");
    EXPECT_EQ(identity.model, "");
    EXPECT_EQ(identity.date_time, "");
    EXPECT_EQ(identity.date_time_original, "");
    std::remove(path.c_str());
}

} // namespace
