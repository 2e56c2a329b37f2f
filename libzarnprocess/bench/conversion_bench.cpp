// The whole conversion of a raw file as a download does it (decode, pipeline,
// JPEG with EXIF and thumbnail) beside libjpeg-turbo compressing the same-size
// RGB picture alone, and the ratio of the two.
#include "convert/raw_conversion.h"
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"

#include <benchmark/benchmark.h>

#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A scene with a grey ramp, colour patches and sensor grain, as 8-bit codes.
std::vector<uint8_t> scene(uint32_t w, uint32_t h) {
    // Each code is the ramp (30 at the left edge up to 209 at the right), or on a patch square a
    // fixed value by Bayer colour, plus grain of -8 to +7, clamped to 0..255.
    std::vector<uint8_t> codes(static_cast<size_t>(w) * h);
    // A fixed seed and the linear congruential step give the same scene on every run.
    uint32_t state = 2024;
    for (uint32_t r = 0; r < h; r++) {
        for (uint32_t c = 0; c < w; c++) {
            state = state * 1664525u + 1013904223u;
            int v = 30 + static_cast<int>(c * 180 / w);
            // A 64 x 64 block is a patch when its block row plus block column is a multiple of
            // three, e.g. blocks (0,0), (1,2) and (2,1).
            const bool patch = (r / 64 + c / 64) % 3 == 0;
            const int colour = (r & 1) + (c & 1); // 0 R, 1 G, 2 B
            if (patch)
                v = colour == 0 ? 190 : (colour == 1 ? 90 : 60);
            v += static_cast<int>(state >> 28) - 8;
            codes[static_cast<size_t>(r) * w + c] =
                static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
    }
    return codes;
}

std::vector<uint8_t> raw_file(uint32_t w, uint32_t h) {
    // Each size's file is built once and kept for the process's life, so both benchmarks of a size
    // use the same bytes; the function returns a copy.
    static std::map<std::pair<uint32_t, uint32_t>, std::vector<uint8_t>> made;
    auto& file = made[{w, h}];
    if (file.empty()) {
        const std::vector<uint8_t> codes = scene(w, h);
        raw_picture picture = sensor_raw_picture(w, h, codes.data(), 100);
        picture.frame_rate_divider = 1;
        picture.border_top = picture.border_bottom = 2;
        picture.border_left = picture.border_right = 4;
        file = raw_file_of(picture);
    }
    return file;
}

// The processed picture of a raw file, for the yardstick.
image_buffer* processed(const std::vector<uint8_t>& file) {
    image_buffer* img = image_create();
    processing_params params;
    init_processing_params(&params);
    params.ycbcr_resize = 0, params.upsample = 1, params.downsample = 1;
    std::vector<int32_t> plane, line;
    // A failed decode or processing step aborts the program.
    if (!decode(img, file.data(), file.size()))
        std::abort();
    // Scratch sizes come from the library's helpers for this picture and these params, and must be
    // set before process_raw_image runs.
    plane.resize(scratch_plane_ints(img->width, img->height, &params));
    line.resize(scratch_line_ints(img->width, img->height, &params));
    if (!process_raw_image(img, &params, plane.data(), line.data()))
        std::abort();
    // The caller owns img and frees it with image_free.
    return img;
}

void BM_conversion(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)),
                   h = static_cast<uint32_t>(state.range(1));
    const std::vector<uint8_t> file = raw_file(w, h);
    // mkstemps leaves the last 4 characters, ".jpg", in place and fills in the six X's to make a
    // unique name.
    char path[] = "/tmp/zarnconvXXXXXX.jpg";
    const int fd = mkstemps(path, 4);
    if (fd < 0)
        std::abort();
    // Only the name is needed; the file stays until std::remove after the loop, and every
    // iteration converts to the same path.
    close(fd);
    RawConversion request;
    request.raw = file.data();
    request.raw_size = file.size();
    request.output_path = path;
    // Each iteration times the whole convert_raw call on the same input bytes; any status other
    // than ok aborts.
    for (auto _ : state) {
        if (convert_raw(request).status != ConversionStatus::ok)
            std::abort();
    }
    std::remove(path);
}

// libjpeg-turbo alone, with the settings of the picture writer (defaults,
// 2 x 1 luminance sampling), on the RGB picture that the conversion makes.
void BM_jpeg_only(benchmark::State& state) {
    const uint32_t w = static_cast<uint32_t>(state.range(0)),
                   h = static_cast<uint32_t>(state.range(1));
    // Processing runs once, outside the timed loop, and only the RGB bytes of its output are kept.
    image_buffer* picture = processed(raw_file(w, h));
    std::vector<uint8_t> rgb;
    // Bits 16-23, 8-15 and 0-7 of each word become the R, G and B bytes, as IMAGE_RGB lays them
    // out.
    for (size_t i = 0; i < static_cast<size_t>(picture->width) * picture->height; i++) {
        const uint32_t p = picture->pixels[i];
        rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
    const uint32_t out_w = picture->width, out_h = picture->height;
    image_free(picture);
    // Each iteration builds and destroys a whole compressor writing to memory, so setup is timed
    // with the compression, and then frees the output buffer.
    for (auto _ : state) {
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* out = nullptr;
        unsigned long out_size = 0;
        jpeg_mem_dest(&cinfo, &out, &out_size);
        cinfo.image_width = out_w;
        cinfo.image_height = out_h;
        cinfo.input_components = 3;
        cinfo.in_color_space = JCS_RGB;
        jpeg_set_defaults(&cinfo);
        // Component 0 is luminance under the default YCbCr output; 2 x 1 replaces the defaults' 2
        // x 2, so chroma is halved across only.
        cinfo.comp_info[0].h_samp_factor = 2;
        cinfo.comp_info[0].v_samp_factor = 1;
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < cinfo.image_height) {
            // Rows lie 3 * out_w bytes apart; one scanline is passed per call.
            JSAMPROW row = rgb.data() + static_cast<size_t>(cinfo.next_scanline) * 3 * out_w;
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        std::free(out);
    }
}

// Both benchmarks use the same two sizes, so the reporter can pair their times by size.
BENCHMARK(BM_conversion)->Args({640, 480})->Args({1288, 1028})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg_only)->Args({640, 480})->Args({1288, 1028})->Unit(benchmark::kMillisecond);

// Prints the usual table, then conversion / JPEG-only per picture size.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as mean or median and runs with no iterations are skipped, so each
            // size keeps one plain iteration time.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const std::string name = run.benchmark_name();
            // The key is the name from the first '/', e.g. "BM_conversion/640/480" gives
            // "/640/480", the same for both benchmarks of a size.
            const std::string size = name.substr(name.find('/'));
            // Both benchmarks report in milliseconds, so the ratio has no unit; a later run of a
            // size overwrites the earlier one.
            const double seconds = run.GetAdjustedCPUTime();
            (name.rfind("BM_conversion", 0) == 0 ? conversion_ : jpeg_)[size] = seconds;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        // A size gets a ratio only if the JPEG map has it with a time above zero; size.c_str() + 1
        // drops the leading '/', and e.g. 12.0 over 4.0 prints 3.0.
        for (const auto& [size, conversion] : conversion_) {
            const auto jpeg = jpeg_.find(size);
            if (jpeg != jpeg_.end() && jpeg->second > 0)
                std::printf("ratio conversion / jpeg-only %s: %.1f\n", size.c_str() + 1,
                            conversion / jpeg->second);
        }
    }

  private:
    // Filled by ReportRuns and read by Finalize, keyed by size string.
    std::map<std::string, double> conversion_, jpeg_;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    // Passing the reporter makes it stand in for the default console output.
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
