// The viewer's step to a picture: reading a JPEG picture for a 640 x 480
// picture area with the scaled decoding, beside the toolkit's plain load and
// scale of the same file (the yardstick), and the ratio of the two.
#include "app/display_picture.h"
#include "app/picture_fit.h"

#include <benchmark/benchmark.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// The picture area that every benchmark fits its pictures to.
const wxSize kPictureArea(640, 480);

// The sample pictures by size, removed at the end.
std::map<std::pair<int, int>, std::string> sample_pictures;

// A JPEG picture like a photograph: smooth light with fine texture.
std::string sample_picture(int width, int height) {
    // A reference into the map: the first call for a size inserts an empty path, which is filled
    // at the end. Each size is therefore written once per run, and main can remove every file
    // afterwards.
    std::string& path = sample_pictures[{width, height}];
    if (!path.empty()) {
        return path;
    }
    char name[] = "/tmp/imageharbor-step-bench-XXXXXX.jpg";
    // mkstemps keeps the last 4 characters (.jpg), replaces the six Xs and creates the new file.
    const int fd = mkstemps(name, 4);
    std::FILE* file = fdopen(fd, "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager must be attached before jpeg_create_compress.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // Three RGB components per pixel; in_color_space must be set before jpeg_set_defaults, which
    // reads it.
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    // Quality 90; TRUE forces the quantisation tables into the baseline range.
    jpeg_set_quality(&cinfo, 90, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
    // A fixed seed for the linear congruential noise below, so every run writes the same bytes.
    unsigned noise = 12345;
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // Uses the higher bits of the state, which vary more than the low ones, to give a
            // grain of 0..23.
            const int grain = static_cast<int>((noise >> 16) % 24);
            // Each channel stays within a byte: red peaks at 40 + 149 + 23 = 212, green at 60 +
            // 119 + 23 = 202 and blue at 90 + 60 + 23 = 173.
            row[x * 3] = static_cast<unsigned char>(40 + 150 * x / width + grain);
            row[x * 3 + 1] = static_cast<unsigned char>(60 + 120 * y / height + grain);
            // Blue switches between two levels in 40 x 40 pixel checks.
            row[x * 3 + 2] = static_cast<unsigned char>(90 + ((x / 40 + y / 40) % 2) * 60 + grain);
        }
        JSAMPROW rows[] = {row.data()};
        // One row per call; next_scanline advances by the number of rows written.
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
    path = name;
    return path;
}

// The yardstick: decodes the whole JPEG at full size, then scales it to the fitted size.
void BM_toolkit_load_and_scale(benchmark::State& state) {
    const std::string path = sample_picture(static_cast<int>(state.range(0)),
                                            static_cast<int>(state.range(1)));
    for (auto _ : state) {
        wxImage picture(path, wxBITMAP_TYPE_JPEG);
        const wxSize shown = fitted_size(picture.GetSize(), kPictureArea);
        benchmark::DoNotOptimize(picture.Scale(shown.x, shown.y).GetData());
    }
}

void BM_viewer_fitted(benchmark::State& state) {
    const std::string path = sample_picture(static_cast<int>(state.range(0)),
                                            static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // true asks for the picture fitted to the area; the full-size run below passes false for
        // comparison.
        const DisplayPicture picture = read_display_picture(path, kPictureArea, true);
        benchmark::DoNotOptimize(picture.image.GetData());
    }
}

void BM_viewer_full_size(benchmark::State& state) {
    const std::string path = sample_picture(static_cast<int>(state.range(0)),
                                            static_cast<int>(state.range(1)));
    for (auto _ : state) {
        const DisplayPicture picture = read_display_picture(path, kPictureArea, false);
        benchmark::DoNotOptimize(picture.image.GetData());
    }
}

// The arguments are width and height, read back as range(0) and range(1). They also become the
// name suffix, e.g. /4000/3000.
BENCHMARK(BM_toolkit_load_and_scale)
    ->Args({4000, 3000})
    ->Args({1288, 1028})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_viewer_fitted)->Args({4000, 3000})->Args({1288, 1028})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_viewer_full_size)
    ->Args({4000, 3000})
    ->Args({1288, 1028})
    ->Unit(benchmark::kMillisecond);

// Prints the usual table, then toolkit / fitted viewer step per picture size.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    // Prints the normal table first, then records the adjusted real time of each run by size.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Skips aggregate rows and runs that did no iterations, such as skipped or failed
            // ones.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) {
                continue;
            }
            const std::string name = run.benchmark_name();
            // For BM_viewer_fitted/4000/3000 the key is 4000/3000, the same key the toolkit run of
            // that size gets.
            const std::string size = name.substr(name.find('/') + 1);
            // rfind at position 0 is a prefix test.
            if (name.rfind("BM_toolkit", 0) == 0) {
                toolkit_[size] = run.GetAdjustedRealTime();
            } else if (name.rfind("BM_viewer_fitted", 0) == 0) {
                fitted_[size] = run.GetAdjustedRealTime();
            }
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        for (const auto& [size, toolkit] : toolkit_) {
            const auto fitted = fitted_.find(size);
            // Only sizes measured by both benchmarks, with a non-zero fitted time, get a ratio;
            // 120 ms against 15 ms prints 8.0.
            if (fitted != fitted_.end() && fitted->second > 0) {
                std::printf("ratio toolkit load+scale / fitted viewer step %s: %.1f\n",
                            size.c_str(), toolkit / fitted->second);
            }
        }
    }

  private:
    std::map<std::string, double> toolkit_, fitted_;
};

} // namespace

int main(int argc, char** argv) {
    // Starts the toolkit for the whole run and ends it when main returns; the JPEG handler lets
    // wxImage read the sample files.
    wxInitializer toolkit;
    wxImage::AddHandler(new wxJPEGHandler);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    // Deletes the temporary pictures made by sample_picture.
    for (const auto& [size, path] : sample_pictures) {
        std::remove(path.c_str());
    }
    return 0;
}
