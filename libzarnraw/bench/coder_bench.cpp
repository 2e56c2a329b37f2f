// Speed of the arithmetic decoder and the encoder on a full-size sensor
// picture (1288 x 1028 samples of a smooth, slightly noisy scene).
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include <benchmark/benchmark.h>

#include <cstring>

namespace {

constexpr uint32_t WIDTH = 1288;
constexpr uint32_t HEIGHT = 1028;
constexpr size_t SAMPLES = size_t{WIDTH} * HEIGHT;

const std::vector<uint8_t>& full_picture() {
    static const std::vector<uint8_t> picture = smooth_picture(WIDTH, HEIGHT, 2024);
    return picture;
}

void BM_decoder_decode(benchmark::State& state) {
    const std::vector<uint8_t>& samples = full_picture();
    std::vector<uint8_t> stream;
    if (!encode_samples(samples.data(), samples.size(), stream)) {
        state.SkipWithError("encoding failed");
        return;
    }
    decoder* dec = decoder_create();
    dec->input = stream.data();
    dec->input_size = stream.size();
    for (auto _ : state) {
        decoder_decode(dec, int(SAMPLES), int(stream.size()));
        benchmark::DoNotOptimize(dec->output);
        benchmark::ClobberMemory();
    }
    if (std::memcmp(dec->output, samples.data(), SAMPLES) != 0) {
        state.SkipWithError("decoded samples differ");
    }
    decoder_free(dec);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SAMPLES));
    state.counters["stream_bytes"] = double(stream.size());
}
BENCHMARK(BM_decoder_decode)->Unit(benchmark::kMillisecond);

void BM_encode_samples(benchmark::State& state) {
    const std::vector<uint8_t>& samples = full_picture();
    std::vector<uint8_t> stream;
    for (auto _ : state) {
        encode_samples(samples.data(), samples.size(), stream);
        benchmark::DoNotOptimize(stream.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(SAMPLES));
}
BENCHMARK(BM_encode_samples)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
