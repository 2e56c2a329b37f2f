// Configured faults: each shows on exactly the transfer it names.
#include "camera/sim/status_codes.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

namespace {

using sim::BulkResult;
using simtest::CameraFolder;
using simtest::Gen1Host;
using simtest::Gen2Host;

// One device-info exchange is three transfers: command (1), data (2), status (3);
// the second exchange is transfers 4 to 6.
TEST(FaultTest, TransferFaultsOfTheSecondGeneration) {
    // Each row pairs one fault setting with the result it expects from the command, data and
    // status transfers of the first exchange, and with the byte counts its data and status reads
    // move.
    struct Case {
        const char* fault;
        BulkResult command, data, status;
        size_t data_moved, status_moved;
    };
    // Worked rows: "fail = 1" loses the command write, so the camera has nothing to answer and
    // both reads time out with nothing moved. "short = 3" delivers 12 of the 13 status bytes.
    // "stall = 3" lets the 16 data bytes through, then times out the status read. "unplug_after =
    // 2" lets transfers 1 and 2 finish, so the status read finds no device.
    const Case cases[] = {
        {"camera.fault.fail = 2", BulkResult::Ok, BulkResult::Failed, BulkResult::Ok, 0, 13},
        {"camera.fault.short = 3", BulkResult::Ok, BulkResult::Ok, BulkResult::Ok, 16, 12},
        {"camera.fault.long = 2", BulkResult::Ok, BulkResult::Overflow, BulkResult::Ok, 16, 13},
        {"camera.fault.stall = 3", BulkResult::Ok, BulkResult::Ok, BulkResult::Timeout, 16, 0},
        {"camera.fault.fail = 1", BulkResult::Failed, BulkResult::Timeout, BulkResult::Timeout, 0,
         0},
        {"camera.fault.unplug_after = 2", BulkResult::Ok, BulkResult::Ok, BulkResult::NoDevice, 16,
         0},
    };
    // A fresh folder and camera per row keep a fault that fired in one row from shaping the next.
    for (const Case& c : cases) {
        CameraFolder folder;
        folder.Configure({c.fault});
        auto camera = OpenCamera(folder);
        ASSERT_NE(camera, nullptr);
        Gen2Host host(camera.get());
        // In runs the three transfers in order and keeps the result and byte count of each, so
        // every phase can be checked on its own.
        auto first = host.In(host.Command(wire::kGen2DeviceInfo, 0, 16));
        EXPECT_EQ(first.command, c.command) << c.fault;
        EXPECT_EQ(first.data, c.data) << c.fault;
        EXPECT_EQ(first.data_moved, c.data_moved) << c.fault;
        EXPECT_EQ(first.status_read, c.status) << c.fault;
        EXPECT_EQ(first.status_moved, c.status_moved) << c.fault;

        // Faults are one-off, except unplugging.
        auto second = host.In(host.Command(wire::kGen2DeviceInfo, 0, 16));
        // Only the unplug row ends its first exchange with NoDevice, so that result marks the row
        // whose effect lasts.
        bool unplugged = c.status == BulkResult::NoDevice;
        // Every other fault has fired once by now, so transfers 4 to 6 run clean, while an
        // unplugged camera refuses even the command write.
        EXPECT_EQ(second.command, unplugged ? BulkResult::NoDevice : BulkResult::Ok) << c.fault;
        EXPECT_EQ(second.status_read, unplugged ? BulkResult::NoDevice : BulkResult::Ok) << c.fault;
        EXPECT_EQ(camera->IsPlugged(), !unplugged) << c.fault;
        // An unplugged camera hands out an empty descriptor instead of its 18 bytes.
        EXPECT_EQ(camera->DeviceDescriptor().size(), unplugged ? 0u : 18u) << c.fault;
    }
}

TEST(FaultTest, WrongTagAndRefusedCommands) {
    CameraFolder folder;
    // Both settings go into one folder, so a single camera shows the tag fault first and the
    // refused commands after it.
    folder.Configure({"camera.fault.wrong_tag = 2", "camera.fault.refuse = 0x59,0x58"});
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());
    auto good = host.In(host.Command(wire::kGen2DeviceInfo, 0, 16));
    // The first exchange answers with the tag the host sent.
    EXPECT_EQ(good.status.tag, host.last_tag());
    auto wrong = host.In(host.Command(wire::kGen2DeviceInfo, 0, 16));
    // The second exchange answers with one more than the host's tag, so a host that checks only
    // the status value would take this answer as its own.
    EXPECT_EQ(wrong.status.tag, host.last_tag() + 1);
    EXPECT_EQ(wrong.status.status, 0); // the status itself says success

    auto refused = host.In(host.Command(wire::kGen2StorageStatus, 2, 10));
    // A refused command still moves every byte it announced in its data phase, and the residue
    // then counts all 10 as undelivered.
    EXPECT_EQ(refused.data_moved, 10u);
    EXPECT_EQ(refused.status.residue, 10u);
    EXPECT_EQ(refused.status.status, sim::kStatusRefused);
    // A refused command that carries only a name gets the same status as one with data.
    EXPECT_EQ(host.Named(wire::kGen2ChangeFolder, 1, "\\").status.status, sim::kStatusRefused);
}

TEST(FaultTest, RefusedFirstGenerationCommands) {
    CameraFolder folder;
    // The refusal applies to first-generation opcodes as well.
    folder.Configure({"camera.generation = 1", "camera.fault.refuse = 0x15,0x23"});
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen1Host host(camera.get());
    // A command with a reply answers a block of the rejected kind 0; one
    // without stalls its write.
    ASSERT_EQ(host.Send(wire::kGen1Battery, 0, 0), BulkResult::Ok);
    EXPECT_EQ(host.ReadReply()[0], 0);
    // A refused command without a reply fails at the write itself, while the unlisted
    // SetResolution in the next line goes through, so refusal is per opcode.
    EXPECT_EQ(host.Send(wire::kGen1SetBeep, 0, 1), BulkResult::Failed);
    EXPECT_EQ(host.Send(wire::kGen1SetResolution, 0, 1), BulkResult::Ok);
}

// The second file read finds the camera gone, whatever the transfers before
// it were: the first file arrives whole, the second read gets no data.
TEST(FaultTest, UnpluggedAtTheSecondFileRead) {
    // Both files get the same 20000-byte pattern, so the first file's bytes can be checked against
    // it directly.
    const std::vector<uint8_t> raw = simtest::Pattern(20000, 3);
    // The same expectations hold for both generations, although they read files through different
    // commands.
    for (int generation : {1, 2}) {
        CameraFolder folder;
        folder.Configure({"camera.generation = " + std::to_string(generation),
                          "camera.fault.unplug_at_read = 2"});
        folder.WriteFile("card/IMG0001.RAW", raw);
        folder.WriteFile("card/IMG0002.RAW", raw);
        auto camera = OpenCamera(folder);
        ASSERT_NE(camera, nullptr);
        std::vector<BulkResult> reads;
        std::vector<uint8_t> first;
        for (const char* name : {"IMG0001.RAW", "IMG0002.RAW"}) {
            // The second generation asks for the file by name with a FileData command. The first
            // sends ReadFile and then reads the reply block itself.
            if (generation == 2) {
                Gen2Host host(camera.get());
                wire::CommandBlock read =
                    host.Command(wire::kGen2FileData, wire::kGen2MediumCard, raw.size());
                read.SetName(name);
                auto got = host.In(read);
                reads.push_back(got.data);
                if (first.empty())
                    first = got.data_in;
            } else {
                Gen1Host host(camera.get());
                ASSERT_EQ(host.Send(wire::kGen1ReadFile, wire::kGen1MediumCard, 0, name),
                          BulkResult::Ok);
                // A single reply block is read, and only its first raw.size() bytes are compared,
                // so the block must hold at least 20000 bytes.
                std::vector<uint8_t> block(wire::kReplyBlockSize);
                size_t moved = 0;
                // Only the result of the data read is kept. For the second file it is NoDevice.
                reads.push_back(camera->BulkIn(block.data(), block.size(), &moved));
                if (first.empty())
                    first.assign(block.begin(), block.begin() + raw.size());
            }
        }
        EXPECT_EQ(reads, (std::vector<BulkResult>{BulkResult::Ok, BulkResult::NoDevice}))
            << "generation " << generation;
        EXPECT_EQ(first, raw) << "generation " << generation;
        // After the unplug the camera stays unplugged.
        EXPECT_FALSE(camera->IsPlugged()) << "generation " << generation;
    }
}

TEST(FaultTest, ShortCommandWriteIsLost) {
    CameraFolder folder;
    // Fault 1 is the command write, so the camera receives a cut-off command block.
    folder.Configure({"camera.fault.short = 1"});
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    Gen2Host host(camera.get());
    auto lost = host.In(host.Command(wire::kGen2DeviceInfo, 0, 16));
    EXPECT_EQ(lost.command, BulkResult::Ok);
    EXPECT_EQ(lost.data, BulkResult::Timeout); // the camera got 30 bytes: no command
    // A lost command leaves the camera waiting for a new one, and since the fault is spent, the
    // next exchange succeeds.
    auto next = host.In(host.Command(wire::kGen2DeviceInfo, 0, 16));
    EXPECT_EQ(next.status.status, 0);
}

} // namespace
