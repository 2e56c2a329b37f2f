/*
 * Builds a simulated camera in each test's folder and gives the camera dialog tests helpers to
 * fill it, unplug it, open the main window and read back controls and converted pictures. SetUp
 * must run before any helper, since it sets camera_dir_ to root_ + "/camera", creates that folder
 * and points IMAGEHARBOR_CAMERA at it with a "sim:" prefix. configure_camera, add_raw, add_jpeg
 * and unplug_camera all write below camera_dir_ through camera_path. TearDown clears the variable
 * again after the base teardown.
 */
#include "app/tests/camera_fixture.h"

#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"

#include <wx/log.h>
#include <wx/window.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

void CameraTest::SetUp() {
    AlbumTest::SetUp();
    // The toolkit's own error messages go to the output; as dialogs they
    // would wait for a click no one gives.
    delete wxLog::SetActiveTarget(new wxLogStderr);
    camera_dir_ = root_ + "/camera";
    fs::create_directories(camera_dir_);
    // The last argument 1 overwrites any value left in the environment, so the program always
    // finds this test's folder.
    setenv("IMAGEHARBOR_CAMERA", ("sim:" + camera_dir_).c_str(), 1);
}

void CameraTest::TearDown() {
    AlbumTest::TearDown();
    // Cleared so that a later test without this fixture finds no simulated camera.
    unsetenv("IMAGEHARBOR_CAMERA");
}

void CameraTest::configure_camera(const std::vector<std::string>& lines) {
    // Opening truncates, so each call replaces the whole file; the two media sizes always come
    // first, ahead of the caller's lines.
    std::ofstream conf(camera_dir_ + "/camera.conf");
    conf << "# zarnstuff Configuration File\n"
         << "camera.internal.size_kib = 1024\n"
         << "camera.card.size_kib = 2048\n";
    for (const std::string& line : lines) {
        conf << line << "\n";
    }
}

void CameraTest::add_raw(const std::string& path, int scene, int width) {
    std::vector<uint8_t> raw;
    // The scene number wraps onto four scenes; for a non-negative scene, 5 draws the same scene as
    // 1, only wider.
    const SampleScene chosen = kAllSampleScenes[scene % 4];
    // For scene 2 at the default width 96 the picture is 128 x 72: the width grows by 16 per
    // scene, the height stays 3/4 of `width`.
    ASSERT_TRUE(SynthesizeRaw(DrawSampleScene(chosen, width + 16 * scene, width * 3 / 4),
                              RawSynthesisOptions{}, &raw));
    // Parent folders are made first so that a first picture in "card/DCIM/100_NOVA" needs no
    // earlier setup.
    fs::create_directories(fs::path(camera_path(path)).parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the test continues.
    std::ofstream(camera_path(path), std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
}

void CameraTest::add_jpeg(const std::string& path) {
    fs::create_directories(fs::path(camera_path(path)).parent_path());
    write_jpeg(camera_path(path), 80, 60);
}

std::string CameraTest::camera_path(const std::string& path) const {
    return camera_dir_ + "/" + path;
}

void CameraTest::unplug_camera(bool unplugged) {
    const std::string marker = camera_path("unplugged");
    if (unplugged) {
        // The marker is an empty file; only its presence or absence changes.
        std::ofstream(marker) << "";
    } else {
        // fs::remove returns false without throwing when the marker is already gone, so plugging
        // in twice is harmless.
        fs::remove(marker);
    }
}

void CameraTest::open_program() {
    write_option("/Options/ImageDir", pictures_);
    ASSERT_NE(open_main_frame(), nullptr);
}

wxString CameraTest::label(wxWindow* parent, int id) {
    wxWindow* window = wxWindow::FindWindowById(id, parent);
    EXPECT_NE(window, nullptr) << "no control " << id;
    // After the failed expectation an empty label is returned, so the test goes on without
    // touching a null window.
    return window != nullptr ? window->GetLabel() : wxString();
}

wxImage CameraTest::direct_conversion(const std::string& raw_path) {
    const std::string out = root_ + "/direct.jpg";
    // Each path is wrapped in single quotes so that spaces in the folder names survive the shell.
    const std::string command =
        std::string("'") + IMAGEHARBOR_CLI + "' convert '" + raw_path + "' '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    wxImage picture = read_picture(out);
    // The decoded picture is already in memory; removing the file lets the next call start with no
    // leftover output.
    fs::remove(out);
    return picture;
}

wxImage CameraTest::read_picture(const std::string& path) {
    wxImage picture;
    EXPECT_TRUE(picture.LoadFile(path, wxBITMAP_TYPE_JPEG)) << path;
    return picture;
}

std::vector<std::string> CameraTest::files_in(const std::string& folder_path) {
    std::vector<std::string> names;
    // With the error_code overload a missing folder gives an empty list instead of an exception.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder_path, ignored)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so sorting lets tests compare against fixed vectors.
    std::sort(names.begin(), names.end());
    return names;
}

bool same_pixels(const wxImage& a, const wxImage& b) {
    // Size and validity are checked before memcmp, which compares 3 bytes per pixel of RGB data
    // only, e.g. 96 x 72 gives 20736 bytes.
    return a.IsOk() && b.IsOk() && a.GetSize() == b.GetSize() &&
           std::memcmp(a.GetData(), b.GetData(),
                       static_cast<size_t>(a.GetWidth()) * a.GetHeight() * 3) == 0;
}
