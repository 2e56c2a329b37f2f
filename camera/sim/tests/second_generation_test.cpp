// Second-generation firmware driven with raw command blocks.
#include "camera/sim/status_codes.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

namespace {

using sim::BulkResult;
using simtest::CameraFolder;
using simtest::Gen2Host;
using simtest::Pattern;
using simtest::RunTool;
namespace fs = std::filesystem;

TEST(SecondGenerationTest, DescriptorAndDeviceInfoFromHandWrittenBytes) {
    CameraFolder folder;
    folder.Configure({"camera.firmware_version = 0x2071", "camera.hardware_revision = 3",
                      "camera.hardware_id = 0x0042", "camera.second_version = 0x0105",
                      "camera.info_format = 1", "camera.firmware_mode = 255"});
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    std::vector<uint8_t> descriptor = camera->DeviceDescriptor();
    ASSERT_EQ(descriptor.size(), 18u);
    // The descriptor's bcdDevice is 18 bytes into no more than this, and the vendor id is read
    // little-endian from offset 8.
    EXPECT_EQ(descriptor[12], 0x01); // bcdDevice 0x0001: second generation
    EXPECT_EQ(descriptor[13], 0x00);
    EXPECT_EQ(wire::ReadLe16(&descriptor[8]), wire::kMakerVendorId);

    // The 31-byte command is spelled out by hand rather than built with CommandBlock, so parsing
    // is checked against fixed bytes, and every byte after the listed ones is zero.
    const uint8_t command[31] = {'n', 'r', 'a', 'Z', 0x07, 0, 0, 0, 16, 0, 0, 0, 0x80, 0, 0, 0x51};
    size_t moved = 0;
    // The camera takes all 31 bytes in one write.
    ASSERT_EQ(camera->BulkOut(command, sizeof command, &moved), BulkResult::Ok);
    EXPECT_EQ(moved, 31u);
    uint8_t info[16];
    // The data phase is the 16 bytes the command announced.
    ASSERT_EQ(camera->BulkIn(info, sizeof info, &moved), BulkResult::Ok);
    ASSERT_EQ(moved, 16u);
    const uint8_t expected[16] = {1,    3,    0, 0x05, 0x01, 0x42, 0,    255,
                                  0x71, 0x20, 0, 0,    0,    0,    0x20, 0};
    EXPECT_EQ(std::vector<uint8_t>(info, info + 16), std::vector<uint8_t>(expected, expected + 16));
    uint8_t status[13];
    // The status arrives as its own 13-byte transfer after the data.
    ASSERT_EQ(camera->BulkIn(status, sizeof status, &moved), BulkResult::Ok);
    ASSERT_EQ(moved, 13u);
    // Bytes 4 to 7 repeat those of the command.
    const uint8_t expected_status[13] = {'S', 'r', 'a', 'Z', 0x07, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(status, status + 13),
              std::vector<uint8_t>(expected_status, expected_status + 13));
    // Nothing more to read: the camera does not answer.
    EXPECT_EQ(camera->BulkIn(status, sizeof status, &moved), BulkResult::Timeout);
}

TEST(SecondGenerationTest, SettingsAndStorageStatus) {
    CameraFolder folder;
    folder.Configure({"camera.battery = 0x17", "camera.picture_counter = 77",
                      "camera.resolution = 0", "camera.low_light = 24", "camera.shut_off = 40",
                      "camera.card.write_protected = 1", "camera.internal.present = 0"});
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());

    // Settings are read as one 16-byte data phase and decoded with SettingsBlock.
    auto settings = host.In(host.Command(wire::kGen2Settings, 0, 16));
    ASSERT_EQ(settings.status.status, 0);
    wire::SettingsBlock block;
    ASSERT_TRUE(wire::SettingsBlock::Decode(settings.data_in.data(), 16, &block));
    EXPECT_EQ(block.battery, 0x17);
    EXPECT_EQ(block.picture_counter, 77);
    EXPECT_EQ(block.low_light, 24);
    EXPECT_EQ(block.shut_off, 40);
    // At resolution 0 the block reports a width of 640. After resolution 1 is written it reports
    // 1280 by 960.
    EXPECT_EQ(block.picture_width, 640);
    EXPECT_EQ(block.remaining_internal, 0); // no internal memory
    EXPECT_EQ(block.remaining_card, 107);   // an empty 32 MiB card: 64,991 clusters of 512 bytes

    struct Query {
        uint8_t selector;
        uint8_t write_protected;
        uint8_t present;
    };
    // Selector 1 is the absent internal memory and selector 2 the write-protected card, and any
    // other selector, such as 3, is answered with a non-zero status.
    for (const Query& q : {Query{1, 0, 0}, Query{2, 1, 1}}) {
        auto storage = host.In(host.Command(wire::kGen2StorageStatus, q.selector, 10));
        ASSERT_EQ(storage.status.status, 0);
        wire::StorageStatus status;
        ASSERT_TRUE(wire::StorageStatus::Decode(storage.data_in.data(), 10, &status));
        EXPECT_EQ(status.format_version, 2);
        EXPECT_EQ(status.write_protected, q.write_protected) << int(q.selector);
        EXPECT_EQ(status.present, q.present) << int(q.selector);
    }
    EXPECT_NE(host.In(host.Command(wire::kGen2StorageStatus, 3, 10)).status.status, 0);

    // Writing the settings keeps what the user sets, also across a restart.
    block.resolution = 1;
    block.picture_counter = 5;
    // The user's fields replace the stored ones, while the battery value that goes out is ignored.
    block.battery = 0x00; // the camera's own: not taken
    auto bytes = block.Encode();
    // Out sends the command, then the encoded block as the data phase, then reads the status,
    // whose tag must match the command's.
    auto written = host.Out(host.Command(wire::kGen2Settings, 0),
                            std::vector<uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(written.data, BulkResult::Ok);
    EXPECT_EQ(written.status.status, 0);
    EXPECT_EQ(written.status.tag, host.last_tag());
    // Reopening from the same folder shows whether the written settings were kept.
    camera.reset();
    camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host again(camera.get());
    auto reread = again.In(again.Command(wire::kGen2Settings, 0, 16));
    ASSERT_TRUE(wire::SettingsBlock::Decode(reread.data_in.data(), 16, &block));
    EXPECT_EQ(block.resolution, 1);
    EXPECT_EQ(block.picture_width, 1280);
    EXPECT_EQ(block.picture_height, 960);
    EXPECT_EQ(block.picture_counter, 5);
    // The battery still reads 0x17 from the configuration, not the 0 that was written.
    EXPECT_EQ(block.battery, 0x17);
    EXPECT_EQ(block.low_light, 24);
}

TEST(SecondGenerationTest, FoldersAndFiles) {
    CameraFolder folder;
    const auto raw = Pattern(310342, 9);
    folder.WriteFile("card/DCIM/100_NOVA/IMG0001.RAW", raw);
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());
    const uint8_t card = wire::kGen2MediumCard;

    // A backslash moves to the medium's root, and a missing folder gives kStatusNoSuchFolder.
    EXPECT_EQ(host.Named(wire::kGen2ChangeFolder, card, "\\").status.status, 0);
    EXPECT_EQ(host.Named(wire::kGen2ChangeFolder, card, "NOPE").status.status,
              wire::kStatusNoSuchFolder);
    EXPECT_EQ(host.Named(wire::kGen2ChangeFolder, card, "dcim").status.status, 0); // any case
    EXPECT_EQ(host.Named(wire::kGen2ChangeFolder, card, "100_NOVA").status.status, 0);

    // Read: the data phase, then a status with no residue.
    wire::CommandBlock read = host.Command(wire::kGen2FileData, card, raw.size());
    read.SetName("IMG0001.RAW");
    auto got = host.In(read);
    EXPECT_EQ(got.data, BulkResult::Ok);
    EXPECT_EQ(got.data_in, raw);
    EXPECT_EQ(got.status.status, 0);
    EXPECT_EQ(got.status.residue, 0u);

    // Asking for more than the file: zeros after it, and the residue says so.
    read = host.Command(wire::kGen2FileData, card, raw.size() + 1000);
    read.SetName("IMG0001.RAW");
    got = host.In(read);
    EXPECT_EQ(got.data_moved, raw.size() + 1000);
    EXPECT_EQ(got.status.residue, 1000u);
    EXPECT_EQ(got.data_in.back(), 0);

    // Write a JPEG beside it, make a folder, delete the raw picture.
    const auto jpeg = Pattern(4000, 3);
    // A write takes the name from the command and its length from the data that Out sends.
    wire::CommandBlock write = host.Command(wire::kGen2FileData, card);
    write.SetName("IMG0001.JPG");
    auto stored = host.Out(write, jpeg);
    EXPECT_EQ(stored.status.status, 0);
    EXPECT_EQ(stored.status.tag, host.last_tag());
    // The file lands in the folder chosen by the last successful ChangeFolder, DCIM/100_NOVA.
    EXPECT_EQ(simtest::ReadFile(folder.path() / "card/DCIM/100_NOVA/IMG0001.JPG"), jpeg);
    EXPECT_EQ(host.Named(wire::kGen2MakeFolder, card, "SUB").status.status, 0);
    EXPECT_TRUE(fs::is_directory(folder.path() / "card/DCIM/100_NOVA/SUB"));
    EXPECT_EQ(host.Named(wire::kGen2DeleteFile, card, "IMG0001.RAW").status.status, 0);
    EXPECT_FALSE(fs::exists(folder.path() / "card/DCIM/100_NOVA/IMG0001.RAW"));
    // A second delete of the same name finds nothing.
    EXPECT_EQ(host.Named(wire::kGen2DeleteFile, card, "IMG0001.RAW").status.status,
              sim::kStatusNotFound);

    // Names that would leave the medium's folder are no names at all.
    for (const char* name : {"..", "../../X", "A/B", "."}) {
        write = host.Command(wire::kGen2FileData, card);
        write.SetName(name);
        EXPECT_NE(host.Out(write, jpeg).status.status, 0) << name;
        EXPECT_EQ(host.Named(wire::kGen2ChangeFolder, card, name).status.status,
                  wire::kStatusNoSuchFolder)
            << name;
    }

    // The image follows: the host's view through sectors agrees with the folder.
    auto disk = host.ReadDisk(card, 32 + 64 * 1024);
    const fs::path image = folder.path() / "disk.img";
    folder.WriteFile("disk.img", disk);
    std::string out;
    // mdir from mtools reads the FAT file system at byte offset 16384 of the image, and -b with -/
    // prints bare recursive paths.
    ASSERT_EQ(RunTool("mdir -i '" + image.string() + "@@16384' -b -/ ::", &out), 0) << out;
    EXPECT_NE(out.find("::/DCIM/100_NOVA/IMG0001.JPG"), std::string::npos) << out;
    EXPECT_NE(out.find("::/DCIM/100_NOVA/SUB"), std::string::npos) << out;
    // The deleted picture is gone from the sector view as well as from the folder.
    EXPECT_EQ(out.find("IMG0001.RAW"), std::string::npos) << out;

    // Format empties the medium and its folder.
    EXPECT_EQ(host.None(host.Command(wire::kGen2Format, card)).status.status, 0);
    EXPECT_TRUE(fs::is_empty(folder.path() / "card"));
    // After the format, the old folder can no longer be entered.
    EXPECT_EQ(host.Named(wire::kGen2ChangeFolder, card, "DCIM").status.status,
              wire::kStatusNoSuchFolder);
}

TEST(SecondGenerationTest, WriteProtectedCardOnlyReads) {
    CameraFolder folder;
    folder.Configure({"camera.card.write_protected = 1"});
    folder.WriteFile("card/KEEP.TXT", Pattern(100, 1));
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());
    const uint8_t card = wire::kGen2MediumCard;

    wire::CommandBlock write = host.Command(wire::kGen2FileData, card);
    write.SetName("NEW.TXT");
    // Fifty bytes go out, but the camera refuses them.
    auto refused = host.Out(write, Pattern(50, 2));
    EXPECT_EQ(refused.status.status, sim::kStatusWriteProtected);
    // The residue counts all 50 bytes as not stored.
    EXPECT_EQ(refused.status.residue, 50u);
    EXPECT_EQ(host.Named(wire::kGen2DeleteFile, card, "KEEP.TXT").status.status,
              sim::kStatusWriteProtected);
    EXPECT_EQ(host.Named(wire::kGen2MakeFolder, card, "DCIM").status.status,
              sim::kStatusWriteProtected);
    EXPECT_EQ(host.None(host.Command(wire::kGen2Format, card)).status.status,
              sim::kStatusWriteProtected);
    EXPECT_FALSE(fs::exists(folder.path() / "card/NEW.TXT"));
    EXPECT_TRUE(fs::exists(folder.path() / "card/KEEP.TXT"));

    wire::CommandBlock read = host.Command(wire::kGen2FileData, card, 100);
    read.SetName("KEEP.TXT");
    // Reading from the protected card still works.
    EXPECT_EQ(host.In(read).status.status, 0);
    // Internal memory is never write-protected.
    write.medium = wire::kGen2MediumInternal;
    EXPECT_EQ(host.Out(write, Pattern(50, 2)).status.status, 0);
}

TEST(SecondGenerationTest, FullMediumKeepsTheOldFile) {
    CameraFolder folder;
    // A 64 KiB internal medium holding A.BIN and the 20000-byte B.BIN.
    folder.Configure({"camera.internal.size_kib = 64"});
    folder.WriteFile("internal/A.BIN", Pattern(1000, 1));
    folder.WriteFile("internal/B.BIN", Pattern(20000, 1));
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());
    wire::CommandBlock write = host.Command(wire::kGen2FileData, wire::kGen2MediumInternal);
    write.SetName("A.BIN");
    // 93 clusters of 512 bytes: 40 KiB beside B.BIN do not fit.
    EXPECT_EQ(host.Out(write, Pattern(40 * 1024, 2)).status.status, sim::kStatusMediumFull);
    // The failed overwrite leaves A.BIN with its old 1000 bytes.
    EXPECT_EQ(simtest::ReadFile(folder.path() / "internal/A.BIN"), Pattern(1000, 1));
    EXPECT_EQ(
        std::distance(fs::directory_iterator(folder.path() / "internal"), fs::directory_iterator()),
        2); // no scratch files left behind
}

TEST(SecondGenerationTest, SectorsBeyondTheMediumAndAbsentMedia) {
    CameraFolder folder;
    folder.Configure({"camera.internal.size_kib = 64", "camera.card.present = 0"});
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());
    // 64 KiB unpartitioned: 128 sectors. Reading the last two and one more.
    wire::CommandBlock read = host.Command(wire::kGen2ReadSectors, 1, 3 * 512);
    read.SetSector(126);
    auto result = host.In(read);
    // All three sectors' worth of bytes cross the bus, but the residue counts the 512 of sector
    // 128, which lies past the end.
    EXPECT_EQ(result.data_moved, 3u * 512);
    EXPECT_EQ(result.status.residue, 512u);
    EXPECT_EQ(result.status.status, sim::kStatusOutOfRange);

    // At the highest 32-bit sector number none of the three sectors exist, so all 1536 bytes are
    // residue.
    read.SetSector(0xFFFFFFFF);
    result = host.In(read);
    EXPECT_EQ(result.status.residue, 3u * 512);
    EXPECT_NE(result.status.status, 0);

    // With the card absent, both sector reads and folder commands report kStatusNoMedium. An
    // unknown medium number such as 9 is an invalid command.
    read.medium = wire::kGen2MediumCard;
    read.SetSector(0);
    EXPECT_EQ(host.In(read).status.status, sim::kStatusNoMedium);
    EXPECT_EQ(host.Named(wire::kGen2ChangeFolder, 2, "\\").status.status, sim::kStatusNoMedium);
    read.medium = 9;
    EXPECT_EQ(host.In(read).status.status, sim::kStatusInvalidCommand);
}

TEST(SecondGenerationTest, MalformedCommands) {
    CameraFolder folder;
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());
    size_t moved = 0;

    // Wrong size or signature: the endpoint stalls.
    auto bytes = host.Command(wire::kGen2DeviceInfo, 0, 16).Encode();
    // Thirty bytes are one short of a command block, and a wrong first signature byte fails the
    // same way.
    EXPECT_EQ(camera->BulkOut(bytes.data(), 30, &moved), BulkResult::Failed);
    bytes[0] = 'N';
    EXPECT_EQ(camera->BulkOut(bytes.data(), bytes.size(), &moved), BulkResult::Failed);

    // An unknown opcode, or a known one with the wrong data phase, is refused.
    EXPECT_EQ(host.None(host.Command(0x99, 0)).status.status, sim::kStatusInvalidCommand);
    // DeviceInfo with an out data phase is refused.
    EXPECT_EQ(host.Out(host.Command(wire::kGen2DeviceInfo, 0), Pattern(16, 0)).status.status,
              sim::kStatusInvalidCommand);
    // ChangeFolder with an in data phase still moves its 8 announced bytes, all counted as
    // residue.
    auto in_for_none = host.In(host.Command(wire::kGen2ChangeFolder, 1, 8));
    EXPECT_EQ(in_for_none.data_moved, 8u);
    EXPECT_EQ(in_for_none.status.residue, 8u);
    EXPECT_EQ(in_for_none.status.status, sim::kStatusInvalidCommand);

    // A huge announced data phase is neither stored nor padded in memory.
    auto huge = host.Command(wire::kGen2DeviceInfo, 0, 0xFFFFFFFF);
    huge.flags = wire::kCommandFlagDataIn;
    auto huge_bytes = huge.Encode();
    ASSERT_EQ(camera->BulkOut(huge_bytes.data(), huge_bytes.size(), &moved), BulkResult::Ok);
    uint8_t small[13];
    EXPECT_EQ(camera->BulkIn(small, sizeof small, &moved), BulkResult::Overflow);
    EXPECT_EQ(moved, 13u);

    // The next command starts clean although that answer was never read.
    auto info = host.In(host.Command(wire::kGen2DeviceInfo, 0, 16));
    EXPECT_EQ(info.status.status, 0);
    EXPECT_EQ(info.status.tag, host.last_tag());
}

TEST(SecondGenerationTest, ReadsInPacketsLikeABus) {
    CameraFolder folder;
    folder.WriteFile("internal/F.BIN", Pattern(2000, 4));
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());
    wire::CommandBlock read = host.Command(wire::kGen2FileData, 1, 2000);
    // The flag is set by hand because the block is sent with a raw BulkOut instead of through In.
    read.flags = wire::kCommandFlagDataIn;
    read.SetName("F.BIN");
    auto bytes = read.Encode();
    size_t moved = 0;
    ASSERT_EQ(camera->BulkOut(bytes.data(), bytes.size(), &moved), BulkResult::Ok);
    // Whole packets may be read piecewise; a transfer ends at the end of the data.
    std::vector<uint8_t> data(4096);
    // The first read takes 1024 of the 2000 data bytes.
    ASSERT_EQ(camera->BulkIn(data.data(), 1024, &moved), BulkResult::Ok);
    EXPECT_EQ(moved, 1024u);
    ASSERT_EQ(camera->BulkIn(data.data() + 1024, 3072, &moved), BulkResult::Ok);
    // The second read asks for 3072 bytes but gets only the remaining 976, since 2000 minus 1024
    // is 976.
    EXPECT_EQ(moved, 976u); // short: the data phase ended
    data.resize(2000);
    EXPECT_EQ(data, Pattern(2000, 4));
    uint8_t status[13];
    // The status comes in a transfer of its own, separate from the data.
    EXPECT_EQ(camera->BulkIn(status, sizeof status, &moved), BulkResult::Ok);
    EXPECT_EQ(moved, 13u);
}

} // namespace
