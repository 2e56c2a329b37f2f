// The framing of both protocol generations, against a scripted transport.
#include "camera/camera_context.h"
#include "camera/tests/fake_transport.h"

#include <gtest/gtest.h>

namespace {

// One attached device that opens, with release 1 and product 0x0010. The context owns the
// transport, while the caller keeps a raw pointer to script reads and inspect writes.
std::unique_ptr<FakeTransport> SecondGenerationCamera(FakeTransport** fake) {
    auto transport =
        std::make_unique<FakeTransport>(std::vector<FakeDevice>{{"a", 0xFFFF, 0x0010, 1, true}});
    *fake = transport.get();
    return transport;
}

// Encodes a status block with the given tag, status byte and residue, ready to be queued as the
// reply that closes an exchange.
std::vector<uint8_t> Status(uint32_t tag, uint8_t code, uint32_t residue = 0) {
    wire::StatusBlock block;
    block.tag = tag;
    block.status = code;
    block.residue = residue;
    auto bytes = block.Encode();
    return {bytes.begin(), bytes.end()};
}

TEST(Exchange, InFramesTheCommandAndCountsTags) {
    FakeTransport* fake;
    CameraContext context(SecondGenerationCamera(&fake));
    // Two exchanges in a row expect tag 0 and then tag 1. Each consumes a data read and then a
    // status read, and the counter advances once per exchange.
    for (uint32_t tag = 0; tag < 2; ++tag) {
        fake->QueueRead({1, 2, 3, 4});
        fake->QueueRead(Status(tag, 0));
        wire::CommandBlock command;
        command.opcode = wire::kGen2StorageStatus;
        command.medium = 2;
        wire::StatusBlock status;
        uint8_t data[4] = {};
        EXPECT_EQ(context.ExchangeIn(&command, &status, data, sizeof data), kStatusOk);
        EXPECT_EQ(data[3], 4);
    }
    // Only the command blocks are recorded as writes; the data phase of an In exchange is a read.
    ASSERT_EQ(fake->writes.size(), 2u);
    const std::vector<uint8_t>& second = fake->writes[1];
    ASSERT_EQ(second.size(), wire::kCommandBlockSize);
    // The second command block holds the signature bytes, tag 1 and data length 4 little-endian,
    // 0x80 at byte 12 for data coming in, medium 2 at byte 13 and the opcode at byte 15.
    const uint8_t expected_head[] = {'n', 'r', 'a', 'Z', 1, 0, 0, 0, 4, 0, 0, 0, 0x80, 2, 0, 0x59};
    EXPECT_TRUE(std::equal(std::begin(expected_head), std::end(expected_head), second.begin()));
    EXPECT_EQ(context.tag_counter(), 2u);
}

TEST(Exchange, StatusBlockDecidesTheResult) {
    FakeTransport* fake;
    CameraContext context(SecondGenerationCamera(&fake));
    wire::CommandBlock command;
    wire::StatusBlock status;
    uint8_t data[2] = {};

    // A wrong tag fails even when the camera reports success.
    fake->QueueRead({0, 0});
    fake->QueueRead(Status(7, 0));
    EXPECT_EQ(context.ExchangeIn(&command, &status, data, sizeof data), kStatusTagMismatch);

    // A refusal keeps the status byte for the caller.
    command = wire::CommandBlock{};
    fake->QueueRead(Status(1, wire::kStatusNoSuchFolder));
    // The counter is now 1 and matches the status tag, so the refusal alone fails the exchange.
    EXPECT_EQ(context.ExchangeNone(&command, &status), kStatusCameraRefused);
    EXPECT_EQ(status.status, wire::kStatusNoSuchFolder);

    const uint8_t out[3] = {9, 8, 7};
    fake->QueueRead(Status(2, 0));
    // An Out exchange writes the command block and then the data, so the data is the last write
    // and the command the one before it.
    EXPECT_EQ(context.ExchangeOut(&command, &status, out, sizeof out), kStatusOk);
    EXPECT_EQ(fake->writes.back(), (std::vector<uint8_t>{9, 8, 7}));
    EXPECT_EQ(fake->writes[fake->writes.size() - 2][12], 0); // direction flag clear

    // A short data phase fails the exchange.
    fake->QueueRead({1});
    fake->QueueRead(Status(3, 0));
    EXPECT_EQ(context.ExchangeIn(&command, &status, data, sizeof data), kStatusReceiveFailed);
}

TEST(Exchange, NoneChecksTheTagBeforeTheReadResult) {
    FakeTransport* fake;
    CameraContext context(SecondGenerationCamera(&fake));
    wire::CommandBlock command;
    wire::StatusBlock status;
    // Tag 0: a failed read leaves a zero block, whose tag matches.
    fake->QueueRead({}, kTransferErrorFailed);
    EXPECT_EQ(context.ExchangeNone(&command, &status), kStatusReceiveFailed);
    // Tag 1: the same failure now shows as a tag mismatch.
    fake->QueueRead({}, kTransferErrorFailed);
    // The counter advanced even though the previous exchange failed, so tag 1 is expected against
    // the zeroed block.
    EXPECT_EQ(context.ExchangeNone(&command, &status), kStatusTagMismatch);
}

TEST(Exchange, ReadSectorsSubtractsTheResidueWithinTheRequest) {
    FakeTransport* fake;
    CameraContext context(SecondGenerationCamera(&fake));
    std::vector<uint8_t> sectors(1024);
    uint32_t count = 0;
    // 1024 bytes arrive, but the status residue of 512 leaves a count of 1024 - 512 = 512.
    fake->QueueRead(std::vector<uint8_t>(1024, 0xAB));
    fake->QueueRead(Status(0, 0, 512));
    EXPECT_EQ(context.ReadSectors(2, 77, sectors.data(), 1024, &count), kStatusOk);
    EXPECT_EQ(count, 512u);
    const std::vector<uint8_t>& command = fake->writes.back();
    EXPECT_EQ(command[13], 2);    // medium
    EXPECT_EQ(command[15], 0x52); // opcode
    EXPECT_EQ(command[17], 77);   // first sector, little-endian

    fake->QueueRead(std::vector<uint8_t>(1024, 0));
    // A residue of 0xFFFFFFFF exceeds the 1024 bytes asked for. The count is held at 0, where
    // plain uint32 subtraction would wrap to 1025.
    fake->QueueRead(Status(1, 0, 0xFFFFFFFF));
    EXPECT_EQ(context.ReadSectors(2, 0, sectors.data(), 1024, &count), kStatusOk);
    EXPECT_EQ(count, 0u);
}

TEST(Exchange, ShortCommandCarriesAtMostTwelveNameCharacters) {
    auto transport =
        std::make_unique<FakeTransport>(std::vector<FakeDevice>{{"a", 0xFFFF, 0, 0, true}});
    FakeTransport* fake = transport.get();
    CameraContext context(std::move(transport));
    // The 20-character name is cut to 12 characters in bytes 3 to 14, leaving "IMG0001.RAW_", and
    // byte 15 stays 0.
    ASSERT_TRUE(context.SendShortCommand(0x11, 2, 0, "IMG0001.RAW_TOO_LONG"));
    const std::vector<uint8_t>& command = fake->writes.back();
    ASSERT_EQ(command.size(), wire::kShortCommandSize);
    EXPECT_EQ(command[0], 0x11);
    EXPECT_EQ(command[1], 2);
    EXPECT_EQ(std::string(command.begin() + 3, command.begin() + 15), "IMG0001.RAW_");
    EXPECT_EQ(command[15], 0);

    // The first four pipe opens fail. The false result shows that the send gives up before a fifth
    // open, which would succeed.
    fake->pipe_open_failures = 4;
    EXPECT_FALSE(context.SendShortCommand(0x25, 0, 0));
}

TEST(Properties, TextsWithoutAnyCamera) {
    // With no device, the version text still answers with status ok. The build stamp text is
    // returned together with an unknown-property status, and camera properties give empty text.
    CameraContext context(std::make_unique<FakeTransport>(std::vector<FakeDevice>{}));
    int32_t status = 0;
    EXPECT_EQ(context.GetPropertyText(kPropertyApiVersion, &status), "v2.4.1");
    EXPECT_EQ(status, kStatusOk);
    // The numeric form packs v2.4.1 as 0x02, 0x04 and 0x0001.
    EXPECT_EQ(context.GetProperty(kPropertyApiVersion, nullptr), 0x02040001);
    EXPECT_EQ(context.GetPropertyText(kPropertyBuildStamp, &status), "Mar 16 2004 08:59:22");
    EXPECT_EQ(status, kStatusUnknownProperty);
    EXPECT_EQ(context.GetPropertyText(kPropertyModelName, &status), "");
    EXPECT_EQ(context.GetPropertyText(kPropertyBeep, &status), "");
    EXPECT_EQ(status, kStatusUnknownProperty);
    EXPECT_EQ(context.GetProperty(kPropertyConnected, &status), 0);
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(context.Refresh(), kStatusNotConnected);
}

// A camera whose release number changes after a successful Refresh: the
// caches still pass the firmware-mode gate, the generation is unknown.
TEST(Properties, UnknownGenerationRules) {
    FakeTransport* fake;
    CameraContext context(SecondGenerationCamera(&fake));
    wire::DeviceInfoBlock info;
    info.firmware_mode = wire::kFirmwareProduction;
    info.max_transfer_size = 4096;
    const auto info_bytes = info.Encode();
    // The scripted Refresh is a device info block and its tag-0 status, then 16 zero bytes and
    // their tag-1 status.
    fake->QueueRead({info_bytes.begin(), info_bytes.end()});
    fake->QueueRead(Status(0, 0));
    fake->QueueRead(std::vector<uint8_t>(16, 0));
    fake->QueueRead(Status(1, 0));
    ASSERT_EQ(context.Refresh(), kStatusOk);

    fake->attached()[0].device_release = 2;
    ASSERT_TRUE(context.transport().IsConnected(false)); // reads the descriptor again
    ASSERT_EQ(context.Generation(), ProtocolGeneration::Unknown);
    const size_t writes = fake->writes.size();
    struct Case {
        int32_t id;
        int32_t status;
    };
    // Each id returns 0. The status tells apart ids refused as unknown, ids refused as the other
    // generation, and id 10, which needs the generation itself.
    const Case cases[] = {{21, kStatusUnknownProperty},  {25, kStatusUnknownProperty},
                          {27, kStatusUnknownProperty},  {28, kStatusUnknownProperty},
                          {31, kStatusWrongGeneration},  {32, kStatusWrongGeneration},
                          {10, kStatusUnknownGeneration}};
    for (const Case& c : cases) {
        int32_t status = 0;
        EXPECT_EQ(context.GetProperty(c.id, &status), 0) << c.id;
        EXPECT_EQ(status, c.status) << c.id;
    }
    EXPECT_EQ(context.SetProperty(kPropertyBeep, 1), kStatusUnknownGeneration);
    EXPECT_EQ(context.Refresh(), kStatusUnknownGeneration);
    // writes was counted after the descriptor re-read, so equality shows that none of the gets,
    // the set or the Refresh reached the camera.
    EXPECT_EQ(fake->writes.size(), writes); // nothing was sent
}

} // namespace
