// Bytes per second read from the camera's card: a 2 MiB file read through
// the simulated transport, and the same file through the whole driver stack
// (DriverTransport, the Win32 calls, zarnusb in 4096-byte bulk requests, the
// USB port). The ratio is what the driver's road costs.
#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/camera_storage.h"
#include "camera/driver_transport.h"
#include "connect/simulated_transport.h"
#include "driver/system/driver_cameras.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr size_t kFileSize = 2 * 1024 * 1024;

fs::path MakeCamera() {
    fs::path dir = fs::temp_directory_path() / ("transfer-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "card/DCIM/100_NOVA");
    std::ofstream(dir / "camera.conf") << "# zarnstuff Configuration File\n"
                                       << "camera.card.size_kib = 8192\n"
                                       << "camera.internal.present = 0\n";
    std::vector<char> bytes(kFileSize);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(i * 131);
    }
    std::ofstream(dir / "card/DCIM/100_NOVA/IMG0001.RAW", std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return dir;
}

void ReadFile(benchmark::State& state, std::unique_ptr<CameraTransport> transport) {
    CameraContext context(std::move(transport));
    CameraStorage storage(context);
    if (storage.Refresh() != kStatusOk) {
        state.SkipWithError("the camera does not answer");
        return;
    }
    int32_t index = -1;
    for (int32_t i = 1; i <= storage.GetFileCount(); ++i) {
        if (storage.GetFileName(i) == "IMG0001.RAW") {
            index = i;
        }
    }
    std::vector<uint8_t> buffer(context.transfer_capacity());
    for (auto _ : state) {
        size_t count = 0;
        if (storage.ReadFileData(index, buffer.data(), buffer.size(), &count) != kStatusOk) {
            state.SkipWithError("the read failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}

void BM_ReadSimulated(benchmark::State& state) {
    fs::path dir = MakeCamera();
    std::string error;
    ReadFile(state, SimulatedTransport::Open(dir.string(), &error));
    fs::remove_all(dir);
}

void BM_ReadThroughDriver(benchmark::State& state) {
    fs::path dir = MakeCamera();
    std::string error;
    if (!PlugDriverCamera(dir.string(), &error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    ReadFile(state, std::make_unique<DriverTransport>());
    UnplugDriverCamera(dir.string());
    fs::remove_all(dir);
}

// Real time: the driver's bus carries the transfers on a thread of its own.
BENCHMARK(BM_ReadSimulated)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadThroughDriver)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
