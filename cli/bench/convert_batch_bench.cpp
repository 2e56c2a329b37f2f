// imageharbor-cli convert of eight full-size raw files into a folder, one
// picture at a time and several at once, and the speed-up.
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "cli/convert_batch.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Odd indices, which are pictures 2, 4, 6 and 8, are written compressed. The scenes cycle by i %
// 4.
constexpr int kPictures = 8;

// Computed once per process; the process id in the name keeps concurrent runs from sharing a
// folder.
fs::path Folder() {
    static const fs::path dir =
        fs::temp_directory_path() / ("convert-batch-bench-" + std::to_string(getpid()));
    return dir;
}

std::vector<std::string> RawFiles() {
    // The static lambda makes the raw files once, on the first call, and every benchmark run
    // reuses them. A synthesis failure aborts because no run could go on without its input.
    static const std::vector<std::string> files = [] {
        std::vector<std::string> made;
        fs::create_directories(Folder() / "raw");
        for (int i = 0; i < kPictures; ++i) {
            RawSynthesisOptions options;
            options.compressed = i % 2 == 1;
            std::vector<uint8_t> raw;
            if (!SynthesizeRaw(DrawSampleScene(kAllSampleScenes[i % 4], 1288, 1028), options,
                               &raw)) {
                std::abort();
            }
            made.push_back((Folder() / "raw" / ("IMG000" + std::to_string(i + 1) + ".RAW")).string());
            // The temporary stream closes at the end of this statement, so each file is complete
            // before the list is returned.
            std::ofstream(made.back(), std::ios::binary)
                .write(reinterpret_cast<const char*>(raw.data()),
                       static_cast<std::streamsize>(raw.size()));
        }
        return made;
    }();
    return files;
}

void BM_ConvertBatch(benchmark::State& state) {
    ConvertBatch batch;
    batch.inputs = RawFiles();
    batch.folder = (Folder() / "out").string();
    batch.extension = ".jpg";
    batch.jobs = static_cast<int>(state.range(0));
    int64_t pictures = 0;
    for (auto _ : state) {
        // The output folder is emptied before every pass; this removal falls inside the timed
        // loop.
        fs::remove_all(batch.folder);
        fs::create_directories(batch.folder);
        for (const BatchOutcome& outcome : run_convert_batch(batch, nullptr)) {
            // The first failed picture skips the whole run, and the rate counter is then never
            // set.
            if (!outcome.error.empty()) {
                state.SkipWithError(outcome.error.c_str());
                return;
            }
        }
        pictures += kPictures;
    }
    // kIsRate divides the picture count by the elapsed time, which gives pictures per second
    // across all iterations.
    state.counters["pictures/s"] =
        benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

// Runs 1 up to the hardware thread count, but at least 2 so there is always something to compare.
// Real time is measured because the jobs run on other threads.
BENCHMARK(BM_ConvertBatch)
    ->DenseRange(1, static_cast<int>(std::max(2u, std::thread::hardware_concurrency())))
    ->ArgName("jobs")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints the usual table, then the speed-up of every number of jobs over one.
class SpeedUpReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Only plain iteration runs that finished without error are kept, so aggregates and
            // skipped runs give no speed-up.
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred) {
                times_[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // If the one-job run is missing, operator[] inserts 0 and nothing is printed.
        const double one = times_["BM_ConvertBatch/jobs:1/real_time"];
        for (const auto& [name, time] : times_) {
            if (one > 0 && time > 0) {
                std::printf("%s: speed-up over one job %.2f\n", name.c_str(), one / time);
            }
        }
        // The folder is removed only here, after every run has used the raw files.
        fs::remove_all(Folder());
    }

  private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SpeedUpReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
