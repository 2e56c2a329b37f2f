// The program's camera windows under test: a simulated camera (camera/sim)
// in the test's folder, chosen through IMAGEHARBOR_CAMERA, with raw
// pictures the project synthesises, and the controls of the dialogs.
#ifndef APP_TESTS_CAMERA_FIXTURE_H
#define APP_TESTS_CAMERA_FIXTURE_H

#include "app/tests/gui_harness.h"

#include <wx/image.h>

#include <string>
#include <vector>

class wxDialog;

class CameraTest : public AlbumTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // camera.conf of the simulated camera with these lines; both media
    // small, so their FAT volumes are made quickly.
    void configure_camera(const std::vector<std::string>& lines);
    // A raw picture of the scene numbered `scene`, width x 3/4 width pixels
    // (plus a little per scene, so no two are alike), at `path` relative to
    // the camera folder, such as "card/DCIM/100_NOVA/IMG0001.RAW".
    void add_raw(const std::string& path, int scene, int width = 96);
    // A JPEG picture at `path` in the camera folder.
    void add_jpeg(const std::string& path);
    std::string camera_path(const std::string& path) const;
    // Takes the camera away (true) or plugs it in again (false).
    void unplug_camera(bool unplugged);
    // Stores the picture directory and opens the main window.
    void open_program();

    // The window with `id` inside `parent`, of type T; fails the test when
    // there is none.
    template <typename T> T* control(wxWindow* parent, int id) {
        T* found = dynamic_cast<T*>(wxWindow::FindWindowById(id, parent));
        EXPECT_NE(found, nullptr) << "no control " << id;
        return found;
    }
    wxString label(wxWindow* parent, int id);
    // The decoded pixels of imageharbor-cli convert of the camera's raw file.
    wxImage direct_conversion(const std::string& raw_path);
    static wxImage read_picture(const std::string& path);
    // The folder's files, sorted by name.
    static std::vector<std::string> files_in(const std::string& folder_path);

    std::string camera_dir_;
};

// True when both pictures have the same size and pixels.
bool same_pixels(const wxImage& a, const wxImage& b);

#endif
