// "Download images" as a user runs it, against simulated cameras of both
// generations: the dialog's counts and check boxes, the pictures arriving in
// the album, deleting or replacing them on the camera, and every way a
// download ends early.
#include "app/download_dialog.h"
#include "app/image_list_ctrl.h"
#include "app/joinable_thread.h"
#include "app/tests/camera_fixture.h"
#include "app/window_ids.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/thread.h>
#include <wx/utils.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

namespace fs = std::filesystem;

namespace {

constexpr int kDownloadTimeoutMs = 120000;

class DownloadWindowTest : public CameraTest {
  protected:
    // Chooses "Download images" and waits for the dialog.
    DownloadDialog* open_download() {
        send_menu_command(ID_MENU_DOWNLOAD);
        DownloadDialog* dialog = frame_->current_download().dialog;
        if (dialog == nullptr || !pump_until([dialog] { return dialog->IsShown(); })) {
            ADD_FAILURE() << "no download dialog";
            return nullptr;
        }
        pump_for(100);
        return dialog;
    }
    bool wait_until_hidden(DownloadDialog* dialog) {
        return pump_until([dialog] { return !dialog->IsShown(); }, kDownloadTimeoutMs);
    }
    std::string folder_path() const {
        const wxString folder = frame_->current_download().target_folder;
        return std::string(folder.BeforeLast('/').fn_str());
    }
    wxString folder_label() const {
        return frame_->current_download().target_folder.BeforeLast('/').AfterLast('/');
    }
    wxCheckBox* check_box(DownloadDialog* dialog, int id) {
        return control<wxCheckBox>(dialog, id);
    }
    std::vector<wxString> message_texts() {
        std::vector<wxString> texts;
        for (const SeenMessage& seen : dialogs_.take_messages()) {
            texts.push_back(seen.message);
        }
        return texts;
    }
};

class DownloadTest : public DownloadWindowTest, public testing::WithParamInterface<int> {
  protected:
    // Two raw pictures in internal memory and two on the card, plus an old
    // JPEG picture on the card of a second-generation camera (the first
    // generation stores raw pictures only).
    void fill_camera(int width = 96) {
        add_raw("internal/DCIM/100_NOVA/IMG0001.RAW", 0, width);
        add_raw("internal/DCIM/100_NOVA/IMG0002.RAW", 1, width);
        add_raw("card/DCIM/100_NOVA/IMG0003.RAW", 2, width);
        add_raw("card/DCIM/100_NOVA/IMG0004.RAW", 3, width);
        if (GetParam() == 2) {
            add_jpeg("card/DCIM/100_NOVA/IMG0005.JPG");
        }
    }
    std::vector<std::string> card_jpeg() const {
        return GetParam() == 2 ? std::vector<std::string>{"IMG0005.JPG"}
                               : std::vector<std::string>{};
    }
};

// The process's address space in KiB: a thread that ended but was never
// joined keeps its stack mapped.
long mapped_kib() {
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word) {
        if (word == "VmSize:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

TEST(JoinableThread, EndingAFinishedWorkerJoinsIt) {
    class QuickWorker : public wxThread {
      public:
        QuickWorker() : wxThread(wxTHREAD_JOINABLE) {}
        ExitCode Entry() override { return nullptr; }
    };
    const long before = mapped_kib();
    for (int i = 0; i < 32; ++i) {
        QuickWorker* worker = new QuickWorker;
        ASSERT_EQ(worker->Run(), wxTHREAD_NO_ERROR);
        while (worker->IsRunning()) {
            wxMilliSleep(1);
        }
        end_joinable_thread(worker);
        EXPECT_EQ(worker, nullptr);
    }
    // Thirty-two unjoined workers would keep 32 stacks of 8 MiB.
    EXPECT_LT(mapped_kib() - before, 64 * 1024);
}

TEST_P(DownloadTest, DownloadsEveryRawPictureIntoTheAlbumAndDeletesItFromTheCamera) {
    configure_camera({"camera.generation = " + std::to_string(GetParam())});
    // On the second generation, pictures large enough that the first ones
    // arrive while the others are still being converted. (First-generation
    // files of more than one 32 KiB reply block do not decode at present.)
    fill_camera(GetParam() == 2 ? 640 : 96);
    std::map<std::string, wxImage> expected;
    for (const char* raw :
         {"internal/DCIM/100_NOVA/IMG0001.RAW", "internal/DCIM/100_NOVA/IMG0002.RAW",
          "card/DCIM/100_NOVA/IMG0003.RAW", "card/DCIM/100_NOVA/IMG0004.RAW"}) {
        const std::string name = fs::path(raw).stem().string() + ".JPG";
        expected[name] = direct_conversion(camera_path(raw));
    }
    open_program();
    DownloadDialog* dialog = open_download();
    ASSERT_NE(dialog, nullptr);

    EXPECT_EQ(dialog->GetTitle(), "MP Download");
    EXPECT_EQ(label(dialog, ID_DOWNLOAD_INTERNAL_RAW_COUNT), "0002");
    EXPECT_EQ(label(dialog, ID_DOWNLOAD_CARD_RAW_COUNT), "0002");
    EXPECT_EQ(label(dialog, ID_DOWNLOAD_CARD_JPEG_COUNT), GetParam() == 2 ? "0001" : "0000");
    EXPECT_TRUE(check_box(dialog, ID_DOWNLOAD_INTERNAL_RAW)->IsChecked());
    EXPECT_TRUE(check_box(dialog, ID_DOWNLOAD_CARD_RAW)->IsChecked());
    EXPECT_EQ(check_box(dialog, ID_DOWNLOAD_CARD_JPEG)->IsEnabled(), GetParam() == 2);
    EXPECT_FALSE(check_box(dialog, ID_DOWNLOAD_CARD_JPEG)->IsChecked());
    EXPECT_TRUE(check_box(dialog, ID_DOWNLOAD_DELETE_AFTER)->IsChecked());
    EXPECT_EQ(label(dialog, ID_DOWNLOAD_TIME_REMAINING), "- -:- -");
    EXPECT_EQ(label(dialog, ID_DOWNLOAD_PROGRESS), "0000/0000");
    // The new dated folder is made, listed and selected before anything comes.
    EXPECT_TRUE(fs::is_directory(folder_path()));
    wxTreeCtrl* tree = frame_->directory_tree();
    ASSERT_TRUE(tree->GetSelection().IsOk());
    EXPECT_EQ(tree->GetItemText(tree->GetSelection()), folder_label());
    EXPECT_TRUE(folder_label().Matches("\?\?\?\?-\?\?-\?\? - 001"));
    screenshot(dialog, "download_dialog_gen" + std::to_string(GetParam()));

    click(control<wxButton>(dialog, ID_DOWNLOAD_START));
    // The pictures show up in the list while the download still runs.
    int seen_while_running = 0;
    ASSERT_TRUE(pump_until(
        [&] {
            if (dialog->IsShown()) {
                seen_while_running =
                    std::max<int>(seen_while_running, frame_->image_list()->GetItemCount());
            }
            return !dialog->IsShown();
        },
        kDownloadTimeoutMs));
    if (GetParam() == 2) {
        EXPECT_GT(seen_while_running, 0);
    }
    ASSERT_TRUE(pump_until([&] { return frame_->image_list()->GetItemCount() == 4; }));
    EXPECT_EQ(message_texts(), std::vector<wxString>{});
    EXPECT_EQ(label(dialog, ID_DOWNLOAD_PROGRESS), "0004/0004");
    EXPECT_EQ(control<wxGauge>(dialog, ID_DOWNLOAD_GAUGE)->GetValue(), 101);
    EXPECT_EQ(label(dialog, ID_DOWNLOAD_TIME_REMAINING), "00:00");

    EXPECT_EQ(files_in(folder_path()), (std::vector<std::string>{"IMG0001.JPG", "IMG0002.JPG",
                                                                 "IMG0003.JPG", "IMG0004.JPG"}));
    for (const auto& [name, picture] : expected) {
        EXPECT_TRUE(same_pixels(read_picture(folder_path() + "/" + name), picture)) << name;
    }
    // Every downloaded picture left the camera; the old JPEG was not chosen.
    EXPECT_EQ(files_in(camera_path("internal/DCIM/100_NOVA")), std::vector<std::string>{});
    EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")), card_jpeg());
    screenshot(frame_, "main_window_after_download_gen" + std::to_string(GetParam()));
}

// Without "Delete from camera after download" a raw picture on the card is
// replaced there by its JPEG (the second generation; the first keeps it),
// and internal memory stays as it was.
TEST_P(DownloadTest, KeepingPicturesReplacesCardRawPicturesByTheirJpeg) {
    configure_camera({"camera.generation = " + std::to_string(GetParam())});
    fill_camera();
    open_program();
    DownloadDialog* dialog = open_download();
    ASSERT_NE(dialog, nullptr);
    click(check_box(dialog, ID_DOWNLOAD_DELETE_AFTER));
    ASSERT_FALSE(check_box(dialog, ID_DOWNLOAD_DELETE_AFTER)->IsChecked());
    click(control<wxButton>(dialog, ID_DOWNLOAD_START));
    ASSERT_TRUE(wait_until_hidden(dialog));
    EXPECT_EQ(message_texts(), std::vector<wxString>{});
    EXPECT_EQ(files_in(folder_path()).size(), 4u);
    EXPECT_EQ(files_in(camera_path("internal/DCIM/100_NOVA")),
              (std::vector<std::string>{"IMG0001.RAW", "IMG0002.RAW"}));
    if (GetParam() == 2) {
        EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")),
                  (std::vector<std::string>{"IMG0003.JPG", "IMG0004.JPG", "IMG0005.JPG"}));
        EXPECT_TRUE(same_pixels(read_picture(camera_path("card/DCIM/100_NOVA/IMG0003.JPG")),
                                read_picture(folder_path() + "/IMG0003.JPG")));
    } else {
        EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")),
                  (std::vector<std::string>{"IMG0003.RAW", "IMG0004.RAW"}));
    }
}

// A card with only old JPEG pictures: nothing is chosen until the user
// checks them.
TEST_F(DownloadWindowTest, OldJpegPicturesAreFetchedOnlyWhenChosen) {
    configure_camera({"camera.generation = 2"});
    add_jpeg("card/DCIM/100_NOVA/IMG0005.JPG");
    const wxImage original = read_picture(camera_path("card/DCIM/100_NOVA/IMG0005.JPG"));
    open_program();
    DownloadDialog* dialog = open_download();
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(check_box(dialog, ID_DOWNLOAD_INTERNAL_RAW)->IsEnabled());
    EXPECT_FALSE(check_box(dialog, ID_DOWNLOAD_CARD_RAW)->IsEnabled());
    EXPECT_TRUE(check_box(dialog, ID_DOWNLOAD_CARD_JPEG)->IsEnabled());
    wxButton* start = control<wxButton>(dialog, ID_DOWNLOAD_START);
    EXPECT_FALSE(start->IsEnabled());
    click(check_box(dialog, ID_DOWNLOAD_CARD_JPEG));
    EXPECT_TRUE(start->IsEnabled());
    click(start);
    ASSERT_TRUE(wait_until_hidden(dialog));
    EXPECT_EQ(message_texts(), std::vector<wxString>{});
    EXPECT_EQ(files_in(folder_path()), std::vector<std::string>{"IMG0005.JPG"});
    EXPECT_TRUE(same_pixels(read_picture(folder_path() + "/IMG0005.JPG"), original));
    EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")), std::vector<std::string>{});
}

// Cancel before "Start Download" takes the new folder away again, from the
// disk and from the tree, and leaves the camera as it was.
TEST_P(DownloadTest, CancelBeforeStartRemovesTheNewFolder) {
    configure_camera({"camera.generation = " + std::to_string(GetParam())});
    fill_camera();
    fs::create_directories(folder("older"));
    open_program();
    DownloadDialog* dialog = open_download();
    ASSERT_NE(dialog, nullptr);
    const std::string made = folder_path();
    ASSERT_TRUE(fs::is_directory(made));
    EXPECT_EQ(tree_children().size(), 2u);
    click(control<wxButton>(dialog, ID_DOWNLOAD_CANCEL));
    ASSERT_TRUE(wait_until_hidden(dialog));
    pump_for(100);
    EXPECT_FALSE(fs::exists(made));
    EXPECT_EQ(tree_children(), std::vector<wxString>{"older"});
    EXPECT_EQ(message_texts(), std::vector<wxString>{});
    EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")).size(), 2 + card_jpeg().size());
    // Nothing is pending any more: the camera's configuration opens.
    send_menu_command(ID_MENU_CONFIGURATION);
    EXPECT_EQ(message_texts(), std::vector<wxString>{});
    EXPECT_TRUE(frame_->GetMenuBar()->IsChecked(ID_MENU_CONFIGURATION));
}

// Unplugged in the middle, the download stops after the picture in hand
// and says how many pictures were stored; the others stay on the camera.
// The camera goes when the second picture is asked for, however fast the
// first one was stored.
TEST_P(DownloadTest, UnpluggingStopsAfterThePictureInHand) {
    configure_camera({"camera.generation = " + std::to_string(GetParam()),
                      "camera.fault.unplug_at_read = 2"});
    for (int n = 1; n <= 6; ++n) {
        add_raw("card/DCIM/100_NOVA/IMG000" + std::to_string(n) + ".RAW", n);
    }
    open_program();
    DownloadDialog* dialog = open_download();
    ASSERT_NE(dialog, nullptr);
    click(control<wxButton>(dialog, ID_DOWNLOAD_START));
    ASSERT_TRUE(pump_until([&] { return !files_in(folder_path()).empty(); }, kDownloadTimeoutMs));
    unplug_camera(true);
    frame_->on_camera_device_change(false);
    ASSERT_TRUE(wait_until_hidden(dialog));
    const size_t stored = files_in(folder_path()).size();
    EXPECT_EQ(stored, 1u);
    std::vector<wxString> messages = message_texts();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(),
              wxString::Format("Error: Only %d of 6 images downloaded", static_cast<int>(stored)));
    unplug_camera(false);
    // Every picture is in the folder or still on the camera (the one in hand
    // may be both, when its deletion met the unplugged camera).
    std::vector<std::string> kept = files_in(camera_path("card/DCIM/100_NOVA"));
    for (const std::string& name : files_in(folder_path())) {
        kept.push_back(fs::path(name).stem().string() + ".RAW");
    }
    for (int n = 1; n <= 6; ++n) {
        const std::string name = "IMG000" + std::to_string(n) + ".RAW";
        EXPECT_NE(std::find(kept.begin(), kept.end(), name), kept.end()) << name;
    }
}

// What a new user does: the demo camera, "Download images", "Start
// Download", and the pictures are in the album.
TEST_F(DownloadWindowTest, DemoCameraPicturesReachTheAlbum) {
    setenv("IMAGEHARBOR_CAMERA", "demo", 1);
    setenv("XDG_CACHE_HOME", (root_ + "/cache").c_str(), 1);
    open_program();
    DownloadDialog* dialog = open_download();
    ASSERT_NE(dialog, nullptr);
    long internal = 0;
    long card = 0;
    ASSERT_TRUE(label(dialog, ID_DOWNLOAD_INTERNAL_RAW_COUNT).ToLong(&internal));
    ASSERT_TRUE(label(dialog, ID_DOWNLOAD_CARD_RAW_COUNT).ToLong(&card));
    const long total = internal + card;
    ASSERT_GT(total, 0);
    click(control<wxButton>(dialog, ID_DOWNLOAD_START));
    // The gauge and the time remaining as the user watches them.
    ASSERT_TRUE(pump_until([&] { return !label(dialog, ID_DOWNLOAD_PROGRESS).StartsWith("0000/"); },
                           kDownloadTimeoutMs));
    if (dialog->IsShown()) {
        screenshot(dialog, "download_dialog_running");
    }
    ASSERT_TRUE(wait_until_hidden(dialog));
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(message_texts(), std::vector<wxString>{});
    EXPECT_EQ(static_cast<long>(files_in(folder_path()).size()), total);
    EXPECT_TRUE(pump_until([&] { return frame_->image_list()->GetItemCount() == total; }));
    EXPECT_EQ(label(dialog, ID_DOWNLOAD_PROGRESS), wxString::Format("%04ld/%04ld", total, total));
    screenshot(frame_, "main_window_after_demo_download");
}

// A write-protected card refuses a download that would change it; the empty
// folder stays. Only second-generation cameras report the switch.
TEST_F(DownloadWindowTest, WriteProtectedCardIsRefused) {
    configure_camera({"camera.card.write_protected = 1"});
    add_raw("card/DCIM/100_NOVA/IMG0003.RAW", 2);
    open_program();
    DownloadDialog* dialog = open_download();
    ASSERT_NE(dialog, nullptr);
    click(control<wxButton>(dialog, ID_DOWNLOAD_START));
    ASSERT_TRUE(wait_until_hidden(dialog));
    std::vector<SeenMessage> messages = dialogs_.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "Error: Card is write-protected. Please turn off write-protect");
    EXPECT_TRUE(messages[0].style & wxICON_EXCLAMATION);
    EXPECT_TRUE(fs::is_directory(folder_path()));
    EXPECT_TRUE(fs::is_empty(folder_path()));
    EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")), std::vector<std::string>{"IMG0003.RAW"});
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, DownloadTest, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& param) {
                             return "gen" + std::to_string(param.param);
                         });

// Cameras the download refuses before anything is made.
TEST_F(CameraTest, DownloadRefusesCamerasItCannotUse) {
    struct Case {
        std::vector<std::string> conf;
        bool unplugged;
        bool pictures;
        const char* message;
    };
    const Case cases[] = {
        {{"camera.firmware_mode = 1"}, false, true, "Operation not permitted in boot loader mode"},
        {{"camera.generation = 1", "camera.firmware_mode = 1"},
         false,
         true,
         "Operation not permitted in boot loader mode"},
        {{}, false, false, "No images found on camera"},
        {{}, true, true, "Camera not detected. Check connection and try again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        configure_camera(c.conf);
        if (c.pictures) {
            add_raw("card/DCIM/100_NOVA/IMG0001.RAW", 0);
        }
        unplug_camera(c.unplugged);
        open_program();
        send_menu_command(ID_MENU_DOWNLOAD);
        std::vector<SeenMessage> messages = dialogs_.take_messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].message, c.message);
        EXPECT_EQ(frame_->current_download().dialog, nullptr);
        EXPECT_EQ(files_in(pictures_), std::vector<std::string>{});
        close_main_frame();
        unplug_camera(false);
        fs::remove_all(camera_path("card"));
    }
}

// A camera that stops answering holds up only the worker: the window keeps
// answering, Cancel is taken at once, and the timed-out picture is reported.
TEST_F(CameraTest, StalledCameraLeavesTheWindowAnswering) {
    // Transfer 7 of a first-generation camera reads the first picture.
    configure_camera(
        {"camera.generation = 1", "camera.fault.stall = 7", "camera.fault.stall_ms = 3000"});
    add_raw("card/DCIM/100_NOVA/IMG0001.RAW", 0);
    add_raw("card/DCIM/100_NOVA/IMG0002.RAW", 1);
    open_program();
    send_menu_command(ID_MENU_DOWNLOAD);
    DownloadDialog* dialog = frame_->current_download().dialog;
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(pump_until([dialog] { return dialog->IsShown(); }));
    click(control<wxButton>(dialog, ID_DOWNLOAD_START));
    pump_for(300);
    ASSERT_TRUE(dialog->IsShown());
    wxButton* cancel = control<wxButton>(dialog, ID_DOWNLOAD_CANCEL);
    click(cancel);
    EXPECT_FALSE(cancel->IsEnabled());
    EXPECT_TRUE(dialog->IsShown()) << "the stall should still hold the worker";
    ASSERT_TRUE(pump_until([dialog] { return !dialog->IsShown(); }, 20000));
    std::vector<SeenMessage> messages = dialogs_.take_messages();
    ASSERT_EQ(messages.size(), 1u); // cancelled: no summary
    EXPECT_TRUE(messages[0].message.StartsWith("Error downloading \""));
    EXPECT_EQ(messages[0].caption, "Message");
    EXPECT_EQ(files_in(camera_path("card/DCIM/100_NOVA")),
              (std::vector<std::string>{"IMG0001.RAW", "IMG0002.RAW"}));
}

} // namespace
