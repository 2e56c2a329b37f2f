/*
 * Gives each GUI test a throwaway folder under /tmp, with HOME, XDG_CONFIG_HOME and a file-based
 * wx config all pointing into it. It then drives the real main frame by pumping the wx event loop
 * until a condition holds or a timeout passes. ScriptedDialogs is registered as a modal dialog
 * hook for the length of each test: message boxes are recorded and answered from a queue, and
 * other dialogs go to queued actions. TearDown fails the test if any top-level window is still
 * open or any recorded message was never taken. Clicks and key presses reach the real screen
 * through wxUIActionSimulator, and screenshots are read back from the X server. main installs an
 * assert handler that turns wx assertions into gtest failures, then starts wx and runs every test.
 */
#include "app/tests/gui_harness.h"

#include "app/album_app.h"
#include "app/image_list_ctrl.h"

#include <wx/app.h>
#include <wx/toplevel.h>
#include <wx/config.h>
#include <wx/debug.h>
#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/uiaction.h>
#include <wx/utils.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

// Swapping with an empty vector hands back every recorded message and leaves the record empty, so
// a later call returns only boxes seen since. TearDown relies on this to catch boxes no test
// looked at.
std::vector<SeenMessage> ScriptedDialogs::take_messages() {
    std::vector<SeenMessage> taken;
    taken.swap(messages_);
    return taken;
}

// wx calls this before each modal dialog. A return other than wxID_NONE becomes the ShowModal
// result without the dialog being shown.
int ScriptedDialogs::Enter(wxDialog* dialog) {
    // Matching on the common base class catches every message dialog variant, so none of them
    // reaches the scripted actions.
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        messages_.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle()});
        // With no scripted answer left, OK is the default. After one answer_next_message(wxID_NO),
        // two boxes get wxID_NO and then wxID_OK.
        int answer = wxID_OK;
        if (!message_answers_.empty()) {
            answer = message_answers_.front();
            message_answers_.pop_front();
        }
        return answer;
    }
    // wxID_NONE lets the dialog run its own modal loop for real.
    if (dialog_actions_.empty()) {
        return wxID_NONE;
    }
    // The action is moved out and popped before it runs, so an action that opens another dialog
    // makes that dialog take the next queued action, not itself.
    DialogAction action = std::move(dialog_actions_.front());
    dialog_actions_.pop_front();
    return action(dialog);
}

void AlbumTest::SetUp() {
    // mkdtemp rewrites the XXXXXX in place, so pattern then holds the name of the directory it
    // created.
    char pattern[] = "/tmp/imageharbor-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    pictures_ = root_ + "/MP";
    options_file_ = root_ + "/options.conf";
    fs::create_directories(pictures_);
    // The proposed folder lies in this test's own home.
    setenv("HOME", root_.c_str(), 1);
    // Config lookups based on XDG_CONFIG_HOME also land inside root_, away from the real user's
    // settings.
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    // Set returns the previous global config, which is deleted here. The new one keeps options in
    // options_file_, so each test starts with none stored unless write_option adds them.
    delete wxConfigBase::Set(new wxFileConfig(wxString(), wxString(), options_file_, wxString(),
                                              wxCONFIG_USE_LOCAL_FILE));
    // Catalogs of the build tree, beside the test program.
    dialogs_.Register();
}

void AlbumTest::TearDown() {
    // The frame is destroyed first so that any window still listed afterwards is a real leak,
    // reported with its label and visibility.
    close_main_frame();
    for (wxWindow* window : wxTopLevelWindows) {
        ADD_FAILURE() << "window left open: " << window->GetLabel() << " shown " << window->IsShown();
    }
    // Unregistering before the message check stops later dialogs from being answered from this
    // test's script.
    dialogs_.Unregister();
    EXPECT_TRUE(dialogs_.take_messages().empty()) << "unexpected message boxes";
    delete wxConfigBase::Set(nullptr);
    std::error_code ignored;
    // The working directory leaves the temporary tree before the tree is removed. Errors are
    // ignored so that cleanup cannot fail the test.
    fs::current_path("/", ignored);
    fs::remove_all(root_, ignored);
}

std::string AlbumTest::folder(const std::string& name) const {
    return pictures_ + "/" + name;
}

void AlbumTest::write_jpeg(const std::string& path, int width, int height) {
    wxImage picture(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red rises across the width and green down the height, with blue fixed at 160. For
            // width 4 and x = 3, red is 255*3/4 = 191 in integer arithmetic.
            picture.SetRGB(x, y, static_cast<unsigned char>(255 * x / width),
                           static_cast<unsigned char>(255 * y / height), 160);
        }
    }
    // An ASSERT inside a void helper returns only from the helper, not from the calling test.
    ASSERT_TRUE(picture.SaveFile(path, wxBITMAP_TYPE_JPEG)) << path;
}

void AlbumTest::write_option(const wxString& key, const wxString& value) {
    wxConfigBase::Get()->Write(key, value);
    // Flush writes the value to options_file_ at once, so the frame reads it when it opens.
    wxConfigBase::Get()->Flush();
}

MainFrame* AlbumTest::open_main_frame() {
    frame_ = new MainFrame("MP Image Harbor", wxPoint(50, 50), main_frame_size(wxSize(1280, 1024)));
    // The frame's constructor can schedule its own destruction, for example when start-up is
    // cancelled with no stored folder. Then null is returned and frame_ stays null, so
    // close_main_frame has nothing to destroy.
    if (wxTheApp->IsScheduledForDestruction(frame_)) {
        frame_ = nullptr;
        return nullptr;
    }
    frame_->Show();
    frame_->Raise();
    // Waits until the frame is mapped, then 100 ms more so the first layout and paint events are
    // handled.
    pump_until([this] { return frame_->IsShownOnScreen(); });
    pump_for(100);
    return frame_;
}

void AlbumTest::close_main_frame() {
    if (frame_ != nullptr) {
        // Destroy only schedules the deletion. frame_ is cleared at once so a second call does
        // nothing.
        frame_->Destroy();
        frame_ = nullptr;
    }
    // Destroyed windows go at idle time.
    pump_for(50);
}

void AlbumTest::pump_for(int milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // The timeout is the wait plus one second, so reaching the deadline, not the timeout, is what
    // ends the loop.
    pump_until([end] { return std::chrono::steady_clock::now() >= end; }, milliseconds + 1000);
}

// Each round processes pending events, yields to the toolkit and runs idle handlers until none
// wants more, and only then tests done. The condition is therefore checked at least once, and
// false comes only after the deadline has passed. Sleeping 5 ms between rounds keeps the loop from
// spinning.
bool AlbumTest::pump_until(const std::function<bool()>& done, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        // ProcessIdle returns true while a handler asks for more idle time. Looping drains
        // deferred work such as the deletion of destroyed windows.
        while (wxTheApp->ProcessIdle()) {
        }
        if (done()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void AlbumTest::select_folder(const wxString& name, long expected_count) {
    wxTreeCtrl* tree = frame_->directory_tree();
    wxTreeItemIdValue cookie;
    // Only the root's direct children are searched. A name that matches none ends the test through
    // FAIL.
    for (wxTreeItemId child = tree->GetFirstChild(tree->GetRootItem(), cookie); child.IsOk();
         child = tree->GetNextChild(tree->GetRootItem(), cookie)) {
        if (tree->GetItemText(child) == name) {
            wxRect rect;
            // With textOnly set, this gives the label's box. It returns false for an item that is
            // not visible, which fails the test before any click.
            ASSERT_TRUE(tree->GetBoundingRect(child, rect, true));
            wxUIActionSimulator user;
            // The real pointer clicks the middle of the label, so the tree's own selection
            // handling runs as it would for a user.
            user.MouseMove(tree->ClientToScreen(rect.GetPosition() + rect.GetSize() / 2));
            user.MouseClick();
            // Waits for both the selection and the list count, because the list fills only after
            // the selection changes.
            ASSERT_TRUE(pump_until([&] {
                return tree->GetSelection() == child &&
                       frame_->image_list()->GetItemCount() == expected_count;
            })) << "folder " << name << " lists " << frame_->image_list()->GetItemCount();
            // Let the scan thread's last request arrive.
            pump_for(150);
            return;
        }
    }
    FAIL() << "no folder " << name;
}

std::vector<wxString> AlbumTest::tree_children() const {
    std::vector<wxString> names;
    wxTreeCtrl* tree = frame_->directory_tree();
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(tree->GetRootItem(), cookie); child.IsOk();
         child = tree->GetNextChild(tree->GetRootItem(), cookie)) {
        names.push_back(tree->GetItemText(child));
    }
    return names;
}

void AlbumTest::click(wxWindow* window) {
    wxUIActionSimulator user;
    // The centre is the window's top-left corner on screen plus half its size.
    user.MouseMove(window->GetScreenRect().GetPosition() + window->GetSize() / 2);
    user.MouseClick();
    pump_for(50);
}

void AlbumTest::send_menu_command(int id) {
    // The event goes straight to the frame's handler instead of through the menu. Checkable items
    // are therefore toggled here first, and the event's int carries the new state as a real menu
    // click would.
    wxCommandEvent command(wxEVT_MENU, id);
    wxMenuItem* item = frame_->GetMenuBar()->FindItem(id);
    ASSERT_NE(item, nullptr);
    if (item->IsCheckable()) {
        item->Check(!item->IsChecked());
        command.SetInt(item->IsChecked() ? 1 : 0);
    }
    command.SetEventObject(frame_);
    frame_->GetEventHandler()->ProcessEvent(command);
    pump_for(20);
}

std::string AlbumTest::screenshot(wxWindow* window, const std::string& name) {
    window->Raise();
    window->Refresh();
    window->Update();
    // Raising, refreshing, updating and then pumping for 300 ms lets the window paint before the
    // screen is read.
    pump_for(300);
    // Straight from the X server: what is on the screen in the window's place.
    const wxRect area = window->GetScreenRect();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        ADD_FAILURE() << "cannot open the X display";
        return std::string();
    }
    // The read comes from the root window, so anything covering the window's area appears in the
    // shot as well.
    XImage* pixels = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width,
                               area.height, AllPlanes, ZPixmap);
    wxImage shot(area.width, area.height);
    // If XGetImage fails, the loop is skipped and a blank image of the right size is still saved.
    for (int y = 0; pixels != nullptr && y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const unsigned long pixel = XGetPixel(pixels, x, y);
            // Red, green and blue are taken from bits 23-16, 15-8 and 7-0 of the pixel. For
            // example, 0x3366CC gives 0x33, 0x66, 0xCC.
            shot.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
        }
    }
    EXPECT_NE(pixels, nullptr) << "cannot read the screen";
    if (pixels != nullptr) {
        XDestroyImage(pixels);
    }
    XCloseDisplay(display);
    const std::string folder_path = std::string(IMAGEHARBOR_TEST_OUTPUT) + "/screenshots";
    fs::create_directories(folder_path);
    // Taking a shot under a name already used overwrites the earlier PNG.
    const std::string path = folder_path + "/" + name + ".png";
    EXPECT_TRUE(shot.SaveFile(path, wxBITMAP_TYPE_PNG));
    return path;
}

void AlbumTest::select_items(std::initializer_list<long> items) {
    ImageListCtrl* list = frame_->image_list();
    // Every row is deselected first, so the given indexes become the whole selection. An empty
    // list just clears it.
    for (long item = 0; item < list->GetItemCount(); ++item) {
        list->SetItemState(item, 0, wxLIST_STATE_SELECTED);
    }
    for (long item : items) {
        list->SetItemState(item, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    }
    pump_for(20);
}

namespace {

// A failed wx assertion would open the toolkit's dialog and wait for a user
// that never comes, until the test's time runs out: it fails the test at once.
void fail_test_on_assert(const wxString& file, int line, const wxString& function,
                         const wxString& condition, const wxString& message) {
    // The failure is reported at the asserting source file and line. The message is appended in
    // parentheses only when there is one.
    ADD_FAILURE_AT(file.utf8_str().data(), line)
        << "wx assertion failed in " << function.utf8_string() << ": " << condition.utf8_string()
        << (message.empty() ? "" : " (" + message.utf8_string() + ")");
}

class TestApp : public wxApp {
  public:
    // Prepares the application as the program does but opens no window; each test makes its own
    // frame.
    bool OnInit() override {
        prepare_album_application(*this);
        return true;
    }
};

} // namespace

int main(int argc, char** argv) {
    // gtest removes its own flags from argc and argv before wx sees what is left.
    testing::InitGoogleTest(&argc, argv);
    // Set before wx starts, so assertions raised during start-up fail tests too.
    wxSetAssertHandler(fail_test_on_assert);
    wxApp::SetInstance(new TestApp);
    // If starting wx or OnInit fails, the program returns 1 before any test runs.
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "no X display for the GUI tests\n");
        return 1;
    }
    const int result = RUN_ALL_TESTS();
    // No wx main loop runs, since tests pump events themselves, so OnExit is called by hand.
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}
