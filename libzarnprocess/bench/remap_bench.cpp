// The remap half of the pipeline (decompression to blue sky filter) on a
// camera-sized picture, through process_raw_image with demosaicing off.
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// kvpl_add appends, so this is called once, before the loop, to avoid repeated keys.
void add_header(image_buffer* image) {
    const struct {
        uint32_t key;
        int32_t value;
    } header[] = {{IMGR_TYPE, 1},  {GAMMACODE, 8},     {FRAMERATE, 15},      {TINT, 0},
                  {GAINCODE, 0},   {IMAGEAVERAGE, 70}, {SATURATIONCOUNT, 0}, {TOPBINCOUNT, 0},
                  {HW_VERSION, 1}, {HW_SERNUM, 1},     {HW_FIRMWAREVER, 1},  {ENV_LIGHTING, 0}};
    for (const auto& h : header) {
        kvpl_add(image->metadata, h.key, KVPL_KIND_SIGNED, h.value, 0);
    }
}

void BM_RemapStages(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0));
    const uint32_t h = static_cast<uint32_t>(state.range(1));
    std::vector<uint32_t> scene(static_cast<size_t>(w) * h);
    uint32_t seed = 12345;
    for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t c = 0; c < w; ++c) {
            seed = seed * 1664525u + 1013904223u;
            // Diagonal bands plus 0..15 of noise, taken mod 200, offset by 30 and multiplied by
            // 16, give 12-bit values from 480 to 3664.
            scene[r * w + c] = 16 * ((r / 4 + c / 3 + (seed >> 28)) % 200 + 30);
        }
    }
    image_buffer* image = image_create();
    add_header(image);
    processing_params params;
    init_processing_params(&params);
    // With interpolation at 0, process_raw_image stops before demosaicing, so only the remap
    // stages are timed.
    params.interpolation = 0;
    std::vector<int32_t> plane(scratch_plane_ints(w, h, &params));
    std::vector<int32_t> line(scratch_line_ints(w, h, &params));
    for (auto _ : state) {
        // Reallocating and copying the scene are untimed, so every timed call starts from the same
        // raw Bayer picture.
        state.PauseTiming();
        image_alloc(image, w, h, 0, 0);
        image->type = IMAGE_BAYER12;
        std::copy(scene.begin(), scene.end(), image->pixels);
        state.ResumeTiming();
        process_raw_image(image, &params, plane.data(), line.data());
        benchmark::DoNotOptimize(image->pixels);
    }
    image_free(image);
    // Items are pixels, so the report shows pixels per second.
    state.SetItemsProcessed(state.iterations() * w * h);
}

BENCHMARK(BM_RemapStages)->Args({640, 480})->Args({1288, 1028})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
