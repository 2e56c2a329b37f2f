/*
 * Exercises CameraTransport through FakeTransport: enumerating devices and naming them from the
 * model table, selecting and reconnecting, retrying the command pipe, and ReadReply. ReadReply
 * reads one block and takes the number of blocks that follow from its kind byte, or, for a sized
 * reply, from a length field. It refuses unknown kinds and replies too big for the buffer. The
 * fake records reads, writes, pauses and enumerations so each test can count them.
 */
#include "camera/tests/fake_transport.h"

#include "camera/wire/first_generation.h"
#include "camera/wire/usb_device.h"

#include <gtest/gtest.h>

namespace {

constexpr size_t kBlock = wire::kReplyBlockSize;

// The last field decides whether the device opens; ListedCameraThatDoesNotOpenStaysSelected passes
// false.
FakeDevice Camera(const std::string& path, uint16_t product = 0x0000) {
    return FakeDevice{path, wire::kMakerVendorId, product, 0, true};
}

std::string ModelName(const CameraTransport& transport, int32_t* status) {
    // The name comes back terminated even on failure; with no camera it is empty.
    char name[255];
    *status = transport.GetModelName(name, sizeof name);
    return name;
}

TEST(CameraTransport, SelectsTheFirstDeviceAndNamesItFromTheModelTable) {
    // The first device is selected on construction.
    FakeTransport transport({Camera("a", 0x0002), FakeDevice{"b", 0x1234, 0x5678, 0, true}});
    ASSERT_EQ(transport.devices().size(), 2u);
    EXPECT_EQ(transport.selected_index(), 0);
    int32_t status = -1;
    EXPECT_EQ(ModelName(transport, &status), "Nova 200");
    EXPECT_EQ(status, kStatusOk);
    EXPECT_EQ(transport.devices()[0].vendor_name, "Hollin");
    // Ids that are not in the table keep the default names.
    EXPECT_EQ(transport.devices()[1].model_name, "Unknown Device");
    EXPECT_EQ(transport.devices()[1].vendor_name, "Unknown OEM");

    ASSERT_EQ(transport.SelectDevice(1), kStatusOk);
    DescriptorInfo info;
    ASSERT_EQ(transport.GetDescriptorInfo(&info), 0);
    EXPECT_EQ(info.vendor_id, 0x1234);
    EXPECT_EQ(info.product_id, 0x5678);
}

TEST(CameraTransport, SelectDeviceOutOfRangeKeepsTheSelection) {
    FakeTransport transport({Camera("a"), Camera("b")});
    ASSERT_EQ(transport.SelectDevice(1), kStatusOk);
    // Indices past either end leave the selection at 1.
    EXPECT_EQ(transport.SelectDevice(2), kStatusNoDevice);
    EXPECT_EQ(transport.SelectDevice(-1), kStatusNoDevice);
    EXPECT_EQ(transport.selected_index(), 1);
}

TEST(CameraTransport, WithoutCameraEverythingAnswersNoDevice) {
    FakeTransport transport({});
    EXPECT_EQ(transport.selected_index(), -1);
    int32_t status = 0;
    EXPECT_EQ(ModelName(transport, &status), "");
    EXPECT_EQ(status, kStatusNoDevice);
    char vendor[8] = "junk";
    EXPECT_EQ(transport.GetVendorName(vendor, sizeof vendor), kStatusNoDevice);
    EXPECT_STREQ(vendor, "");
    DescriptorInfo info;
    info.vendor_id = 7;
    // With no device, the descriptor is zeroed and -1 is returned, and the names are emptied.
    EXPECT_EQ(transport.GetDescriptorInfo(&info), -1);
    EXPECT_EQ(info.vendor_id, 0);
    EXPECT_FALSE(transport.IsConnected(true));
}

TEST(CameraTransport, NamesAreCutAndTerminated) {
    FakeTransport transport({Camera("a", 0x0001)}); // "Nova 100 Boot Loader"
    char name[5];
    std::memset(name, 'x', sizeof name);
    // Five bytes hold four characters and the terminator, so the name is cut to Nova.
    EXPECT_EQ(transport.GetModelName(name, sizeof name), kStatusOk);
    EXPECT_STREQ(name, "Nova");
}

TEST(CameraTransport, IsConnectedReenumeratesOnlyWhenAsked) {
    FakeTransport transport({Camera("a"), Camera("b")});
    ASSERT_EQ(transport.SelectDevice(1), kStatusOk);
    EXPECT_TRUE(transport.IsConnected(false));

    // The selected camera was unplugged and another one plugged in.
    transport.attached() = {Camera("c", 0x0004)};
    // Without re-enumeration the stale list no longer matches; asking to re-enumerate replaces the
    // list with the new camera.
    EXPECT_FALSE(transport.IsConnected(false));
    EXPECT_EQ(transport.enumerations, 1);
    EXPECT_TRUE(transport.IsConnected(true));
    EXPECT_EQ(transport.enumerations, 2);
    ASSERT_EQ(transport.devices().size(), 1u);
    EXPECT_EQ(transport.selected_device()->model_name, "Nova 300");
}

TEST(CameraTransport, ListedCameraThatDoesNotOpenStaysSelected) {
    FakeTransport transport({FakeDevice{"a", wire::kMakerVendorId, 0, 0, false}});
    EXPECT_EQ(transport.selected_index(), 0);
    // Opening fails, yet the selection does not move.
    EXPECT_EQ(transport.SelectDevice(0), kStatusNoDevice);
    EXPECT_EQ(transport.selected_index(), 0);
    // It cannot be opened, yet it counts as connected after re-enumeration.
    EXPECT_FALSE(transport.IsConnected(false));
    EXPECT_TRUE(transport.IsConnected(true));
}

TEST(CameraTransport, PipeOpenIsRetriedFourTimesQuarterSecondApart) {
    FakeTransport transport({Camera("a")});
    uint8_t command[16] = {};

    // Two failures cost two 250 ms pauses before the write succeeds; four failures use up the
    // retries, and the write count staying at 1 shows that the failed call wrote nothing.
    transport.pipe_open_failures = 2;
    EXPECT_EQ(transport.WriteCommand(command, sizeof command), kStatusOk);
    EXPECT_EQ(transport.paused_ms, (std::vector<int>{250, 250}));
    EXPECT_EQ(transport.writes.size(), 1u);

    transport.paused_ms.clear();
    transport.pipe_open_failures = 4;
    EXPECT_EQ(transport.WriteCommand(command, sizeof command), kStatusPipeOpenFailed);
    EXPECT_EQ(transport.paused_ms, (std::vector<int>{250, 250, 250, 250}));
    EXPECT_EQ(transport.writes.size(), 1u);
}

std::vector<uint8_t> Block(uint8_t kind, uint32_t sized_length = 0) {
    std::vector<uint8_t> block(kBlock, 0);
    block[0] = kind;
    // Every other byte is zero, so a one-block reply ends in 0.
    wire::WriteLe32(&block[wire::kSizedReplyLengthOffset], sized_length);
    return block;
}

struct ReplyCase {
    uint8_t kind;
    uint32_t sized_length;
    size_t blocks; // 0: rejected
};

TEST(CameraTransport, ReadReplyReadsTheBlocksTheKindAnnounces) {
    // Fixed kinds announce a set count, such as 10 blocks for kind 1, and unknown kinds are
    // rejected. For kind 255 the rows fit one block plus the length divided by 32768: 32767 gives
    // 1, 32768 gives 2, and 63 * 32768 - 1 gives 63.
    const ReplyCase cases[] = {
        {1, 0, 10},      {2, 0, 3},       {6, 0, 3},
        {9, 0, 2},       {16, 0, 2},      {17, 0, 2},
        {3, 0, 1},       {4, 0, 1},       {7, 0, 1},
        {15, 0, 1},      {18, 0, 1},      {21, 0, 1},
        {23, 0, 1},      {0, 0, 0},       {22, 0, 0},
        {24, 0, 0},      {254, 0, 0},     {255, 0, 1},
        {255, 32767, 1}, {255, 32768, 2}, {255, 63 * 32768 - 1, 63},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.kind) + " length " +
                     std::to_string(c.sized_length));
        FakeTransport transport({Camera("a")});
        transport.QueueRead(Block(c.kind, c.sized_length));
        // Follower block i is filled with i, so the last byte read shows how many blocks were
        // consumed.
        for (int i = 1; i < 64; ++i) {
            transport.QueueRead(std::vector<uint8_t>(kBlock, static_cast<uint8_t>(i)));
        }
        std::vector<uint8_t> buffer(wire::kReplyBufferSize);
        size_t count = 99;
        int32_t status = transport.ReadReply(buffer.data(), buffer.size(), &count);
        if (c.blocks == 0) {
            EXPECT_EQ(status, kStatusUnknownReplyKind);
            EXPECT_EQ(transport.read_count, 1); // the first block was read
            continue;
        }
        EXPECT_EQ(status, kStatusOk);
        EXPECT_EQ(count, c.blocks * kBlock);
        EXPECT_EQ(transport.read_count, static_cast<int>(c.blocks));
        EXPECT_EQ(buffer[count - 1], c.blocks == 1 ? 0 : c.blocks - 1);
    }
}

TEST(CameraTransport, ReadReplyRefusesAReplyLargerThanTheBuffer) {
    FakeTransport transport({Camera("a")});
    // 63 * 32768 would need 64 blocks, more than the buffer holds, so only the header is read and
    // count stops at one block.
    transport.QueueRead(Block(255, 63 * 32768)); // 64 blocks
    std::vector<uint8_t> buffer(wire::kReplyBufferSize);
    size_t count = 0;
    EXPECT_EQ(transport.ReadReply(buffer.data(), buffer.size(), &count), kStatusTransferTooLong);
    EXPECT_EQ(transport.read_count, 1);
    EXPECT_EQ(count, kBlock);

    transport.QueueRead(Block(255, 0xFFFFFFFFu));
    EXPECT_EQ(transport.ReadReply(buffer.data(), buffer.size(), &count), kStatusTransferTooLong);

    // Each refused reply reads only its header, so the three attempts leave read_count at 3.
    transport.QueueRead(Block(1)); // ten blocks into a buffer of three
    EXPECT_EQ(transport.ReadReply(buffer.data(), 3 * kBlock, &count), kStatusTransferTooLong);
    EXPECT_EQ(transport.read_count, 3);
}

TEST(CameraTransport, ReadReplyStopsAtAFailingBlockAndReportsProgress) {
    FakeTransport transport({Camera("a")});
    // Kind 2 announces three blocks, and the third arrives one byte short.
    transport.QueueRead(Block(2));
    transport.QueueRead(std::vector<uint8_t>(kBlock, 1));
    transport.QueueRead(std::vector<uint8_t>(kBlock - 1, 2)); // short
    std::vector<uint8_t> buffer(3 * kBlock);
    size_t count = 0;
    std::vector<std::pair<size_t, size_t>> progress;
    int32_t status =
        transport.ReadReply(buffer.data(), buffer.size(), &count,
                            [&](size_t done, size_t total) { progress.emplace_back(done, total); });
    EXPECT_EQ(status, kStatusTransferTooShort);
    EXPECT_EQ(count, 3 * kBlock - 1);
    // Progress is reported once, after the second block; the header and the failed block report
    // nothing.
    EXPECT_EQ(progress, (std::vector<std::pair<size_t, size_t>>{{2 * kBlock, 3 * kBlock}}));

    // A failing first block ends the reply with its status.
    transport.QueueRead({}, kTransferErrorTimedOut);
    EXPECT_EQ(transport.ReadReply(buffer.data(), buffer.size(), &count), kTransferErrorTimedOut);
    EXPECT_EQ(count, 0u);
}

} // namespace
