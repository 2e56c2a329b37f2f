// Start-up, the picture directory dialog, menus, accelerators, about box
// and language, driven through the real windows.
#include "app/about_dialog.h"
#include "app/device_monitor.h"
#include "app/download_dialog.h"
#include "app/image_dir_dialog.h"
#include "app/image_list_ctrl.h"
#include "app/tests/gui_harness.h"
#include "app/window_ids.h"

#include <gtest/gtest-spi.h>
#include <wx/button.h>
#include <wx/config.h>
#include <wx/debug.h>
#include <wx/menu.h>
#include <wx/stdpaths.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Runs `action` once `window` is on screen (inside a modal loop as well).
void when_shown(wxWindow* window, std::function<void()> action) {
    // CallAfter queues the check as a pending event, which a dialog's modal loop also processes.
    // The check re-queues itself until the window is on screen, then sleeps 50 ms before running
    // the action.
    window->CallAfter([window, action] {
        if (window->IsShownOnScreen()) {
            wxMilliSleep(50);
            action();
        } else {
            when_shown(window, action);
        }
    });
}

} // namespace

class StartupTest : public AlbumTest {
  protected:
    // Types `path` (unless empty) into the picture directory dialog, notes
    // what it proposed and presses `button`.
    ScriptedDialogs::DialogAction type_directory(const wxString& path, int button = wxID_OK,
                                                 wxString* proposed = nullptr) {
        // Returns wxID_NONE so the dialog is shown for real. The typing and the click happen
        // later, from inside its modal loop.
        return [this, path, button, proposed](wxDialog* dialog) {
            when_shown(dialog, [this, dialog, path, button, proposed] {
                auto* text = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(ID_IMAGE_DIR_TEXT));
                if (proposed != nullptr) {
                    *proposed = text->GetValue();
                    // The screenshot is taken only when the caller asked for the proposed path.
                    screenshot(dialog, "image_dir_dialog");
                }
                if (!path.empty()) {
                    text->SetValue(path);
                }
                // Clicking the real button makes the dialog's own OK or cancel handling run.
                click(dialog->FindWindow(button));
            });
            return wxID_NONE;
        };
    }
};

TEST(GuiHarness, WxAssertionFailsTheTestInsteadOfWaitingForAUser) {
    // wxFAIL_MSG goes through fail_test_on_assert, so one nonfatal failure containing the message
    // is expected instead of a blocking dialog.
    EXPECT_NONFATAL_FAILURE(wxFAIL_MSG("deliberate assertion"), "deliberate assertion");
}

TEST_F(StartupTest, FirstStartProposesThePicturesFolderAndCreatesIt) {
    wxString proposed;
    // An empty path leaves the proposal as it is, so OK accepts the folder the dialog offered.
    dialogs_.handle_next_dialog(type_directory(wxString(), wxID_OK, &proposed));
    ASSERT_NE(open_main_frame(), nullptr);

    // With nothing stored, the proposal is MP under the user's pictures folder. Accepting it
    // creates the folder, stores it with language en and makes it the tree root, with an empty
    // list.
    const wxString expected =
        wxStandardPaths::Get().GetUserDir(wxStandardPaths::Dir_Pictures) + "/MP";
    EXPECT_EQ(proposed, expected);
    EXPECT_TRUE(fs::is_directory(expected.ToStdString()));
    wxString stored;
    EXPECT_TRUE(wxConfigBase::Get()->Read("/Options/ImageDir", &stored));
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(wxConfigBase::Get()->Read("/Options/Language", ""), "en");
    wxTreeCtrl* tree = frame_->directory_tree();
    EXPECT_EQ(tree->GetItemText(tree->GetRootItem()), expected);
    EXPECT_EQ(frame_->image_list()->GetItemCount(), 0);
}

TEST_F(StartupTest, StoredFolderLosesTrailingSeparatorsAndUncreatableOnesAreRefused) {
    const wxString photos = root_ + "/Photos";
    // The first entry cannot be made (its parent is missing): the dialog says
    // so and stays open for the second.
    dialogs_.handle_next_dialog([this, photos](wxDialog* dialog) {
        when_shown(dialog, [this, dialog, photos] {
            auto* text = dynamic_cast<wxTextCtrl*>(dialog->FindWindow(ID_IMAGE_DIR_TEXT));
            text->SetValue(root_ + "/missing/Photos");
            click(dialog->FindWindow(wxID_OK));
            // The second entry carries three trailing slashes. The stored value below must equal
            // photos without them.
            text->SetValue(photos + "///");
            click(dialog->FindWindow(wxID_OK));
        });
        return wxID_NONE;
    });
    ASSERT_NE(open_main_frame(), nullptr);

    const std::vector<SeenMessage> messages = dialogs_.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    // The failed first entry gives exactly one exclamation box with an empty caption, which the
    // hook answers OK.
    EXPECT_EQ(messages[0].message, "Error creating directory \"" + root_ + "/missing/Photos\"");
    EXPECT_EQ(messages[0].caption, "");
    EXPECT_TRUE(messages[0].style & wxICON_EXCLAMATION);
    EXPECT_EQ(wxConfigBase::Get()->Read("/Options/ImageDir", ""), photos);
    EXPECT_TRUE(fs::is_directory(photos.ToStdString()));
}

TEST_F(StartupTest, CancelWithoutAStoredFolderEndsTheProgram) {
    dialogs_.handle_next_dialog(type_directory(wxString(), ID_IMAGE_DIR_CANCEL));
    // Cancel with nothing stored makes the frame schedule its own destruction, so open_main_frame
    // returns null and no folder is stored.
    EXPECT_EQ(open_main_frame(), nullptr);
    EXPECT_FALSE(wxConfigBase::Get()->HasEntry("/Options/ImageDir"));
}

TEST_F(StartupTest, StoredFolderThatVanishedAsksAgain) {
    write_option("/Options/ImageDir", root_ + "/unplugged-drive/MP");
    wxString proposed;
    // The vanished stored folder comes back as the proposal. The script replaces it with
    // pictures_, which becomes the tree root.
    dialogs_.handle_next_dialog(type_directory(pictures_, wxID_OK, &proposed));
    ASSERT_NE(open_main_frame(), nullptr);
    EXPECT_EQ(proposed, root_ + "/unplugged-drive/MP");
    EXPECT_EQ(frame_->directory_tree()->GetItemText(frame_->directory_tree()->GetRootItem()),
              pictures_);
}

TEST_F(StartupTest, MenuBarHasEveryCommandInOrder) {
    write_option("/Options/ImageDir", pictures_);
    ASSERT_NE(open_main_frame(), nullptr);
    struct Row {
        const char* menu;
        int id;  // 0: a separator
        const char* text;
        const char* help;
        bool check;
    };
    // The rows list every item of all six menus from top to bottom, with id 0 for separators. Each
    // item is matched against the next row and the totals must agree, so any added, missing or
    // moved item fails.
    const Row rows[] = {
        {"File", ID_MENU_VIEW, "View", "Open the selected image in the viewer", false},
        {"File", ID_MENU_SAVE_AS, "Save As...", "Save image to a new location", false},
        {"File", 0, "", "", false},
        {"File", ID_MENU_DELETE, "Delete", "Deletes selected image(s) permanently", false},
        {"File", ID_MENU_RENAME, "Rename", "Changes the selected image name", false},
        {"File", 0, "", "", false},
        {"File", ID_MENU_EXIT, "Exit\tAlt-X", "Quit this program", false},
        {"Edit", ID_MENU_SELECT_ALL, "Select All", "Select all files in selected directory", false},
        {"Edit", ID_MENU_INVERT_SELECTION, "Invert Selection", "Invert file selection", false},
        {"Edit", 0, "", "", false},
        {"Edit", ID_MENU_ROTATE_RIGHT, "Rotate Right\tCtrl-R", "Rotate selected image clockwise",
         false},
        {"Edit", ID_MENU_ROTATE_LEFT, "Rotate Left\tShift-Ctrl-R",
         "Rotate selected image counter-clockwise", false},
        {"View", ID_MENU_LIST, "List", "Displays images using list view", true},
        {"View", ID_MENU_THUMBNAILS, "Thumbnails", "Displays images using thumbnail view", true},
        {"View", 0, "", "", false},
        {"View", ID_MENU_SLIDESHOW, "Slideshow", "Display Slideshow Window", true},
        {"View", ID_MENU_REFRESH, "Refresh", "Refresh display", false},
        {"Camera", ID_MENU_DOWNLOAD, "Download images", "Download images from camera", false},
        {"Camera", ID_MENU_CONFIGURATION, "Configuration", "View and Set camera configuration",
         true},
        {"Options", ID_MENU_DOWNLOAD_DIRECTORY, "Download Directory",
         "Change download directory of images", false},
        {"&Help", ID_MENU_ABOUT, "&About...\tCtrl-A", "About this software...", false},
    };
    wxMenuBar* bar = frame_->GetMenuBar();
    ASSERT_EQ(bar->GetMenuCount(), 6u);
    size_t row = 0;
    for (size_t menu = 0; menu < bar->GetMenuCount(); ++menu) {
        for (wxMenuItem* item : bar->GetMenu(menu)->GetMenuItems()) {
            // ASSERT stops the loop before rows is read past its end when the bar holds more items
            // than listed.
            ASSERT_LT(row, std::size(rows));
            const Row& expected = rows[row++];
            SCOPED_TRACE(expected.text);
            EXPECT_EQ(bar->GetMenuLabel(menu), expected.menu);
            if (expected.id == 0) {
                EXPECT_TRUE(item->IsSeparator());
                continue;
            }
            EXPECT_EQ(item->GetId(), expected.id);
            EXPECT_EQ(item->GetItemLabel(), expected.text);
            EXPECT_EQ(item->GetHelp(), expected.help);
            EXPECT_EQ(item->IsCheck(), expected.check);
        }
    }
    EXPECT_EQ(row, std::size(rows));
    // Thumbnails is the only checked entry among the four checkable items at start.
    EXPECT_TRUE(bar->IsChecked(ID_MENU_THUMBNAILS));
    EXPECT_FALSE(bar->IsChecked(ID_MENU_LIST));
    EXPECT_FALSE(bar->IsChecked(ID_MENU_SLIDESHOW));
    EXPECT_FALSE(bar->IsChecked(ID_MENU_CONFIGURATION));
}

TEST_F(StartupTest, CtrlAShowsTheAboutBoxAndOkHidesIt) {
    write_option("/Options/ImageDir", pictures_);
    ASSERT_NE(open_main_frame(), nullptr);
    AboutDialog* about = frame_->about_box();
    ASSERT_FALSE(about->IsShown());

    // Focus goes to a window of the frame so the simulated Ctrl-A reaches the frame's
    // accelerators.
    frame_->image_list()->SetFocus();
    pump_for(50);
    wxUIActionSimulator user;
    user.Char('a', wxMOD_CONTROL);
    ASSERT_TRUE(pump_until([about] { return about->IsShownOnScreen(); }));
    EXPECT_EQ(about->GetTitle(), "MP About this software...");

    const wxString text = dynamic_cast<wxTextCtrl*>(about->FindWindow(ID_ABOUT_TEXT))->GetValue();
    // Find looks only for fixed lines inside the about text, so the rest of the text may change
    // without failing.
    EXPECT_NE(text.Find("\nHollin API: v2.4.1 Mar 16 2004 08:59:22\n"), wxNOT_FOUND) << text;
    EXPECT_NE(text.Find("\nlibzarnconfig 1.0.0  \tlibzarndraw 1.0.0\t\tlibzarnerror 1.0.0\n"
                        "libzarnimg 1.0.1  \tlibzarnprocess 1.5.0\t\tlibzarnraw 1.1.0"),
              wxNOT_FOUND)
        << text;
    EXPECT_NE(text.Find("\n Portions based on libjpeg."), wxNOT_FOUND);
    screenshot(about, "about_box");

    click(about->FindWindow(ID_ABOUT_OK));
    EXPECT_TRUE(pump_until([about] { return !about->IsShown(); }));

    // Shown again from the menu, the Escape key hides it as well.
    send_menu_command(ID_MENU_ABOUT);
    ASSERT_TRUE(pump_until([about] { return about->IsShownOnScreen(); }));
    // Focus on OK puts the Escape key inside the dialog.
    about->FindWindow(ID_ABOUT_OK)->SetFocus();
    pump_for(50);
    user.Char(WXK_ESCAPE);
    EXPECT_TRUE(pump_until([about] { return !about->IsShown(); }));
}

TEST_F(StartupTest, AltXQuits) {
    write_option("/Options/ImageDir", pictures_);
    ASSERT_NE(open_main_frame(), nullptr);
    bool destroyed = false;
    // Skip lets the frame's own destroy handling run as well. Only the frame's own event counts,
    // not those of its children.
    frame_->Bind(wxEVT_DESTROY, [&destroyed, this](wxWindowDestroyEvent& event) {
        if (event.GetEventObject() == frame_) {
            destroyed = true;
        }
        event.Skip();
    });
    frame_->directory_tree()->SetFocus();
    pump_for(50);
    wxUIActionSimulator user;
    user.Char('x', wxMOD_ALT);
    EXPECT_TRUE(pump_until([&destroyed] { return destroyed; }));
    // The frame destroyed itself, so frame_ is cleared and TearDown does not destroy it a second
    // time.
    frame_ = nullptr;
}

TEST_F(StartupTest, GermanCatalogTranslatesMenusAndMessages) {
    write_option("/Options/ImageDir", pictures_);
    write_option("/Options/Language", "de");
    ASSERT_NE(open_main_frame(), nullptr);
    wxMenuBar* bar = frame_->GetMenuBar();
    EXPECT_EQ(bar->GetMenuLabel(0), "Datei");
    EXPECT_EQ(bar->FindItem(ID_MENU_ROTATE_RIGHT)->GetItemLabel(), "Rechts drehen\tCtrl-R");
    // Found beside the program, so that place is remembered.
    EXPECT_EQ(wxConfigBase::Get()->Read("/Options/LanguageDir", ""),
              wxString(IMAGEHARBOR_TEST_OUTPUT) + "/lang");

    // View with no picture selected gives one error box, answered OK by the hook. Its translated
    // text is checked below.
    send_menu_command(ID_MENU_VIEW);
    const std::vector<SeenMessage> messages = dialogs_.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "Fehler: Kein Bild ausgewählt");
    screenshot(frame_, "main_window_german");
}

TEST_F(StartupTest, CameraRemovalStopsARunningDownload) {
    write_option("/Options/ImageDir", pictures_);
    ASSERT_NE(open_main_frame(), nullptr);
    // The dialog lives on the stack and is never shown. The frame reaches it only through
    // current_download, which is cleared before the dialog goes out of scope.
    DownloadDialog dialog(frame_, wxID_ANY, "MP Download");
    frame_->current_download().dialog = &dialog;

    // wxQueueEvent takes ownership of the heap event. An int of 1 marks an arrival, which must
    // leave the download running.
    auto* arrival = new wxThreadEvent(EVT_CAMERA_DEVICE);
    arrival->SetInt(1);
    wxQueueEvent(frame_, arrival);
    pump_for(50);
    EXPECT_FALSE(dialog.abort_requested);

    auto* removal = new wxThreadEvent(EVT_CAMERA_DEVICE);
    // An int of 0 marks a removal, which must set abort_requested on the dialog of the current
    // download.
    removal->SetInt(0);
    wxQueueEvent(frame_, removal);
    EXPECT_TRUE(pump_until([&dialog] { return dialog.abort_requested.load(); }));
    frame_->current_download().dialog = nullptr;
}
