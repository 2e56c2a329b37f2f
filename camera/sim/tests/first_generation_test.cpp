// First-generation firmware driven with raw 16-byte commands.
#include "sim_test_support.h"

#include <gtest/gtest.h>

namespace {

using sim::BulkResult;
using simtest::CameraFolder;
using simtest::Gen1Host;
using simtest::Pattern;
namespace fs = std::filesystem;

// A raw file whose first byte (its size code) is the reply kind.
std::vector<uint8_t> RawFile(uint8_t size_code, size_t size, uint32_t length_field = 0) {
    // Pattern fills the file, then byte 0 becomes the size code and bytes 8 to 11 a little-endian
    // length field, so the size must be at least 12.
    std::vector<uint8_t> bytes = Pattern(size, size_code);
    bytes[0] = size_code;
    wire::WriteLe32(&bytes[8], length_field);
    return bytes;
}

// One directory section as Sections reads it: its id, its picture names, and the sizes, which only
// the long format carries.
struct Section {
    uint16_t id = 0;
    std::vector<std::string> names;
    std::vector<uint32_t> sizes;
};

// Walks the directory reply the way the host does.
std::vector<Section> Sections(const std::vector<uint8_t>& reply, size_t* stop) {
    // The format byte at offset 0 chooses both the byte order that ReadDirectoryWord uses and the
    // layout of each record.
    const uint8_t format = reply[0];
    const bool long_format = format == wire::kDirectoryFormatLong;
    std::vector<Section> sections;
    size_t p = wire::kDirectorySectionsOffset;
    // At most two sections are walked. The walk also stops when fewer than 4 bytes remain for
    // another section header.
    while (sections.size() < 2 && p + 4 <= reply.size()) {
        Section s;
        s.id = wire::ReadDirectoryWord(reply.data(), reply.size(), format, p);
        // A zero id ends the list and leaves p on that zero word, so stop points just past the
        // last section.
        if (s.id == 0)
            break;
        // Each section header is 4 bytes: the id word, then the count of records that follow.
        uint16_t count = wire::ReadDirectoryWord(reply.data(), reply.size(), format, p + 2);
        p += 4;
        for (uint16_t i = 0; i < count; ++i) {
            // A long record is 16 bytes holding a name and a size. A short record is a 2-byte
            // picture number from which the name is rebuilt with kPictureNameFormat, so only the
            // long format records sizes.
            if (long_format) {
                wire::LongPictureRecord record;
                wire::LongPictureRecord::Decode(&reply[p], reply.size() - p, &record);
                s.names.push_back(record.Name());
                s.sizes.push_back(record.size);
                p += 16;
            } else {
                char name[16];
                std::snprintf(name, sizeof name, wire::kPictureNameFormat,
                              wire::ReadDirectoryWord(reply.data(), reply.size(), format, p));
                s.names.push_back(name);
                p += 2;
            }
        }
        sections.push_back(s);
    }
    *stop = p;
    return sections;
}

TEST(FirstGenerationTest, DirectoryInBothFormats) {
    // The same folder is listed in the long format 17 and in the short format 3.
    for (int format : {17, 3}) {
        CameraFolder folder;
        folder.Configure({"camera.generation = 1",
                          "camera.directory_format = " + std::to_string(format),
                          "camera.firmware_version = 0x2057", "camera.picture_counter = 12",
                          "camera.resolution = 1", "camera.beep = 1", "camera.low_light = 24",
                          "camera.shut_off = 40", "camera.hardware_revision = 1"});
        folder.WriteFile("internal/IMG0003.RAW", RawFile(1, 1000));
        // A picture in a DCIM subfolder is still listed in the internal section, beside the one in
        // the folder root.
        folder.WriteFile("internal/DCIM/100_NOVA/IMG0012.RAW", RawFile(2, 500));
        folder.WriteFile("internal/NOTES.TXT", Pattern(7, 0)); // no picture number: format 17 only
        folder.WriteFile("card/IMG0020.RAW", RawFile(1, 300));
        auto camera = OpenCamera(folder);
        ASSERT_NE(camera, nullptr);
        EXPECT_EQ(camera->DeviceDescriptor()[12], 0x00); // bcdDevice 0: first generation
        Gen1Host host(camera.get());

        ASSERT_EQ(host.Send(wire::kGen1Directory, 0, 0), BulkResult::Ok);
        std::vector<uint8_t> reply = host.ReadReply();
        // The reply length depends on the format: 65536 bytes for 17 and 32768 for 3.
        ASSERT_EQ(reply.size(), format == 17 ? 65536u : 32768u);
        EXPECT_EQ(reply[0], format);
        EXPECT_EQ(reply[2], 0x01); // production firmware, hardware revision 1
        // Words are little-endian in format 3, big-endian in format 17.
        EXPECT_EQ(reply[256], format == 3 ? 0x57 : 0x20);

        size_t stop = 0;
        auto sections = Sections(reply, &stop);
        ASSERT_EQ(sections.size(), 2u);
        EXPECT_EQ(sections[0].id, wire::kSectionInternal);
        EXPECT_EQ(sections[1].id, wire::kSectionCard);
        // Only the long format lists NOTES.TXT and gives sizes, since the short format keeps
        // nothing but picture numbers.
        if (format == 17) {
            EXPECT_EQ(sections[0].names,
                      (std::vector<std::string>{"IMG0003.RAW", "IMG0012.RAW", "NOTES.TXT"}));
            EXPECT_EQ(sections[0].sizes, (std::vector<uint32_t>{1000, 500, 7}));
        } else {
            EXPECT_EQ(sections[0].names, (std::vector<std::string>{"IMG0003.RAW", "IMG0012.RAW"}));
        }
        EXPECT_EQ(sections[1].names, std::vector<std::string>{"IMG0020.RAW"});

        auto trailer =
            wire::DirectoryTrailer::Decode(reply.data(), reply.size(), reply[0], stop, true);
        EXPECT_EQ(trailer.flags & 0xFF, 0x03); // resolution 01 in bits 1-2, beep
        EXPECT_EQ(trailer.picture_counter, 12);
        EXPECT_EQ(trailer.low_light, 24);
        EXPECT_EQ(trailer.shut_off, 40);
        // Both media report free space, and the card has more of it than the internal memory.
        EXPECT_GT(trailer.remaining_internal, 0);
        EXPECT_GT(trailer.remaining_card, trailer.remaining_internal);
    }
}

TEST(FirstGenerationTest, OlderFirmwareAndOneMedium) {
    CameraFolder folder;
    // Firmware 0x2056 with no card present.
    folder.Configure({"camera.generation = 1", "camera.firmware_version = 0x2056",
                      "camera.low_light = 24", "camera.card.present = 0"});
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen1Host host(camera.get());
    ASSERT_EQ(host.Send(wire::kGen1Directory, 0, 0), BulkResult::Ok);
    auto reply = host.ReadReply();
    ASSERT_FALSE(reply.empty());
    size_t stop = 0;
    auto sections = Sections(reply, &stop);
    ASSERT_EQ(sections.size(), 1u);
    // One empty section header of 4 bytes moves p from kDirectorySectionsOffset to 262, where the
    // zero id stops the walk.
    EXPECT_EQ(stop, 262u); // the zero word after the empty internal section
    auto trailer = wire::DirectoryTrailer::Decode(reply.data(), reply.size(), 17, stop, true);
    EXPECT_EQ(trailer.low_light, 0); // not reported below 0x2057
    // An absent card reports no free space.
    EXPECT_EQ(trailer.remaining_card, 0);
}

TEST(FirstGenerationTest, ModelByteAndFirmwareModes) {
    // Each row gives settings and the model byte expected at reply offset 2, plus the firmware
    // word read big-endian at offset 256.
    struct Case {
        std::vector<std::string> config;
        uint8_t model_byte;
        uint16_t firmware_word;
    };
    // An explicit model_byte overrides the default, including a zero. Mode 3 leaves the firmware
    // word 0xA070, which is 0x2070 with its top bit set.
    const Case cases[] = {
        {{"camera.firmware_mode = 1", "camera.hardware_revision = 1"}, 0x81, 0x2070},
        {{"camera.model_byte = 0x83"}, 0x83, 0x2070},
        {{"camera.model_byte = 0"}, 0x00, 0x2070},
        {{"camera.firmware_mode = 3"}, 0x02, 0xA070},
    };
    for (const Case& c : cases) {
        CameraFolder folder;
        std::vector<std::string> config = c.config;
        // The generation is appended last, so c.config[0] stays the row's own setting for failure
        // messages.
        config.push_back("camera.generation = 1");
        folder.Configure(config);
        auto camera = OpenCamera(folder);
        ASSERT_NE(camera, nullptr);
        Gen1Host host(camera.get());
        ASSERT_EQ(host.Send(wire::kGen1Directory, 0, 0), BulkResult::Ok);
        auto reply = host.ReadReply();
        ASSERT_FALSE(reply.empty());
        EXPECT_EQ(reply[2], c.model_byte) << c.config[0];
        EXPECT_EQ(wire::ReadBe16(&reply[256]), c.firmware_word) << c.config[0];
    }
}

TEST(FirstGenerationTest, ReadFileBlocksFollowTheKind) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t blocks;
    };
    // The number of reply blocks follows the size code in byte 0. For code 255 it follows the
    // length field instead, so 32768 takes two blocks and 32767 takes one.
    const Case cases[] = {
        {"IMG0001.RAW", RawFile(1, 310342), 10},
        {"IMG0002.RAW", RawFile(2, 77000), 3},
        {"IMG0003.RAW", RawFile(255, 40000, 32768), 2},
        {"IMG0004.RAW", RawFile(255, 20000, 32767), 1},
        {"IMG0005.RAW", RawFile(3, 70000), 3}, // longer than its kind: whole blocks all the same
    };
    CameraFolder folder;
    folder.Configure({"camera.generation = 1"});
    // All files are written before the camera opens, so every one of them is there from the start.
    for (const Case& c : cases)
        folder.WriteFile(std::string("card/") + c.name, c.bytes);
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen1Host host(camera.get());
    for (const Case& c : cases) {
        ASSERT_EQ(host.Send(wire::kGen1ReadFile, wire::kGen1MediumCard, 0, c.name), BulkResult::Ok);
        // One BulkIn must fill exactly blocks times the block size, so the camera's block count is
        // checked.
        std::vector<uint8_t> reply(c.blocks * wire::kReplyBlockSize);
        size_t moved = 0;
        ASSERT_EQ(camera->BulkIn(reply.data(), reply.size(), &moved), BulkResult::Ok) << c.name;
        EXPECT_EQ(moved, reply.size()) << c.name;
        // The file comes first and every byte after it up to the end of the last block is zero.
        EXPECT_TRUE(std::equal(c.bytes.begin(), c.bytes.end(), reply.begin())) << c.name;
        EXPECT_TRUE(std::all_of(reply.begin() + c.bytes.size(), reply.end(), [](uint8_t b) {
            return b == 0;
        })) << c.name;
        // The reply is over: the next read waits for ever.
        uint8_t more[512];
        EXPECT_EQ(camera->BulkIn(more, sizeof more, &moved), BulkResult::Timeout) << c.name;
    }
    // A file the camera does not have: one block of kind 0, which the host rejects.
    ASSERT_EQ(host.Send(wire::kGen1ReadFile, wire::kGen1MediumCard, 0, "IMG0099.RAW"),
              BulkResult::Ok);
    auto missing = host.ReadReply();
    ASSERT_EQ(missing.size(), wire::kReplyBlockSize);
    EXPECT_EQ(missing[0], 0);
    // An unknown medium number also answers with a block of kind 0, not with a failed write.
    ASSERT_EQ(host.Send(wire::kGen1ReadFile, 7, 0, "IMG0001.RAW"), BulkResult::Ok);
    uint8_t block[wire::kReplyBlockSize];
    size_t moved = 0;
    ASSERT_EQ(camera->BulkIn(block, sizeof block, &moved), BulkResult::Ok);
    EXPECT_EQ(block[0], 0);
}

TEST(FirstGenerationTest, BatteryInfoAndSettingsCommands) {
    CameraFolder folder;
    folder.Configure({"camera.generation = 1", "camera.battery = 0x1F", "camera.hardware_id = 0x42",
                      "camera.picture_counter = 9"});
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen1Host host(camera.get());

    // The battery reply carries its own kind in byte 0 and the configured battery value in byte 3.
    ASSERT_EQ(host.Send(wire::kGen1Battery, 0, 0), BulkResult::Ok);
    auto battery = host.ReadReply();
    ASSERT_EQ(battery.size(), wire::kReplyBlockSize);
    EXPECT_EQ(battery[0], wire::kBatteryReplyKind);
    EXPECT_EQ(battery[3], 0x1F);
    // Info with argument 1 returns the configured hardware id in byte 3.
    ASSERT_EQ(host.Send(wire::kGen1Info, 1, 0), BulkResult::Ok);
    auto info = host.ReadReply();
    ASSERT_EQ(info.size(), wire::kReplyBlockSize);
    EXPECT_EQ(info[3], 0x42);

    // Each settings command carries its value as the third argument, and all of them succeed.
    for (auto [opcode, value] : {std::pair<uint8_t, uint8_t>{wire::kGen1SetBeep, 0},
                                 {wire::kGen1SetResolution, 2},
                                 {wire::kGen1SetLowLight, 24},
                                 {wire::kGen1SetShutOff, 40},
                                 {wire::kGen1ResetCounter, 0}})
        EXPECT_EQ(host.Send(opcode, 0, value), BulkResult::Ok) << int(opcode);
    camera.reset(); // the settings outlive the session
    camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen1Host again(camera.get());
    ASSERT_EQ(again.Send(wire::kGen1Directory, 0, 0), BulkResult::Ok);
    auto reply = again.ReadReply();
    size_t stop = 0;
    // The sections are walked only to find where the trailer starts.
    Sections(reply, &stop);
    auto trailer = wire::DirectoryTrailer::Decode(reply.data(), reply.size(), 17, stop, true);
    EXPECT_EQ(trailer.flags & 0xFF, 0x04); // resolution code 2 (low), no beep
    // ResetCounter brought the configured counter of 9 down to 0.
    EXPECT_EQ(trailer.picture_counter, 0);
    EXPECT_EQ(trailer.low_light, 24);
    EXPECT_EQ(trailer.shut_off, 40);
}

TEST(FirstGenerationTest, DeletingAndFormatting) {
    CameraFolder folder;
    folder.Configure({"camera.generation = 1"});
    folder.WriteFile("internal/IMG0001.RAW", RawFile(1, 100));
    folder.WriteFile("internal/DCIM/100_NOVA/IMG0002.RAW", RawFile(1, 100));
    folder.WriteFile("card/IMG0003.RAW", RawFile(1, 100));
    folder.WriteFile("card/OTHER/KEEP.TXT", Pattern(5, 0));
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen1Host host(camera.get());

    // The lower-case name still matches IMG0002.RAW inside the DCIM subfolder, so the lookup
    // ignores case and searches subfolders.
    EXPECT_EQ(host.Send(wire::kGen1DeleteFile, 1, 0, "img0002.raw"), BulkResult::Ok);
    EXPECT_FALSE(fs::exists(folder.path() / "internal/DCIM/100_NOVA/IMG0002.RAW"));
    // The same name fails once the file is gone.
    EXPECT_EQ(host.Send(wire::kGen1DeleteFile, 1, 0, "IMG0002.RAW"), BulkResult::Failed);
    EXPECT_EQ(host.Send(wire::kGen1DeleteAll, 1, 0), BulkResult::Ok);
    EXPECT_FALSE(fs::exists(folder.path() / "internal/IMG0001.RAW"));
    // DeleteAll removes the pictures but leaves the folders they were in.
    EXPECT_TRUE(fs::exists(folder.path() / "internal/DCIM/100_NOVA"));

    EXPECT_EQ(host.Send(wire::kGen1Format, 2, 0), BulkResult::Failed); // needs argument 1
    EXPECT_EQ(host.Send(wire::kGen1Format, 2, 1), BulkResult::Ok);
    // Formatting clears everything on the card, including a folder that holds no pictures.
    EXPECT_TRUE(fs::is_empty(folder.path() / "card"));
}

TEST(FirstGenerationTest, WriteProtectedCardAndMalformedCommands) {
    CameraFolder folder;
    folder.Configure({"camera.generation = 1", "camera.card.write_protected = 1"});
    folder.WriteFile("card/IMG0003.RAW", RawFile(1, 100));
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen1Host host(camera.get());
    // On a write-protected card all three commands that would change it fail, and the file
    // survives.
    EXPECT_EQ(host.Send(wire::kGen1DeleteFile, 2, 0, "IMG0003.RAW"), BulkResult::Failed);
    EXPECT_EQ(host.Send(wire::kGen1DeleteAll, 2, 0), BulkResult::Failed);
    EXPECT_EQ(host.Send(wire::kGen1Format, 2, 1), BulkResult::Failed);
    EXPECT_TRUE(fs::exists(folder.path() / "card/IMG0003.RAW"));

    size_t moved = 0;
    // A 15-byte command is one byte short of the 16 the first generation expects, so the write
    // fails.
    const uint8_t fifteen[15] = {wire::kGen1Directory};
    EXPECT_EQ(camera->BulkOut(fifteen, sizeof fifteen, &moved), BulkResult::Failed);
    // An opcode the firmware does not know fails at the write.
    EXPECT_EQ(host.Send(0x77, 0, 0), BulkResult::Failed);
    // A reply the host never read is dropped by the next command.
    ASSERT_EQ(host.Send(wire::kGen1Directory, 0, 0), BulkResult::Ok);
    ASSERT_EQ(host.Send(wire::kGen1Battery, 0, 0), BulkResult::Ok);
    EXPECT_EQ(host.ReadReply()[0], wire::kBatteryReplyKind);
}

} // namespace
