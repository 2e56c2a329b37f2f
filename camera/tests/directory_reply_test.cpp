/*
 * Checks ParseDirectoryReply against hand-built directory replies of format 3, with little-endian
 * words, and format 17, with big-endian words and 16-byte records. Each test fills a zeroed buffer
 * with the format byte at 0, the model byte at 2 and the firmware word at 256. After these come
 * sections of a medium id, a count and entries, then a trailer of two remaining counts, flags, a
 * picture counter and two settings. The tests fix where parsing stops, how names and sizes come
 * out, how the firmware version gates the settings and which formats are refused.
 */
#include "camera/directory_reply.h"

#include <gtest/gtest.h>

namespace {

// Words of a format-3 reply are little-endian below offset 16384.
void Le(std::vector<uint8_t>& reply, size_t offset, uint16_t value) {
    // Low byte first: Le(reply, 256, 0x2057) stores 0x57 at 256 and 0x20 at 257.
    reply[offset] = static_cast<uint8_t>(value);
    reply[offset + 1] = static_cast<uint8_t>(value >> 8);
}
// High byte first, the order of format-17 replies: Be(reply, 260, 5) stores 0x00 at 260 and 0x05
// at 261.
void Be(std::vector<uint8_t>& reply, size_t offset, uint16_t value) {
    reply[offset] = static_cast<uint8_t>(value >> 8);
    reply[offset + 1] = static_cast<uint8_t>(value);
}

TEST(DirectoryReply, Format3ReadsBothSectionsAndTheTrailer) {
    // All 32768 bytes start at zero, so every word not set below reads as zero, including the one
    // at 272 where parsing stops.
    std::vector<uint8_t> reply(32768, 0);
    reply[0] = 3;
    reply[2] = 0x81;
    Le(reply, 256, 0x2057);
    Le(reply, 258, 1); // internal memory: pictures 1 and 12
    Le(reply, 260, 2);
    Le(reply, 262, 1);
    Le(reply, 264, 12);
    // The second section starts right after the first one's last entry. Id, count and two entries
    // take 8 bytes, so it starts at 258 + 8 = 266 and ends at 266 + 6 = 272.
    Le(reply, 266, 100); // card: picture 7
    Le(reply, 268, 1);
    Le(reply, 270, 7);
    // p = 272, after the second section
    Le(reply, 274, 10);
    Le(reply, 276, 20);
    Le(reply, 278, 0x0103); // only the low byte counts: beep and high resolution
    Le(reply, 280, 42);
    Le(reply, 282, 24);
    Le(reply, 284, 40);

    DirectoryReply parsed;
    ASSERT_TRUE(ParseDirectoryReply(reply.data(), reply.size(), &parsed));
    EXPECT_EQ(parsed.model_byte, 0x81);
    EXPECT_EQ(parsed.firmware_version, 0x2057);
    ASSERT_EQ(parsed.sections.size(), 2u);
    EXPECT_EQ(parsed.sections[0].medium_id, 1);
    ASSERT_EQ(parsed.sections[0].pictures.size(), 2u);
    // Picture number 12 comes out as the name IMG0012.RAW, zero-padded to four digits.
    EXPECT_EQ(parsed.sections[0].pictures[1].name, "IMG0012.RAW");
    EXPECT_EQ(parsed.sections[0].pictures[1].size, 310342u);
    EXPECT_EQ(parsed.sections[1].medium_id, 100);
    EXPECT_EQ(parsed.sections[1].pictures[0].name, "IMG0007.RAW");
    EXPECT_EQ(parsed.stop_position, 272u);
    EXPECT_EQ(parsed.trailer.remaining_internal, 10);
    EXPECT_EQ(parsed.trailer.remaining_card, 20);
    EXPECT_EQ(parsed.trailer.flags & 0xFF, 0x03);
    EXPECT_EQ(parsed.trailer.picture_counter, 42);
    EXPECT_EQ(parsed.trailer.low_light, 24);
    EXPECT_EQ(parsed.trailer.shut_off, 40);

    // Before firmware 0x2057 the two settings are not in the reply.
    Le(reply, 256, 0x2056);
    // parsed is reused without being reset, so the zeros below also show that the parse clears
    // both settings rather than keeping 24 and 40 from the last call.
    ASSERT_TRUE(ParseDirectoryReply(reply.data(), reply.size(), &parsed));
    EXPECT_EQ(parsed.trailer.low_light, 0);
    EXPECT_EQ(parsed.trailer.shut_off, 0);
    EXPECT_EQ(parsed.trailer.picture_counter, 42);
}

TEST(DirectoryReply, Format17WithoutSectionsReadsTheTrailerFrom260) {
    std::vector<uint8_t> reply(65536, 0);
    reply[0] = 17;
    Be(reply, 256, 0x2100);
    Be(reply, 260, 5);
    Be(reply, 262, 6);
    Be(reply, 264, 0x0001);
    Be(reply, 266, 99);
    reply[268] = 24; // low-light lockout and auto shut-off are single bytes here
    reply[269] = 7;
    DirectoryReply parsed;
    ASSERT_TRUE(ParseDirectoryReply(reply.data(), reply.size(), &parsed));
    EXPECT_TRUE(parsed.sections.empty());
    EXPECT_EQ(parsed.stop_position, 258u);
    EXPECT_EQ(parsed.trailer.remaining_internal, 5);
    EXPECT_EQ(parsed.trailer.remaining_card, 6);
    EXPECT_EQ(parsed.trailer.flags, 1);
    EXPECT_EQ(parsed.trailer.picture_counter, 99);
    EXPECT_EQ(parsed.trailer.low_light, 24);
    EXPECT_EQ(parsed.trailer.shut_off, 7);
}

TEST(DirectoryReply, Format17RecordsAndAnOverlongCount) {
    std::vector<uint8_t> reply(65536, 0);
    reply[0] = 17;
    Be(reply, 258, 100);
    Be(reply, 260, 0xFFFF); // far more records than the reply holds
    const char record[] = "PIC1    JPG";
    // Fills every whole 16-byte slot from 262 on; the last slot starts at 65510 and leaves 10 zero
    // bytes after it.
    for (size_t offset = 262; offset + 16 <= reply.size(); offset += 16) {
        std::copy(record, record + 11, reply.begin() + static_cast<long>(offset));
        reply[offset + 13] = 0x10; // size 4096, big-endian in bytes 11-14
    }
    DirectoryReply parsed;
    ASSERT_TRUE(ParseDirectoryReply(reply.data(), reply.size(), &parsed));
    ASSERT_EQ(parsed.sections.size(), 1u);
    // The 0xFFFF count is cut to the records that fit: (65536 - 262) / 16 = 4079.
    EXPECT_EQ(parsed.sections[0].pictures.size(), (65536u - 262) / 16);
    // The 11-byte name has eight space-padded characters and a three-character extension; it comes
    // out without the padding and with a dot inserted.
    EXPECT_EQ(parsed.sections[0].pictures[0].name, "PIC1.JPG");
    // Bytes 11-14 are 00 00 10 00; read high byte first, they give 0x1000 = 4096.
    EXPECT_EQ(parsed.sections[0].pictures[0].size, 4096u);
    // The bytes after the last whole record are all zero, so the counter reads 0.
    EXPECT_EQ(parsed.trailer.picture_counter, 0);
}

TEST(DirectoryReply, RefusesOtherFormatsAndShortReplies) {
    std::vector<uint8_t> reply(32768, 0);
    for (uint8_t format : {0, 1, 4, 16, 18, 255}) {
        reply[0] = format;
        DirectoryReply parsed;
        // The neighbours of 3 and 17 on each side, plus 0 and 255, are all refused.
        EXPECT_FALSE(ParseDirectoryReply(reply.data(), reply.size(), &parsed)) << int(format);
    }
    // A reply cut short still parses without reading past its end.
    reply[0] = 3;
    DirectoryReply parsed;
    // Only the format byte lies within the given length of 1, so the firmware word at 256 is past
    // the end and the result holds 0.
    EXPECT_TRUE(ParseDirectoryReply(reply.data(), 1, &parsed));
    EXPECT_EQ(parsed.firmware_version, 0);
}

} // namespace
