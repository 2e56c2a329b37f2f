// A download of full-size raw pictures from a simulated camera whose
// transfers take as long as a USB wire of the given speed: the transfers
// alone, each picture read, converted and stored one after the other, and
// the download itself, which converts a picture while it reads the next.
#include "camera/camera_file.h"
#include "camera/camera_status.h"
#include "camera/hollin_camera.h"
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "connect/pipeline_converter.h"
#include "connect/simulated_transport.h"
#include "camera/storage/file_list.h"
#include "download/download_job.h"
#include "download/picture_store.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Four pictures, one per sample scene through kAllSampleScenes[i % 4]. BM_Download also uses this
// as the request total and as the stored count it demands on every iteration.
constexpr int kPictures = 4;

// The camera folder is built only once per process, on the first call, so every benchmark at every
// wire speed reads the same synthesized files. The process id in the path keeps runs that overlap
// from sharing it.
fs::path CameraFolder() {
    static const fs::path dir = [] {
        fs::path made = fs::temp_directory_path() / ("fetch-bench-" + std::to_string(getpid()));
        // Clears anything left by an earlier process with the same id before the card tree is
        // made.
        fs::remove_all(made);
        fs::create_directories(made / "card/DCIM/100_NOVA");
        std::ofstream(made / "camera.conf") << "# zarnstuff Configuration File\n";
        for (int i = 0; i < kPictures; ++i) {
            RawSynthesisOptions options;
            options.compressed = true; // as the camera stores them
            std::vector<uint8_t> raw;
            // A picture that cannot be synthesized ends the process, because every benchmark
            // counts on kPictures files being on the card.
            if (!SynthesizeRaw(DrawSampleScene(kAllSampleScenes[i % 4], 1288, 1028), options,
                               &raw)) {
                std::abort();
            }
            // Names run from IMG0001.RAW to IMG0004.RAW; the fixed "IMG000" prefix keeps four
            // digits only while i + 1 stays below 10.
            std::ofstream(made / "card/DCIM/100_NOVA" / ("IMG000" + std::to_string(i + 1) + ".RAW"),
                          std::ios::binary)
                .write(reinterpret_cast<const char*>(raw.data()),
                       static_cast<std::streamsize>(raw.size()));
        }
        return made;
    }();
    return dir;
}

// The camera behind a wire that moves kib_per_second KiB a second.
std::unique_ptr<HollinCamera> OpenCamera(int64_t kib_per_second) {
    std::string error;
    std::unique_ptr<SimulatedTransport> transport =
        SimulatedTransport::Open(CameraFolder().string(), &error);
    if (!transport) {
        return nullptr;
    }
    // Each transfer sleeps count × 1,000,000 / (KiB/s × 1024) µs. For example, 1,048,576 bytes at
    // 1000 KiB/s gives 1,024,000 µs. Multiplying before dividing keeps small transfers from
    // rounding to zero: 100 bytes gives 97 µs.
    transport->set_transfer_hook([kib_per_second](const uint8_t*, size_t count, bool) {
        std::this_thread::sleep_for(std::chrono::microseconds(
            static_cast<int64_t>(count) * 1000000 / (kib_per_second * 1024)));
    });
    auto camera = std::make_unique<HollinCamera>(std::move(transport), ConvertWithPipeline);
    // Refresh must read the file list; otherwise the caller gets nullptr and skips with "does not
    // answer".
    return camera->Refresh() == kStatusOk ? std::move(camera) : nullptr;
}

// Gathers the 1-based indices of raw files on every medium, in list order.
std::vector<int32_t> RawPictures(HollinCamera& camera) {
    std::vector<int32_t> indices;
    for (int32_t i = 1; i <= camera.GetFileCount(); ++i) {
        if (camera.GetFileKind(i) == kFileKindRaw) {
            indices.push_back(i);
        }
    }
    return indices;
}

// kIsRate divides the total by the elapsed time of the whole run; with UseRealTime this is
// pictures per wall-clock second over all iterations.
void Count(benchmark::State& state, int64_t pictures) {
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

// Only the wire is timed here: each raw file is read with ReadDownload and dropped, with no
// conversion or storage. This is the lower bound the download is compared against.
void BM_TransfersAlone(benchmark::State& state) {
    auto camera = OpenCamera(state.range(0));
    if (!camera) {
        state.SkipWithError("the simulated camera does not answer");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state) {
        for (int32_t index : RawPictures(*camera)) {
            CameraFile file;
            if (camera->ReadDownload(index, 1, &file) != kStatusOk) {
                state.SkipWithError("reading failed");
                return;
            }
            ++pictures;
        }
    }
    Count(state, pictures);
}

// The steps of the download one after the other, as before the overlap.
void BM_OneAfterTheOther(benchmark::State& state) {
    auto camera = OpenCamera(state.range(0));
    const fs::path folder = CameraFolder() / "one-after-the-other";
    if (!camera) {
        state.SkipWithError("the simulated camera does not answer");
        return;
    }
    int64_t pictures = 0;
    for (auto _ : state) {
        // Each iteration starts from an empty folder, so stored names are the same from one
        // iteration to the next.
        fs::remove_all(folder);
        fs::create_directories(folder);
        PictureStore store(folder.string());
        for (int32_t index : RawPictures(*camera)) {
            PictureStore::Picture picture;
            // Read, Convert and Store run strictly in turn, so the next read waits for this
            // picture's conversion and storage. Only Store's status is checked.
            store.Read(*camera, index, 1, &picture);
            store.Convert(&picture);
            std::string target, reason;
            bool stored = false;
            if (store.Store(*camera, &picture, camera->GetFileName(index), &target, &reason,
                            &stored) != kStatusOk) {
                state.SkipWithError("download failed");
                return;
            }
            ++pictures;
        }
    }
    Count(state, pictures);
}

// The real download path, with card raws only and kept on the camera, so every iteration finds the
// same files to fetch.
void BM_Download(benchmark::State& state) {
    auto camera = OpenCamera(state.range(0));
    const fs::path folder = CameraFolder() / "download";
    if (!camera) {
        state.SkipWithError("the simulated camera does not answer");
        return;
    }
    FetchRequest request;
    request.folder = folder.string();
    request.choice.card_raw = true;
    request.after = AfterDownload::Keep;
    request.total = kPictures;
    int64_t pictures = 0;
    for (auto _ : state) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        const FetchSummary summary = FetchPictures(*camera, request, FetchObserver{});
        // Anything short of all kPictures fails the run, since a partial download would give a
        // wrong rate.
        if (summary.stored != kPictures) {
            state.SkipWithError("download failed");
            return;
        }
        pictures += summary.stored;
    }
    Count(state, pictures);
}

// A full-speed USB camera moves about 1 MB a second; the faster wire shows
// where the conversion, not the wire, sets the pace.
#define WIRE_SPEEDS(name)                                                                          \
    BENCHMARK(name)->Arg(1000)->Arg(8000)->ArgName("KiB/s")->Unit(benchmark::kMillisecond)       \
        ->UseRealTime()
// Runs at 1000 and 8000 KiB/s and is timed on the wall clock, because the transfer hook sleeps and
// the overlap shows only in real time.
WIRE_SPEEDS(BM_TransfersAlone);
WIRE_SPEEDS(BM_OneAfterTheOther);
WIRE_SPEEDS(BM_Download);

// Prints the usual table, then per wire speed how the download compares
// with the transfers alone and with the steps one after the other.
class OverlapReporter : public benchmark::ConsoleReporter {
  public:
    // Keeps plain iteration runs that finished without error. Each name is split at its first
    // slash into the benchmark function and the rest, which carries the wire speed, so runs at the
    // same speed share one inner map.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                const std::string name = run.benchmark_name();
                const size_t slash = name.find('/');
                times_[name.substr(slash)][name.substr(0, slash)] = run.GetAdjustedRealTime();
            }
        }
    }
    // Ratios are printed only where both the download and the transfers alone have times; a
    // missing entry reads as 0 through operator[]. The + 1 drops the leading slash. The camera
    // folder is removed here, after every benchmark has run.
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (auto& [speed, time] : times_) {
            if (time["BM_Download"] > 0 && time["BM_TransfersAlone"] > 0) {
                std::printf("%s: download / transfers alone %.2f, one after the other / download "
                            "%.2f\n",
                            speed.c_str() + 1, time["BM_Download"] / time["BM_TransfersAlone"],
                            time["BM_OneAfterTheOther"] / time["BM_Download"]);
            }
        }
        fs::remove_all(CameraFolder());
    }

  private:
    // Maps the speed suffix to the benchmark function name and then to its adjusted real time.
    std::map<std::string, std::map<std::string, double>> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The reporter is passed in so that its Finalize prints the ratios and removes the folder.
    OverlapReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
