// Speed of the arithmetic decoder and the encoder on a full-size sensor
// picture (1288 x 1028 samples of a smooth, slightly noisy scene).
#include "libzarnraw/destuffed_stream.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include "cmake/bench_yardstick.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>

namespace {

// A full-size sensor picture with one byte per sample, so SAMPLES is 1288 × 1028 = 1,324,064 and
// every per-sample rate below divides by it.
constexpr uint32_t WIDTH = 1288;
constexpr uint32_t HEIGHT = 1028;
constexpr size_t SAMPLES = size_t{WIDTH} * HEIGHT;

const std::vector<uint8_t>& full_picture() {
    // Built on the first call and kept for the whole process, so making the picture falls outside
    // every timed loop.
    static const std::vector<uint8_t> picture = smooth_picture(WIDTH, HEIGHT, 2024);
    return picture;
}

// The full picture's coded stream; empty when it cannot be made.
const std::vector<uint8_t>& full_stream() {
    // Encoded once, on first use. When the encoder fails, the stream is cleared so that each
    // benchmark can test empty() and skip instead of timing a broken stream.
    static const std::vector<uint8_t> stream = [] {
        std::vector<uint8_t> coded;
        if (!encode_samples(full_picture().data(), full_picture().size(), coded))
            coded.clear();
        return coded;
    }();
    return stream;
}

void BM_decoder_decode(benchmark::State& state) {
    const std::vector<uint8_t>& samples = full_picture();
    const std::vector<uint8_t>& stream = full_stream();
    if (stream.empty()) {
        state.SkipWithError("encoding failed");
        return;
    }
    // One decoder serves every iteration, and each decoder_decode call decodes the whole stream
    // into dec->output again.
    decoder* dec = decoder_create();
    dec->input = stream.data();
    dec->input_size = stream.size();
    for (auto _ : state) {
        decoder_decode(dec, int(SAMPLES), int(stream.size()));
        // Nothing inside the loop reads the output, so DoNotOptimize and ClobberMemory keep the
        // compiler from discarding the decode.
        benchmark::DoNotOptimize(dec->output);
        benchmark::ClobberMemory();
    }
    // The check runs after the timed loop, so it costs no timed time, and it compares only the
    // last iteration's output.
    if (std::memcmp(dec->output, samples.data(), SAMPLES) != 0) {
        state.SkipWithError("decoded samples differ");
    }
    decoder_free(dec);
    // Counting samples as items makes the report show samples per second, the unit the goals
    // printed by SpeedReporter use.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SAMPLES));
    // The coded size is reported next to the speed, so a faster decode cannot hide a change in how
    // large the stream is.
    state.counters["stream_bytes"] = double(stream.size());
}
BENCHMARK(BM_decoder_decode)->UseRealTime()->Unit(benchmark::kMillisecond);

// Taking the stuffed bits out of the full picture's stream, which every
// decoder_decode does before its loop.
void BM_destuff(benchmark::State& state) {
    const std::vector<uint8_t>& stream = full_stream();
    if (stream.empty()) {
        state.SkipWithError("encoding failed");
        return;
    }
    // Only the input fields are set; value-initialisation leaves every other decoder field zero.
    decoder dec{};
    dec.input = stream.data();
    dec.input_size = stream.size();
    for (auto _ : state) {
        // Each iteration constructs and destroys one destuffed_stream, so both its setup and its
        // teardown are timed.
        const destuffed_stream destuffed(&dec, int(stream.size()));
        benchmark::DoNotOptimize(destuffed.size());
    }
    // Throughput here is counted in bytes of coded stream rather than in samples.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(BM_destuff)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_encode_samples(benchmark::State& state) {
    const std::vector<uint8_t>& samples = full_picture();
    // The output vector is reused across iterations, and encode_samples' result is not checked
    // here.
    std::vector<uint8_t> stream;
    for (auto _ : state) {
        encode_samples(samples.data(), samples.size(), stream);
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SAMPLES));
}
BENCHMARK(BM_encode_samples)->UseRealTime()->Unit(benchmark::kMillisecond);

// The yardstick: djpeg decoding the same picture as a JPEG (the samples as a
// grey RGB picture, compressed as the picture writer does).
void BM_djpeg(benchmark::State& state) {
    const std::vector<uint8_t>& samples = full_picture();
    std::vector<uint8_t> rgb;
    // The grey RGB copy is made before timing, each sample repeated three times, which is 3 ×
    // 1,324,064 bytes.
    rgb.reserve(3 * samples.size());
    for (uint8_t v : samples)
        rgb.insert(rgb.end(), {v, v, v});
    // The process id in the file names keeps benchmark runs that happen at the same time from
    // overwriting each other's files.
    const std::string base = "/tmp/zarncoder_" + std::to_string(getpid());
    const std::string ppm = base + ".ppm", jpeg = base + ".jpg";
    if (!yardstick::write_ppm(ppm, rgb, WIDTH, HEIGHT) || !yardstick::compress_ppm(ppm, jpeg)) {
        state.SkipWithError("cannot make the JPEG picture (package libjpeg-turbo-progs)");
    } else {
        yardstick::time_djpeg(state, jpeg);
    }
    // Both files are removed whether or not making them succeeded.
    std::remove(ppm.c_str());
    std::remove(jpeg.c_str());
}
BENCHMARK(BM_djpeg)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the usual table, then the coder's speeds against the goals.
class SpeedReporter : public benchmark::ConsoleReporter {
  public:
    // In tabular mode, user counters such as stream_bytes print as their own columns.
    SpeedReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // Only iteration runs are kept, not aggregates, keyed by function name. Each time is
        // turned into seconds, for example 12.5 ms / 1000 = 0.0125 s.
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                seconds_[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // operator[] yields 0 for a benchmark that was filtered out, so the tests below print
        // nothing for it.
        const double decode = seconds_["BM_decoder_decode"], encode = seconds_["BM_encode_samples"];
        const double djpeg = seconds_["BM_djpeg"];
        if (decode > 0)
            std::printf("decoder: %.1f M samples/s (goal: 100)\n", SAMPLES / decode / 1e6);
        if (encode > 0)
            std::printf("encoder: %.1f M samples/s (goal: 50, half the decoder's goal)\n",
                        SAMPLES / encode / 1e6);
        if (decode > 0 && djpeg > 0)
            std::printf("ratio decoder / djpeg: %.2f (goal: 1 or less)\n", decode / djpeg);
    }

  private:
    std::map<std::string, double> seconds_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SpeedReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
