// Feeds the simulated camera any sequence of bulk transfers a host could
// make. Input: byte 0 picks the generation (bit 0 set: first), then
// operations, each an opcode byte and its operands:
//   0: out transfer, 1 length byte, then that many bytes;
//   1: out transfer of a command block whose signature is forced valid
//      (31 bytes on the second generation, 16 on the first);
//   2: in transfer, capacity from 2 little-endian bytes;
//   3: in transfer of whole reply blocks, 1 byte (block count 1-4).
#include "camera/sim/simulated_camera.h"
#include "camera/wire/zarnwire.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const fs::path& Folder() {
    static const fs::path folder =
        fs::temp_directory_path() / ("zarnsim-fuzz-" + std::to_string(::getpid()));
    return folder;
}

void RemoveFolder() {
    std::error_code ec;
    fs::remove_all(Folder(), ec);
}

// A fresh small camera for every input, so runs repeat.
void PrepareFolder(bool first_generation) {
    static bool registered = false;
    if (!registered) {
        Folder(); // built before the exit handler, so it outlives it
        std::atexit(RemoveFolder);
        registered = true;
    }
    RemoveFolder();
    fs::create_directories(Folder() / "internal");
    fs::create_directories(Folder() / "card/DCIM/100_NOVA");
    std::ofstream(Folder() / "camera.conf")
        << "# zarnstuff Configuration File\n"
        << "camera.generation = " << (first_generation ? 1 : 2) << "\n"
        << "camera.internal.size_kib = 64\n"
        << "camera.card.size_kib = 128\n"
        << "camera.max_transfer_size = 65536\n";
    std::vector<char> raw(3000, 'r');
    raw[0] = 1;
    std::ofstream(Folder() / "card/DCIM/100_NOVA/IMG0001.RAW").write(raw.data(), raw.size());
    std::ofstream(Folder() / "internal/IMG0002.RAW") << "\xff raw";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const bool first_generation = (data[0] & 1) != 0;
    PrepareFolder(first_generation);
    std::string error;
    auto camera = sim::SimulatedCamera::Open(Folder().string(), &error);
    if (!camera)
        std::abort(); // the prepared folder must always open

    std::vector<uint8_t> buffer;
    size_t at = 1, moved = 0;
    auto take = [&](size_t count) {
        count = std::min(count, size - at);
        const uint8_t* start = data + at;
        at += count;
        return std::vector<uint8_t>(start, start + count);
    };
    int operations = 0;
    while (at < size && ++operations < 64) {
        uint8_t op = data[at++] % 4;
        std::vector<uint8_t> bytes;
        switch (op) {
        case 0:
            bytes = take(at < size ? data[at++] : 0);
            camera->BulkOut(bytes.data(), bytes.size(), &moved);
            break;
        case 1: {
            const size_t length =
                first_generation ? wire::kShortCommandSize : wire::kCommandBlockSize;
            bytes = take(length);
            bytes.resize(length, 0);
            if (!first_generation)
                wire::WriteLe32(bytes.data(), wire::kCommandSignature);
            camera->BulkOut(bytes.data(), bytes.size(), &moved);
            break;
        }
        case 2: {
            std::vector<uint8_t> capacity = take(2);
            capacity.resize(2, 0);
            buffer.assign(wire::ReadLe16(capacity.data()), 0);
            camera->BulkIn(buffer.data(), buffer.size(), &moved);
            break;
        }
        default: {
            size_t blocks = at < size ? data[at++] % 4 + 1 : 1;
            buffer.assign(blocks * wire::kReplyBlockSize, 0);
            camera->BulkIn(buffer.data(), buffer.size(), &moved);
            break;
        }
        }
        if (moved > std::max(buffer.size(), bytes.size()))
            std::abort(); // a transfer never moves more than it was given
    }
    return 0;
}
