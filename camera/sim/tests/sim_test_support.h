// Helpers for driving the simulated camera with raw bulk transfers from a
// camera folder made per test.
#ifndef CAMERA_SIM_TESTS_SIM_TEST_SUPPORT_H
#define CAMERA_SIM_TESTS_SIM_TEST_SUPPORT_H

#include "camera/sim/simulated_camera.h"
#include "camera/sim/tests/camera_folder.h"
#include "camera/wire/zarnwire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

// The simulated camera of the folder.
inline std::unique_ptr<sim::SimulatedCamera> OpenCamera(const CameraFolder& folder) {
    std::string error;
    auto camera = sim::SimulatedCamera::Open(folder.path().string(), &error);
    // EXPECT_NE rather than ASSERT_NE, so on failure the error is logged and null is returned;
    // callers then ASSERT on the result.
    EXPECT_NE(camera, nullptr) << error;
    return camera;
}

namespace simtest {

namespace fs = std::filesystem;

using ::CameraFolder;
using ::ReadFile;

// Bytes that tell files apart: a counter mixed with a seed.
inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>((i * 7 + seed) ^ (i >> 8));
    return bytes;
}

// Runs a command line and gives its exit status and standard output.
inline int RunTool(const std::string& command, std::string* output = nullptr) {
    // The sbin folders are added to PATH, and mtools' check is switched off. 2>&1 merges standard
    // error into the captured text.
    std::string full = "PATH=\"$PATH:/usr/sbin:/sbin\" MTOOLS_SKIP_CHECK=1 " + command + " 2>&1";
    FILE* pipe = ::popen(full.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    std::string text;
    char chunk[4096];
    size_t n;
    // fread returns 0 at end of output or on error, and either ends the loop.
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        text.append(chunk, n);
    int status = ::pclose(pipe);
    if (output != nullptr)
        *output = text;
    // A command ended by a signal gives -1, the same as a failed popen.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The host side of the second generation, written out step by step so the
// tests see every transfer.
struct Exchange {
    // command and status_read start as Failed, so a step that never ran reads as a failure. data
    // starts as Ok because exchanges without a data phase never set it.
    sim::BulkResult command = sim::BulkResult::Failed;
    sim::BulkResult data = sim::BulkResult::Ok;
    size_t data_moved = 0;
    std::vector<uint8_t> data_in;
    sim::BulkResult status_read = sim::BulkResult::Failed;
    size_t status_moved = 0;
    wire::StatusBlock status;
};

class Gen2Host {
  public:
    explicit Gen2Host(sim::SimulatedCamera* camera) : camera_(camera) {}

    wire::CommandBlock Command(uint8_t opcode, uint8_t medium, uint32_t length = 0) {
        wire::CommandBlock command;
        // Tags count up from 100, one per command built, and last_tag returns the most recent.
        command.tag = next_tag_++;
        command.opcode = opcode;
        command.medium = medium;
        command.data_length = length;
        return command;
    }

    // Data towards the host (flag bit 7), or none when the length is 0.
    Exchange In(wire::CommandBlock command) {
        command.flags = wire::kCommandFlagDataIn;
        Exchange result;
        SendCommand(command, &result);
        if (command.data_length > 0) {
            // The buffer is prefilled with 0xCC so that bytes the camera did not write are easy to
            // spot; data_moved tells how many it did write.
            result.data_in.assign(command.data_length, 0xCC);
            result.data =
                camera_->BulkIn(result.data_in.data(), result.data_in.size(), &result.data_moved);
        }
        ReadStatus(&result);
        return result;
    }

    Exchange Out(wire::CommandBlock command, const std::vector<uint8_t>& data) {
        command.flags = 0;
        // The length comes from data, overriding any length passed to Command.
        command.data_length = static_cast<uint32_t>(data.size());
        Exchange result;
        SendCommand(command, &result);
        if (!data.empty())
            result.data = camera_->BulkOut(data.data(), data.size(), &result.data_moved);
        ReadStatus(&result);
        return result;
    }

    Exchange None(wire::CommandBlock command) {
        command.flags = 0;
        command.data_length = 0;
        Exchange result;
        SendCommand(command, &result);
        ReadStatus(&result);
        return result;
    }

    Exchange Named(uint8_t opcode, uint8_t medium, const std::string& name) {
        // A command with a name and no data phase.
        wire::CommandBlock command = Command(opcode, medium);
        command.SetName(name);
        return None(command);
    }

    // The whole disk image of a medium, read sector by sector in runs.
    std::vector<uint8_t> ReadDisk(uint8_t medium, uint32_t sectors) {
        std::vector<uint8_t> disk;
        const uint32_t run = 64;
        for (uint32_t first = 0; first < sectors; first += run) {
            // Runs of at most 64 sectors. Example: 150 sectors are read as 64 from sector 0, 64
            // from sector 64 and 22 from sector 128.
            uint32_t count = std::min(run, sectors - first);
            wire::CommandBlock command =
                Command(wire::kGen2ReadSectors, medium, count * wire::kSectorSize);
            command.SetSector(first);
            Exchange result = In(command);
            EXPECT_EQ(result.status.status, 0) << "sector " << first;
            // Bytes are appended even when a run fails. The image then holds 0xCC filler but is
            // always sectors * kSectorSize long.
            disk.insert(disk.end(), result.data_in.begin(), result.data_in.end());
        }
        return disk;
    }

    uint32_t last_tag() const { return next_tag_ - 1; }

  private:
    void SendCommand(const wire::CommandBlock& command, Exchange* result) {
        auto bytes = command.Encode();
        size_t moved = 0;
        result->command = camera_->BulkOut(bytes.data(), bytes.size(), &moved);
    }
    void ReadStatus(Exchange* result) {
        // Zeroed first, so a short status read decodes from zeros and not from stack garbage.
        uint8_t bytes[wire::kStatusBlockSize] = {};
        result->status_read = camera_->BulkIn(bytes, sizeof bytes, &result->status_moved);
        wire::StatusBlock::Decode(bytes, sizeof bytes, &result->status);
    }

    sim::SimulatedCamera* camera_;
    uint32_t next_tag_ = 100;
};

// The host side of the first generation: a 16-byte command and block replies.
class Gen1Host {
  public:
    explicit Gen1Host(sim::SimulatedCamera* camera) : camera_(camera) {}

    // Only the command is sent; any reply must be fetched with ReadReply.
    sim::BulkResult Send(uint8_t opcode, uint8_t argument1, uint8_t argument2,
                         const std::string& name = "") {
        wire::ShortCommand command;
        command.opcode = opcode;
        command.argument1 = argument1;
        command.argument2 = argument2;
        command.SetName(name);
        auto bytes = command.Encode();
        size_t moved = 0;
        return camera_->BulkOut(bytes.data(), bytes.size(), &moved);
    }

    // Reads one block, then as many more as its kind announces (at most `limit`).
    std::vector<uint8_t> ReadReply(uint32_t limit = wire::kMaxReplyBlocks) {
        std::vector<uint8_t> reply(wire::kReplyBlockSize);
        size_t moved = 0;
        // A failed or short first block gives an empty vector.
        if (camera_->BulkIn(reply.data(), reply.size(), &moved) != sim::BulkResult::Ok ||
            moved != wire::kReplyBlockSize)
            return {};
        // A count of 0 or 1 leaves just the first block; a larger count is capped at limit.
        uint32_t blocks = std::min(wire::ReplyBlockCount(reply.data()), limit);
        for (uint32_t i = 1; i < blocks; ++i) {
            reply.resize((i + 1) * wire::kReplyBlockSize);
            // Any later block that fails or comes back short drops the whole reply, not only the
            // missing part.
            if (camera_->BulkIn(reply.data() + i * wire::kReplyBlockSize, wire::kReplyBlockSize,
                                &moved) != sim::BulkResult::Ok ||
                moved != wire::kReplyBlockSize)
                return {};
        }
        return reply;
    }

  private:
    sim::SimulatedCamera* camera_;
};

} // namespace simtest

#endif
