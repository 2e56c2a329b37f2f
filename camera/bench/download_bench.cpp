// Pictures per second downloaded and converted from the simulated camera of
// each protocol generation (640 x 480 compressed raw pictures).
#include "camera/camera_status.h"
#include "camera/hollin_camera.h"
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "camera/storage/file_list.h"
#include "connect/pipeline_converter.h"
#include "connect/simulated_transport.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Four pictures per camera, so the index i % 4 below visits each of the first four sample scenes
// once.
constexpr int kPictures = 4;

// The folder is unique to this process and generation, and removing it first clears whatever an
// earlier run left at that path.
fs::path MakeCamera(int generation) {
    fs::path dir = fs::temp_directory_path() / ("download-bench-" + std::to_string(getpid()) + "-" +
                                                std::to_string(generation));
    fs::remove_all(dir);
    fs::create_directories(dir / "card/DCIM/100_NOVA");
    // The configuration carries the benchmark's generation argument into the simulated camera.
    std::ofstream(dir / "camera.conf") << "# zarnstuff Configuration File\n"
                                       << "camera.generation = " << generation << "\n";
    for (int i = 0; i < kPictures; ++i) {
        RawSynthesisOptions options;
        options.compressed = true; // as the camera stores them
        std::vector<uint8_t> raw;
        SynthesizeRaw(DrawSampleScene(kAllSampleScenes[i % 4], 640, 480), options, &raw);
        // Names run from IMG0001.RAW to IMG0004.RAW: i = 0 gives "IMG000" + "1".
        std::ofstream(dir / "card/DCIM/100_NOVA" / ("IMG000" + std::to_string(i + 1) + ".RAW"),
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(raw.data()),
                   static_cast<std::streamsize>(raw.size()));
    }
    return dir;
}

void BM_DownloadAndConvert(benchmark::State& state) {
    int generation = static_cast<int>(state.range(0));
    fs::path dir = MakeCamera(generation);
    std::string error;
    HollinCamera camera(SimulatedTransport::Open(dir.string(), &error), ConvertWithPipeline);
    // Refresh is called once, before the timed loop.
    if (camera.Refresh() != kStatusOk) {
        state.SkipWithError("the simulated camera does not answer");
        return;
    }
    // Every download writes over the same out.jpg in the camera folder.
    std::string out = (dir / "out.jpg").string();
    int64_t pictures = 0;
    for (auto _ : state) {
        // File indices start at 1 and run up to GetFileCount inclusive; only raw files are
        // downloaded and counted.
        for (int32_t i = 1; i <= camera.GetFileCount(); ++i) {
            if (camera.GetFileKind(i) == kFileKindRaw) {
                if (camera.DownloadFile(i, out, 1) != kStatusOk) {
                    state.SkipWithError("download failed");
                    return;
                }
                ++pictures;
            }
        }
    }
    // kIsRate divides the total by the elapsed time: 3 iterations of 4 pictures over 0.5 s read as
    // 24 pictures/s.
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    fs::remove_all(dir);
}

} // namespace

// One run per protocol generation, 1 and 2, labelled "generation" in the output, with times in
// milliseconds.
BENCHMARK(BM_DownloadAndConvert)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("generation")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
