// The shared layouts against hand-written bytes, so that a shifted field
// shows up here rather than as a confused camera.
#include "camera/wire/zarnwire.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Each multi-byte field is written little-endian, so tag 0x01020304 shows up as 04 03 02 01 and
// data_length 0x200 as 00 02 00 00. Byte 16 is always written as zero, and the name starts at byte
// 17.
TEST(WireTest, CommandBlockLayout) {
    wire::CommandBlock command;
    command.tag = 0x01020304;
    command.data_length = 0x200;
    command.flags = wire::kCommandFlagDataIn;
    command.medium = wire::kGen2MediumCard;
    command.opcode = wire::kGen2FileData;
    command.SetName("IMG0001.RAW");
    // The 11-character name fills bytes 17-27. SetName pads the remaining argument bytes 28-30
    // with zeros.
    const std::vector<uint8_t> expected = {
        'n',  'r', 'a', 'Z', 0x04, 0x03, 0x02, 0x01, 0x00, 0x02, 0x00, 0x00, 0x80, 0x02, 0x00, 0x54,
        0x00, 'I', 'M', 'G', '0',  '0',  '0',  '1',  '.',  'R',  'A',  'W',  0,    0,    0};
    auto bytes = command.Encode();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);

    wire::CommandBlock decoded;
    ASSERT_TRUE(wire::CommandBlock::Decode(bytes.data(), bytes.size(), &decoded));
    EXPECT_EQ(decoded.Name(), "IMG0001.RAW");
    EXPECT_TRUE(decoded.DataIn());
    // Decode needs all 31 bytes, so a buffer one byte short is rejected.
    EXPECT_FALSE(wire::CommandBlock::Decode(bytes.data(), bytes.size() - 1, &decoded));

    // SetSector clears all 14 argument bytes before writing the sector. 0x00ABCDEF becomes EF CD
    // AB 00 at bytes 17-20, and byte 21, which held the name's second '0', is now zero.
    command.SetSector(0x00ABCDEF);
    bytes = command.Encode();
    EXPECT_EQ(bytes[17], 0xEF);
    EXPECT_EQ(bytes[19], 0xAB);
    EXPECT_EQ(bytes[21], 0); // the name is gone
}

// Argument index 12 is block byte 29 (17 + 12). A 16-character name is cut to 12, so that byte
// stays NUL.
TEST(WireTest, NamesAreCutAtTwelveCharacters) {
    wire::CommandBlock command;
    command.SetName("ABCDEFGHIJKLMNOP");
    EXPECT_EQ(command.Name(), "ABCDEFGHIJKL");
    EXPECT_EQ(command.Encode()[29], 0); // byte 13 of the name stays the terminator

    // A payload without terminator still yields at most 12 characters.
    uint8_t raw[wire::kShortCommandSize];
    // With every byte set to 'x', the 13-byte payload holds no NUL. The test expects Name to stop
    // at 12 characters anyway.
    for (auto& b : raw)
        b = 'x';
    wire::ShortCommand shortCommand;
    ASSERT_TRUE(wire::ShortCommand::Decode(raw, sizeof raw, &shortCommand));
    EXPECT_EQ(shortCommand.Name(), std::string(12, 'x'));
}

// The signature 0x5A617253 written little-endian gives the bytes 'S', 'r', 'a', 'Z'. Residue
// 0x1234 becomes 34 12 00 00, and the status code sits alone in byte 12.
TEST(WireTest, StatusAndInfoLayouts) {
    wire::StatusBlock status;
    status.tag = 7;
    status.residue = 0x1234;
    status.status = wire::kStatusNoSuchFolder;
    const std::vector<uint8_t> expected = {'S', 'r', 'a', 'Z', 7, 0, 0, 0, 0x34, 0x12, 0, 0, 0xE7};
    auto bytes = status.Encode();
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);

    wire::DeviceInfoBlock info;
    info.info_format = 2;
    info.hardware_revision = 0x0102;
    info.second_version = 0x0304;
    info.hardware_id = 0x0506;
    info.firmware_mode = wire::kFirmwareProduction;
    info.firmware_version = 0x2070;
    info.max_transfer_size = 0x00080000;
    // Bytes 10-11 are never written and stay zero. max_transfer_size 0x00080000 appears as 00 00
    // 08 00 at bytes 12-15.
    const std::vector<uint8_t> infoExpected = {2,    0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 2,
                                               0x70, 0x20, 0,    0,    0x00, 0x00, 0x08, 0x00};
    auto infoBytes = info.Encode();
    EXPECT_EQ(std::vector<uint8_t>(infoBytes.begin(), infoBytes.end()), infoExpected);

    wire::SettingsBlock settings;
    settings.resolution = 1;
    settings.beep = 1;
    settings.remaining_internal = 0x0102;
    settings.remaining_card = 0x0304;
    settings.picture_counter = 0x0506;
    settings.low_light = 24;
    settings.shut_off = 40;
    settings.picture_height = 960;
    settings.picture_width = 1280;
    settings.battery = 0x17;
    // Byte 0 keeps the default reserved value of 0. Height 960 (0x03C0) encodes as C0 03 and width
    // 1280 (0x0500) as 00 05.
    const std::vector<uint8_t> settingsExpected = {0,    1,  1,  0x02, 0x01, 0x04, 0x03, 0x06,
                                                   0x05, 24, 40, 0xC0, 0x03, 0x00, 0x05, 0x17};
    auto settingsBytes = settings.Encode();
    EXPECT_EQ(std::vector<uint8_t>(settingsBytes.begin(), settingsBytes.end()), settingsExpected);

    wire::StorageStatus storage;
    storage.format_version = 2;
    storage.value = 0x11223344;
    storage.byte_value = 5;
    storage.write_protected = 1;
    storage.present = 1;
    // Bytes 1 and 6 are never written and stay zero between format_version, the value 0x11223344
    // (44 33 22 11) and the three single bytes.
    const std::vector<uint8_t> storageExpected = {2, 0, 0x44, 0x33, 0x22, 0x11, 0, 5, 1, 1};
    auto storageBytes = storage.Encode();
    EXPECT_EQ(std::vector<uint8_t>(storageBytes.begin(), storageBytes.end()), storageExpected);
}

// For kind 255 the count is length / 32768 + 1. So 32768 gives 2, 32767 and 0 give 1, and
// 0xFFFFFFFF gives 131071 + 1 = 131072, far above kMaxReplyBlocks.
TEST(WireTest, ReplyBlockCountsByKind) {
    struct Case {
        uint8_t kind;
        uint32_t length; // only for kind 255
        uint32_t blocks;
    };
    const Case cases[] = {{1, 0, 10},
                          {2, 0, 3},
                          {6, 0, 3},
                          {9, 0, 2},
                          {16, 0, 2},
                          {17, 0, 2},
                          {3, 0, 1},
                          {23, 0, 1},
                          {21, 0, 1},
                          {0, 0, 0},
                          {22, 0, 0},
                          {24, 0, 0},
                          {254, 0, 0},
                          {255, 32768, 2},
                          {255, 32767, 1},
                          {255, 0, 1},
                          {255, 0xFFFFFFFF, 131072}};
    for (const Case& c : cases) {
        // Only byte 0 and the length at bytes 8-11 are read, which is why 12 bytes is the minimum
        // first block. All other bytes are zero.
        uint8_t block[12] = {c.kind};
        wire::WriteLe32(&block[8], c.length);
        EXPECT_EQ(wire::ReplyBlockCount(block), c.blocks) << int(c.kind) << " " << c.length;
    }
}

// Offset 256 lies inside the format-3 swapped range [256, 16384), so the low byte 0x57 comes
// first. Format 17 is big-endian there, so 0x20 comes first.
TEST(WireTest, DirectoryWordsFollowTheFormat) {
    std::vector<uint8_t> reply(wire::kDirectoryLongSize);
    wire::WriteDirectoryWord(reply.data(), reply.size(), wire::kDirectoryFormatShort, 256, 0x2057);
    EXPECT_EQ(reply[256], 0x57);
    wire::WriteDirectoryWord(reply.data(), reply.size(), wire::kDirectoryFormatLong, 256, 0x2057);
    EXPECT_EQ(reply[256], 0x20);
    // Beyond the swapped range a format-3 word is read big-endian.
    wire::WriteDirectoryWord(reply.data(), reply.size(), wire::kDirectoryFormatShort, 16384,
                             0x0102);
    EXPECT_EQ(reply[16384], 0x01);
    // Out of range words are neither written nor read.
    wire::WriteDirectoryWord(reply.data(), 10, wire::kDirectoryFormatLong, 9, 0xFFFF);
    EXPECT_EQ(reply[9], 0);
    EXPECT_EQ(wire::ReadDirectoryWord(reply.data(), 10, wire::kDirectoryFormatLong, 9), 0);

    wire::DirectoryTrailer trailer;
    trailer.remaining_internal = 10;
    trailer.remaining_card = 20;
    trailer.flags = wire::kDirectoryResolutionHigh | wire::kDirectoryFlagBeep;
    trailer.picture_counter = 33;
    trailer.low_light = 24;
    trailer.shut_off = 40;
    // With p = 258 the four words land at 260, 262, 264 and 266, and the extended settings start
    // at 268. Format 17 packs low_light into the high byte of one big-endian word, giving 24 then
    // 40 at 268-269. Format 3 uses the low bytes of two little-endian words, at 268 and 270.
    for (uint8_t format : {wire::kDirectoryFormatShort, wire::kDirectoryFormatLong}) {
        std::vector<uint8_t> buffer(wire::kReplyBlockSize);
        trailer.Encode(buffer.data(), buffer.size(), format, 258, true);
        auto back = wire::DirectoryTrailer::Decode(buffer.data(), buffer.size(), format, 258, true);
        EXPECT_EQ(back.remaining_card, 20);
        EXPECT_EQ(back.picture_counter, 33);
        EXPECT_EQ(back.low_light, 24);
        EXPECT_EQ(back.shut_off, 40);
        if (format == wire::kDirectoryFormatLong) {
            EXPECT_EQ(buffer[268], 24); // bytes p+10 and p+11
            EXPECT_EQ(buffer[269], 40);
        } else {
            EXPECT_EQ(buffer[268], 24); // low bytes of words p+10 and p+12
            EXPECT_EQ(buffer[270], 40);
        }
        // With extended false, Decode returns after picture_counter, so low_light keeps its
        // default 0 even though the bytes are present.
        auto old = wire::DirectoryTrailer::Decode(buffer.data(), buffer.size(), format, 258, false);
        EXPECT_EQ(old.low_light, 0);
    }
}

// The 7-character base leaves byte 7 as a blank. The size goes big-endian into bytes 11-14, and
// byte 15 stays zero. On decode the base stops at the first blank.
TEST(WireTest, LongPictureRecord) {
    wire::LongPictureRecord record{"IMG0007", "RAW", 0x00012345};
    auto bytes = record.Encode();
    const std::vector<uint8_t> expected = {'I', 'M', 'G', '0',  '0',  '0',  '7',  ' ',
                                           'R', 'A', 'W', 0x00, 0x01, 0x23, 0x45, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    wire::LongPictureRecord back;
    ASSERT_TRUE(wire::LongPictureRecord::Decode(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.Name(), "IMG0007.RAW");
    EXPECT_EQ(back.size, 0x00012345u);
}

// Encode always writes length 18 and type 1 into bytes 0-1. Product 0x0102 lands as 02 01 at bytes
// 10-11, release 0x0001 as 01 00 at bytes 12-13, and byte 17 is the default configuration count of
// 1.
TEST(WireTest, DeviceDescriptorLayout) {
    wire::DeviceDescriptor descriptor;
    descriptor.vendor_id = wire::kMakerVendorId;
    descriptor.product_id = 0x0102;
    descriptor.device_release = wire::kReleaseSecondGeneration;
    descriptor.device_subclass = 0x11;
    descriptor.device_protocol = 0x22;
    auto bytes = descriptor.Encode();
    EXPECT_EQ(bytes[0], 18);
    EXPECT_EQ(bytes[1], 1);
    EXPECT_EQ(bytes[5], 0x11);
    EXPECT_EQ(bytes[6], 0x22);
    EXPECT_EQ(bytes[10], 0x02);
    EXPECT_EQ(bytes[11], 0x01);
    EXPECT_EQ(bytes[12], 0x01);
    EXPECT_EQ(bytes[13], 0x00);
    EXPECT_EQ(bytes[17], 1);
    wire::DeviceDescriptor back;
    ASSERT_TRUE(wire::DeviceDescriptor::Decode(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.device_release, wire::kReleaseSecondGeneration);
    EXPECT_EQ(back.vendor_id, wire::kMakerVendorId);
}

} // namespace
