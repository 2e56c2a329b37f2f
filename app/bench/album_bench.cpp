// Listing a folder of 10,000 pictures and making thumbnails: the scan
// thread's listing, filling the image list with the paths (one item each,
// under an X server) and the thumbnail of one camera picture.
#include "app/album_scan_thread.h"
#include "app/image_list_ctrl.h"
#include "app/thumbnail.h"

#include <benchmark/benchmark.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr int kPictureCount = 10000;

// Whether the toolkit runs on an X display (the list needs one).
bool toolkit_on_display = false;

// A 640 x 480 JPEG picture in memory, like the camera's (scaled down).
const wxMemoryBuffer& camera_picture() {
    static const wxMemoryBuffer bytes = [] {
        wxImage picture(640, 480);
        for (int y = 0; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                picture.SetRGB(x, y, x % 256, y % 256, (x * y) % 256);
            }
        }
        wxMemoryOutputStream out;
        picture.SaveFile(out, wxBITMAP_TYPE_JPEG);
        wxMemoryBuffer buffer;
        buffer.AppendData(out.GetOutputStreamBuffer()->GetBufferStart(), out.GetSize());
        return buffer;
    }();
    return bytes;
}

// A folder of 10,000 pictures (made once per run) with a few other files.
const std::string& big_folder() {
    static const std::string path = [] {
        const std::string folder = fs::temp_directory_path() / "imageharbor-bench-album/";
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (int i = 0; i < kPictureCount; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "IMG%05d.JPG", i);
            std::ofstream(folder + name, std::ios::binary)
                .write(static_cast<const char*>(camera_picture().GetData()),
                       static_cast<std::streamsize>(camera_picture().GetDataLen()));
        }
        for (const char* other : {"IMG00001.RAW", "notes.txt", "copy.png"}) {
            std::ofstream(folder + other) << "other";
        }
        return folder;
    }();
    return path;
}

void BM_ListFolder(benchmark::State& state) {
    const wxString folder = big_folder();
    for (auto _ : state) {
        wxArrayString found;
        list_folder_pictures(folder, [] { return false; }, &found);
        if (found.GetCount() != kPictureCount) {
            state.SkipWithError("wrong count");
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * kPictureCount);
}
BENCHMARK(BM_ListFolder)->Unit(benchmark::kMillisecond);

void BM_FillImageList(benchmark::State& state) {
    if (!toolkit_on_display) {
        state.SkipWithError("needs an X display");
        return;
    }
    wxArrayString paths;
    list_folder_pictures(big_folder(), [] { return false; }, &paths);
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(800, 600));
    auto* list = new ImageListCtrl(frame, 1);
    frame->Show();
    for (auto _ : state) {
        list->clear();
        wxArrayString batch = paths;
        list->add_paths(batch);
        // The first screenful of thumbnails, as the window shows them.
        list->make_visible_thumbnails();
    }
    state.counters["thumbnails_made"] = list->cached_thumbnail_count();
    state.SetItemsProcessed(state.iterations() * kPictureCount);
    frame->Destroy();
}
BENCHMARK(BM_FillImageList)->Unit(benchmark::kMillisecond);

void BM_MakeThumbnail(benchmark::State& state) {
    for (auto _ : state) {
        wxMemoryInputStream in(camera_picture().GetData(), camera_picture().GetDataLen());
        wxImage picture(in, wxBITMAP_TYPE_JPEG);
        benchmark::DoNotOptimize(make_thumbnail(picture));
    }
}
BENCHMARK(BM_MakeThumbnail)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The list benchmark needs the toolkit started on an X display.
    if (std::getenv("DISPLAY") != nullptr) {
        wxApp::SetInstance(new wxApp);
        toolkit_on_display = wxEntryStart(argc, argv);
    }
    if (!toolkit_on_display) {
        wxInitialize();
    }
    wxImage::AddHandler(new wxJPEGHandler);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(fs::temp_directory_path() / "imageharbor-bench-album");
    if (toolkit_on_display) {
        wxEntryCleanup();
    } else {
        wxUninitialize();
    }
    return 0;
}
