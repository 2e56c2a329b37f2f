// Each stage of the pipeline on a camera-sized picture.
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"
#include "libzarnprocess/zarnprocess.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A smooth scene with fine texture, as Bayer samples of the given range.
void fill_scene(image_buffer* img, int32_t type, uint32_t limit) {
    // Each value is a diagonal ramp (3 per row, 2 per column) plus grain from 0 to limit / 16,
    // taken mod limit; for 4096 the grain runs 0..256.
    img->type = type;
    uint32_t state = 12345;
    for (uint32_t r = 0; r < img->height; r++) {
        for (uint32_t c = 0; c < img->width; c++) {
            state = state * 1664525u + 1013904223u;
            const uint32_t smooth = (r * 3 + c * 2) % limit;
            const uint32_t grain = (state >> 16) % (limit / 16 + 1);
            uint32_t v = (smooth + grain) % limit;
            // With limit 256 the value fits a byte, so it is spread into three channels as v, 7v
            // and 13v, each cut to 8 bits.
            if (type == IMAGE_RGB || type == IMAGE_YCBCR)
                v = (v & 0xFF) << 16 | ((v * 7) & 0xFF) << 8 | ((v * 13) & 0xFF);
            img->pixels[r * img->width + c] = v;
        }
    }
}

// The shared cache that raw_metadata() returns is cleared and given only these fields, so nothing
// a stage changed in it carries over to the next iteration.
void reset_metadata() {
    raw_metadata_cache* m = raw_metadata();
    *m = raw_metadata_cache{};
    m->imgr_type = 1;
    m->imageaverage = 100;
    m->env_lighting = 1;
    m->gaincode = 0;
    m->gammacode = 8;
}

// Runs stage on a fresh copy of the scene at every iteration; only the stage
// is timed.
void run_stage(benchmark::State& state, int32_t type, uint32_t limit,
               const std::function<void(image_buffer*, int32_t*, int32_t*)>& stage) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)),
                   h = static_cast<uint32_t>(state.range(1));
    image_buffer* scene = image_create();
    image_alloc(scene, w, h, 0, 0);
    fill_scene(scene, type, limit);
    image_buffer* img = image_create();
    // plane holds three ints per pixel and line one per pixel of the longer side, e.g. 3 x 1288 x
    // 1028 = 3,972,192 and 1288 for the large size.
    std::vector<int32_t> plane(3 * static_cast<size_t>(w) * h), line(w > h ? w : h);
    for (auto _ : state) {
        // Untimed: fresh pixels, the scene's type and a reset cache for each iteration, because
        // the stages change the picture in place.
        state.PauseTiming();
        image_alloc(img, w, h, 0, 0);
        img->type = scene->type;
        std::copy(scene->pixels, scene->pixels + static_cast<size_t>(w) * h, img->pixels);
        reset_metadata();
        state.ResumeTiming();
        stage(img, plane.data(), line.data());
        benchmark::DoNotOptimize(img->pixels);
    }
    image_free(img);
    image_free(scene);
    // Items are pixels, giving pixels per second.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
}

// The lambda takes a stage call over img, plane and line; the casts to void avoid unused-parameter
// warnings for calls that use neither buffer, and UseRealTime times the wall clock, which also
// counts work on pipeline threads.
#define STAGE_BENCH(name, type, limit, call)                                                       \
    void name(benchmark::State& state) {                                                           \
        run_stage(state, type, limit, [](image_buffer* img, int32_t* plane, int32_t* line) {       \
            (void)plane, (void)line;                                                               \
            call;                                                                                  \
        });                                                                                        \
    }                                                                                              \
    BENCHMARK(name)                                                                                \
        ->Args({640, 480})                                                                         \
        ->Args({1288, 1028})                                                                       \
        ->UseRealTime()                                                                            \
        ->Unit(benchmark::kMillisecond)

// Raw stages get 12-bit Bayer samples below 4096; the RGB and YCbCr stages get packed 8-bit
// channels from a limit of 256.
STAGE_BENCH(BM_recalc_image_mean, IMAGE_BAYER12, 4096, recalc_image_mean(img));
STAGE_BENCH(BM_remove_row_column_noise, IMAGE_BAYER12, 4096,
            remove_row_column_noise(1, img, plane, line));
STAGE_BENCH(BM_star_killer_raw, IMAGE_BAYER12, 4096, star_killer_raw(1, img, plane));
STAGE_BENCH(BM_directional_filter, IMAGE_BAYER12, 4096, directional_filter(1, img, plane));
STAGE_BENCH(BM_picnic_filter, IMAGE_BAYER12, 4096, picnic_filter(1, img, plane));
STAGE_BENCH(BM_decompress, IMAGE_BAYER12, 4096, decompress(1, img));
STAGE_BENCH(BM_remove_dark_current, IMAGE_BAYER12, 4096, remove_dark_current(1, img));
STAGE_BENCH(BM_correct_crosstalk, IMAGE_BAYER12, 4096, correct_crosstalk(1, img, plane));
// Default params are built inside the stage call, so building them is timed with it.
STAGE_BENCH(BM_white_balance, IMAGE_BAYER12, 4096, {
    processing_params params;
    init_processing_params(&params);
    white_balance(1, img, &params);
});
STAGE_BENCH(BM_tone_remap, IMAGE_BAYER12, 4096, {
    processing_params params;
    init_processing_params(&params);
    tone_remap(img, plane, &params);
});
STAGE_BENCH(BM_blue_sky_filter, IMAGE_BAYER12, 4096, blue_sky_filter(1, img));
STAGE_BENCH(BM_interpolate_ed, IMAGE_BAYER12, 4096, interpolate(1, img, plane));
STAGE_BENCH(BM_interpolate_bilinear, IMAGE_BAYER12, 4096, interpolate(2, img, plane));
STAGE_BENCH(BM_color_matrix, IMAGE_RGB, 256, {
    double factor;
    color_matrix(1, img, plane, &factor, 0, 1.0, 1.0);
});
STAGE_BENCH(BM_resize_image, IMAGE_YCBCR, 256, resize_image(1, img, plane, 5, 4));
STAGE_BENCH(BM_rgb_to_ycbcr, IMAGE_RGB, 256, rgb_to_ycbcr(1, img));
STAGE_BENCH(BM_star_killer_final, IMAGE_YCBCR, 256, star_killer_final(1, img));
STAGE_BENCH(BM_unsharp_mask, IMAGE_YCBCR, 256, unsharp_mask(1, img, plane, 1.5));
STAGE_BENCH(BM_ycbcr_to_rgb, IMAGE_YCBCR, 256, ycbcr_to_rgb(img));

// The work the early stages do beside the decoder (mean, star killer,
// directional filter, decompression, dark current, crosstalk) with every
// row given at once, so that their thread does all of it: it must stay well
// below the decoder's time to keep up with it.
void BM_early_raw_stages(benchmark::State& state) {
    // The early stages run on a thread of their own beside the caller, so with one thread there is
    // nothing to measure.
    if (processing_threads() < 2) {
        state.SkipWithError("the early stages need two or more threads");
        return;
    }
    const uint32_t w = 1288, h = 1028;
    image_buffer* scene = image_create();
    image_alloc(scene, w, h, 0, 0);
    fill_scene(scene, IMAGE_BAYER12, 4096);
    image_buffer* img = image_create();
    image_alloc(img, w, h, 0, 0);
    img->type = IMAGE_BAYER12;
    // Ten signed entries, gamma code 8 and the rest 0, added once; unlike run_stage, this fills
    // the metadata list rather than the cache.
    for (uint32_t key : {FRAMERATE, GAINCODE, GAMMACODE, IMAGEAVERAGE, TINT, SATURATIONCOUNT,
                         TOPBINCOUNT, HW_VERSION, HW_SERNUM, HW_FIRMWAREVER})
        kvpl_add(img->metadata, key, KVPL_KIND_SIGNED, key == GAMMACODE ? 8 : 0, 0);
    processing_params params;
    init_processing_params(&params);
    // One int per pixel of scratch, 1288 x 1028 = 1,324,064.
    std::vector<int32_t> plane(static_cast<size_t>(w) * h);
    for (auto _ : state) {
        state.PauseTiming();
        // Only the pixels are restored each iteration; type and metadata stay from setup.
        std::copy(scene->pixels, scene->pixels + static_cast<size_t>(w) * h, img->pixels);
        state.ResumeTiming();
        // The timed span is the full lifecycle in order: start, declare all h rows final at once,
        // wait in finish, then free.
        early_raw_stages* early = early_raw_stages_start(img, &params, plane.data());
        early_raw_stages_rows_final(early, h);
        early_raw_stages_finish(early);
        early_raw_stages_free(early);
        benchmark::DoNotOptimize(img->pixels);
    }
    image_free(img);
    image_free(scene);
}
BENCHMARK(BM_early_raw_stages)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

// --threads=N sets the pipeline's threads (default: one per core);
// --vector-form=baseline|avx2|avx512 the widest vector form the loops run
// in (default: the widest the processor has).
int main(int argc, char** argv) {
    // Options the library reads are taken out, and only the rest, argv[0] first, goes to
    // benchmark::Initialize.
    std::vector<char*> args;
    for (int i = 0; i < argc; i++) {
        if (std::strncmp(argv[i], "--threads=", 10) == 0) {
            // atoi reads the number after the '='; text that is not a number gives 0.
            set_processing_threads(std::atoi(argv[i] + 10));
        } else if (std::strncmp(argv[i], "--vector-form=", 14) == 0) {
            const std::string form = argv[i] + 14;
            // A name that matches none of the three forms changes nothing.
            for (vector_form each : {vector_form::baseline, vector_form::avx2, vector_form::avx512})
                if (form == vector_form_name(each))
                    limit_vector_form(each);
        } else {
            args.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    // Printed after the options are applied, so the output shows the settings the runs use.
    std::printf("processing threads: %d\n", processing_threads());
    std::printf("vector form: %s\n", vector_form_name(vector_form_in_use()));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
