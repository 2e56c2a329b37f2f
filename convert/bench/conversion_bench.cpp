// The whole conversion of a full-size raw file as a download does it (read,
// decode, pipeline, JPEG with EXIF and thumbnail, write) beside cjpeg
// compressing the same-size RGB picture, and the ratio of the two.
#include "convert/raw_conversion.h"
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"

#include <benchmark/benchmark.h>

#include "cmake/bench_yardstick.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace {

// A scene with a grey ramp, colour patches and sensor grain, as 8-bit codes.
std::vector<uint8_t> scene(uint32_t w, uint32_t h) {
    std::vector<uint8_t> codes(static_cast<size_t>(w) * h);
    uint32_t state = 2024;
    for (uint32_t r = 0; r < h; r++) {
        for (uint32_t c = 0; c < w; c++) {
            state = state * 1664525u + 1013904223u;
            int v = 30 + static_cast<int>(c * 180 / w);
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

std::vector<uint8_t> raw_file(uint32_t w, uint32_t h, bool coded) {
    static std::map<std::tuple<uint32_t, uint32_t, bool>, std::vector<uint8_t>> made;
    auto& file = made[{w, h, coded}];
    if (file.empty()) {
        const std::vector<uint8_t> codes = scene(w, h);
        raw_picture picture = sensor_raw_picture(w, h, codes.data(), 100);
        picture.frame_rate_divider = 1;
        picture.border_top = picture.border_bottom = 2;
        picture.border_left = picture.border_right = 4;
        picture.compressed = coded;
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
    if (!decode(img, file.data(), file.size()))
        std::abort();
    plane.resize(scratch_plane_ints(img->width, img->height, &params));
    line.resize(scratch_line_ints(img->width, img->height, &params));
    if (!process_raw_image(img, &params, plane.data(), line.data()))
        std::abort();
    return img;
}

std::string temp_path(const char* name) {
    return std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/zarnconv_" +
           std::to_string(getpid()) + "_" + name;
}

constexpr uint32_t FULL_WIDTH = 1288, FULL_HEIGHT = 1028;

// The resident memory figures of the process, in bytes ("VmRSS", "VmHWM").
size_t status_bytes(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::stoul(line.substr(std::strlen(key) + 1)) * 1024;
    return 0;
}

// Read, decode, pipeline, JPEG with EXIF and thumbnail, write: the whole
// conversion of a full-size raw file, plain (0) or arithmetic-coded (1), on
// every core (threads 0) or on one thread.
// Reports the peak of resident memory that one conversion adds, against
// the picture's 32-bit buffer.
void BM_conversion(benchmark::State& state) {
    const bool coded = state.range(0) != 0;
    set_processing_threads(static_cast<int>(state.range(1)));
    const std::vector<uint8_t> file = raw_file(FULL_WIDTH, FULL_HEIGHT, coded);
    const std::string raw_path = temp_path(coded ? "coded.raw" : "plain.raw");
    const std::string jpeg_path = temp_path("out.jpg");
    std::ofstream(raw_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    size_t peak = 0;
    for (auto _ : state) {
        // Read as a user's conversion does: the whole file from disk.
        std::ifstream in(raw_path, std::ios::binary | std::ios::ate);
        std::vector<uint8_t> bytes(static_cast<size_t>(in.tellg()));
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
        RawConversion request;
        request.raw = bytes.data();
        request.raw_size = bytes.size();
        request.output_path = jpeg_path.c_str();
        malloc_trim(0);
        const size_t before = status_bytes("VmRSS:");
        std::ofstream("/proc/self/clear_refs") << "5"; // restarts the peak at the current size
        if (convert_raw(request).status != ConversionStatus::ok)
            std::abort();
        const size_t high = status_bytes("VmHWM:");
        peak = std::max(peak, high > before ? high - before : 0);
    }
    std::remove(raw_path.c_str());
    std::remove(jpeg_path.c_str());
    set_processing_threads(0);
    const double picture_buffer = 4.0 * FULL_WIDTH * FULL_HEIGHT;
    state.counters["peak_MiB"] = double(peak) / (1024 * 1024);
    state.counters["peak_per_buffer"] = double(peak) / picture_buffer;
}

// The processed picture as interleaved RGB.
std::vector<uint8_t> processed_rgb(uint32_t* out_w, uint32_t* out_h) {
    image_buffer* picture = processed(raw_file(FULL_WIDTH, FULL_HEIGHT, false));
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < static_cast<size_t>(picture->width) * picture->height; i++) {
        const uint32_t p = picture->pixels[i];
        rgb.insert(rgb.end(), {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)});
    }
    *out_w = picture->width, *out_h = picture->height;
    image_free(picture);
    return rgb;
}

// The yardstick: cjpeg compressing a picture of the same size, with the
// picture writer's settings.
void BM_cjpeg(benchmark::State& state) {
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> rgb = processed_rgb(&w, &h);
    const std::string ppm = temp_path("picture.ppm");
    if (!yardstick::write_ppm(ppm, rgb, w, h)) {
        state.SkipWithError("cannot write the PPM picture");
        return;
    }
    yardstick::time_cjpeg(state, ppm);
    std::remove(ppm.c_str());
}

BENCHMARK(BM_conversion)
    ->ArgNames({"coded", "threads"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_cjpeg)->UseRealTime()->Unit(benchmark::kMillisecond);

// Prints the usual table, then each conversion's time against cjpeg's.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const std::string name = run.benchmark_name();
            if (name.rfind("BM_cjpeg", 0) == 0)
                cjpeg_ = run.GetAdjustedRealTime();
            else
                conversions_[name] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [name, seconds] : conversions_)
            if (cjpeg_ > 0)
                std::printf("ratio %s / cjpeg: %.1f (goal: %s)\n", name.c_str(), seconds / cjpeg_,
                            name.find("threads:1") != std::string::npos ? "12" : "8");
    }

  private:
    std::map<std::string, double> conversions_;
    double cjpeg_ = 0;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    std::printf("cores: %d\n", processing_threads());
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
