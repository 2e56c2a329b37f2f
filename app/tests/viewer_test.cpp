// The viewer and its slideshow, driven through the real windows: toolbar
// clicks, keys, the close box, and the system bell heard through XKB.
#include "app/image_list_ctrl.h"
#include "app/image_window.h"
#include "app/tests/gui_harness.h"
#include "app/viewer_frame.h"
#include "app/window_ids.h"

#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/uiaction.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <chrono>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The toolkit leaves where each tool sits to GTK; four GTK calls, taken
// from the GTK library the toolkit already loaded, find it (a tool item is
// a widget).
struct GtkToolGeometry {
    GtkWidget* (*nth_item)(GtkToolbar*, int) = nullptr;
    int (*translate)(GtkWidget*, GtkWidget*, int, int, int*, int*) = nullptr;
    int (*width)(GtkWidget*) = nullptr;
    int (*height)(GtkWidget*) = nullptr;

    GtkToolGeometry() {
        nth_item = reinterpret_cast<decltype(nth_item)>(
            dlsym(RTLD_DEFAULT, "gtk_toolbar_get_nth_item"));
        translate = reinterpret_cast<decltype(translate)>(
            dlsym(RTLD_DEFAULT, "gtk_widget_translate_coordinates"));
        width = reinterpret_cast<decltype(width)>(
            dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_width"));
        height = reinterpret_cast<decltype(height)>(
            dlsym(RTLD_DEFAULT, "gtk_widget_get_allocated_height"));
    }
    bool ok() const { return nth_item && translate && width && height; }
};

// Counts the X server's bell notifications: what wxBell() rings.
class BellListener {
  public:
    BellListener() {
        int error_base = 0;
        int major = XkbMajorVersion;
        int minor = XkbMinorVersion;
        // Version numbers go in as the requested XKB version and may be overwritten by the
        // server's version. event_base_ receives the single core event type that every XKB event
        // arrives as.
        display_ = XkbOpenDisplay(nullptr, &event_base_, &error_base, &major, &minor, nullptr);
        if (display_ != nullptr) {
            // Selecting XkbBellNotifyMask makes the server send one XkbBellNotify per bell. XSync
            // makes the selection take effect before this returns, so a bell that rings right
            // after construction is still counted.
            XkbSelectEvents(display_, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask);
            XSync(display_, False);
        }
    }
    ~BellListener() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    bool listening() const { return display_ != nullptr; }
    // Bells rung since the last call.
    int rings() {
        // XSync waits until the server has handled every request on this connection. Events it
        // generated earlier are then queued locally, so XPending sees them.
        XSync(display_, False);
        int count = 0;
        // Draining the whole queue is what makes the count run from the previous call. Events
        // other than bell notifications are read and dropped.
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            // Every XKB event shares the event type event_base_; xkb_type tells which XKB event it
            // is.
            if (event.type == event_base_ &&
                reinterpret_cast<XkbAnyEvent*>(&event)->xkb_type == XkbBellNotify) {
                ++count;
            }
        }
        return count;
    }

  private:
    Display* display_ = nullptr;
    int event_base_ = 0;
};

} // namespace

// Every test calls open_album first, because viewer_ is only taken from the main frame there. The
// other helpers drive the viewer through the main frame's menu commands and through synthesized
// mouse and key input.
class ViewerTest : public AlbumTest {
  protected:
    // A folder "2004-03-18" with JPEG pictures of the given sizes named
    // a.jpg, b.jpg, ... ; the main window open on it.
    void open_album(const std::vector<wxSize>& sizes) {
        // Example: sizes {{320, 240}, {300, 200}} writes a.jpg at 320 x 240 and b.jpg at 300 x
        // 200. The letter is a char incremented once per picture.
        const std::string dated = folder("2004-03-18");
        fs::create_directories(dated);
        char name = 'a';
        for (const wxSize& size : sizes) {
            write_jpeg(dated + "/" + name++ + ".jpg", size.x, size.y);
        }
        // ImageDir points the main frame at the test pictures, so the dated folder appears in its
        // tree.
        write_option("/Options/ImageDir", pictures_);
        ASSERT_NE(open_main_frame(), nullptr);
        // The second argument is the number of items the list is expected to show, one per written
        // picture.
        select_folder("2004-03-18", static_cast<long>(sizes.size()));
        viewer_ = frame_->viewer_frame();
    }
    std::string picture(char name) const {
        return folder("2004-03-18") + "/" + name + ".jpg";
    }
    // Opens picture `index` in the viewer as "View" does.
    void view(long index) {
        select_items({index});
        send_menu_command(ID_MENU_VIEW);
        // After the window reaches the screen, 100 ms more lets its first size events and the
        // reload deferred by on_size finish before the test reads any state.
        ASSERT_TRUE(pump_until([this] { return viewer_->IsShownOnScreen(); }));
        pump_for(100);
    }
    wxToolBar* toolbar() const { return viewer_->GetToolBar(); }
    // Clicks the tool as a user would: the mouse on the tool's middle.
    void click_tool(int id) {
        // wx gives no rectangle for a tool here. Its position is looked up instead, and the GTK
        // tool item at that position is measured.
        wxToolBar* bar = toolbar();
        const int position = bar->GetToolPos(id);
        ASSERT_GE(position, 0) << "no tool " << id;
        // Static, so the symbols are looked up once per test process.
        static const GtkToolGeometry gtk;
        ASSERT_TRUE(gtk.ok());
        GtkToolbar* gtk_bar = bar->GTKGetToolbar();
        GtkWidget* item = gtk.nth_item(gtk_bar, position);
        ASSERT_NE(item, nullptr);
        wxPoint middle;
        // The item's middle, in the item's own coordinates, is translated into the GTK toolbar's
        // coordinates. ClientToScreen then turns that point into a screen position for the
        // simulated mouse.
        ASSERT_TRUE(gtk.translate(item, reinterpret_cast<GtkWidget*>(gtk_bar), gtk.width(item) / 2,
                                  gtk.height(item) / 2, &middle.x, &middle.y));
        wxUIActionSimulator user;
        user.MouseMove(bar->ClientToScreen(middle));
        user.MouseClick();
        // Gives the click and the command handler it triggers time to run before the test asserts
        // anything.
        pump_for(80);
    }
    void press(int key) {
        // Focus is put inside the viewer so the simulated key reaches its char hook. The 30 ms
        // pump lets the focus change land first.
        viewer_->image_window()->SetFocus();
        pump_for(30);
        wxUIActionSimulator user;
        user.Char(key);
        pump_for(80);
    }
    wxString status(int field) const { return viewer_->GetStatusBar()->GetStatusText(field); }
    wxSize shown_size() const {
        // 0 x 0 stands for "no bitmap", as after an empty folder or a damaged file.
        const wxBitmap* bitmap = viewer_->image_window()->bitmap();
        return bitmap != nullptr ? bitmap->GetSize() : wxSize(0, 0);
    }
    bool tool_enabled(int id) const { return toolbar()->GetToolEnabled(id); }
    bool slideshow_checked() const {
        // The check mark of the main frame's Slideshow menu item. The viewer's close handler
        // clears it.
        return frame_->GetMenuBar()->IsChecked(ID_MENU_SLIDESHOW);
    }
    // Waits for the viewer to move on from picture `from`; the picture it
    // moved to, or -1 after `timeout_ms`.
    long next_shown(long from, int timeout_ms) {
        // Polls while pumping events, so timer ticks are delivered. Example: from 1 returns 2 once
        // the first tick of a three-picture slideshow has run.
        if (!pump_until([this, from] { return viewer_->current() != from; }, timeout_ms)) {
            return -1;
        }
        return viewer_->current();
    }

    ViewerFrame* viewer_ = nullptr;
};

TEST_F(ViewerTest, ToolbarStatusBarAndFirstSizeAreAsBuilt) {
    open_album({{320, 240}});
    // The viewer exists but is hidden until View is used.
    EXPECT_FALSE(viewer_->IsShown());
    EXPECT_EQ(viewer_->GetTitle(), "MP Slideshow");
    EXPECT_EQ(viewer_->GetName(), "frame");
    EXPECT_EQ(viewer_->GetPosition(), frame_->GetPosition() + wxPoint(50, 50));

    struct Tool {
        // A table row with id 0 stands for a separator; the rows follow build_toolbar's order.
        int id;  // 0: separator
        const char* tooltip;
        bool toggle;
    };
    const Tool tools[] = {
        {0, "", false},
        {ID_VIEWER_SAVE_AS, "Save As...", false},
        {0, "", false},
        {ID_VIEWER_ROTATE_LEFT, "Rotate Image Counter Clockwise", false},
        {ID_VIEWER_ROTATE_RIGHT, "Rotate Image Clockwise", false},
        {0, "", false},
        {ID_VIEWER_FIT, "Fit Image to Window", true},
        {0, "", false},
        {ID_VIEWER_FIRST, "Goto First Image", false},
        {ID_VIEWER_PREVIOUS, "Goto Previous Image", false},
        {ID_VIEWER_NEXT, "Goto Next Image", false},
        {ID_VIEWER_LAST, "Goto Last Image", false},
        {0, "", false},
        {ID_VIEWER_START_SLIDESHOW, "Start Slideshow", false},
        {ID_VIEWER_STOP_SLIDESHOW, "Stop Slideshow", false},
        {ID_VIEWER_FASTER, "Faster Slideshow", false},
        {ID_VIEWER_SLOWER, "Slower Slideshow", false},
    };
    wxToolBar* bar = toolbar();
    EXPECT_EQ(bar->GetName(), "toolbar");
    // Separators count as tools, so this is 17.
    ASSERT_EQ(bar->GetToolsCount(), std::size(tools));
    for (size_t position = 0; position < std::size(tools); ++position) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(position));
        const Tool& expected = tools[position];
        EXPECT_EQ(tool->IsSeparator(), expected.id == 0) << position;
        if (expected.id == 0) {
            continue;
        }
        EXPECT_EQ(tool->GetId(), expected.id);
        EXPECT_EQ(tool->GetShortHelp(), expected.tooltip);
        EXPECT_EQ(tool->GetLongHelp(), "");
        EXPECT_EQ(tool->GetLabel(), "");
        EXPECT_EQ(tool->CanBeToggled(), expected.toggle) << expected.tooltip;
        EXPECT_TRUE(tool->GetNormalBitmap().IsOk()) << expected.tooltip;
        // Before any slideshow, only Stop is disabled.
        EXPECT_EQ(tool->IsEnabled(), expected.id != ID_VIEWER_STOP_SLIDESHOW) << expected.tooltip;
    }

    wxStatusBar* status_bar = viewer_->GetStatusBar();
    EXPECT_EQ(status_bar->GetName(), "status_line");
    // Fields 1 and 2 have fixed widths; field 0 stretches.
    EXPECT_EQ(status_bar->GetStatusWidth(1), 100);
    EXPECT_EQ(status_bar->GetStatusWidth(2), 100);
    // The default interval is written by the constructor, before the viewer is ever shown.
    EXPECT_EQ(status(2), "2 sec");

    ImageWindow* area = viewer_->image_window();
    EXPECT_EQ(area->GetId(), ID_VIEWER_IMAGE_WINDOW);
    EXPECT_EQ(area->GetName(), "scrolledImageWindow");
    view(0);
    EXPECT_TRUE(slideshow_checked());
    // This is the image window's first size; picture_area in the next test is also 640 x 480.
    EXPECT_EQ(area->GetSize(), wxSize(640, 480));
    EXPECT_EQ(status(0), picture('a'));
    EXPECT_EQ(status(1), "320 x 240");
    EXPECT_EQ(status(3), "1 / 1");
}

TEST_F(ViewerTest, LargePictureIsFittedOnlyWithTheToggleAndSmallOnesAreNeverEnlarged) {
    open_album({{1600, 1200}, {300, 200}});
    view(0);
    ImageWindow* area = viewer_->image_window();
    ASSERT_EQ(area->picture_area(), wxSize(640, 480));

    // Without fitting, the picture is shown at file size and the window scrolls over a virtual
    // area of the same size.
    EXPECT_EQ(shown_size(), wxSize(1600, 1200));
    EXPECT_EQ(area->GetVirtualSize(), wxSize(1600, 1200));
    EXPECT_EQ(status(1), "1600 x 1200");
    screenshot(viewer_, "viewer_full_size");

    click_tool(ID_VIEWER_FIT);
    EXPECT_TRUE(toolbar()->GetToolState(ID_VIEWER_FIT));
    // Fitting 1600 x 1200 into 640 x 480 divides both sides by 2.5.
    EXPECT_EQ(shown_size(), wxSize(640, 480));
    // The size field always shows the file's size, not the size on screen.
    EXPECT_EQ(status(1), "1600 x 1200");
    screenshot(viewer_, "viewer_fitted");

    click_tool(ID_VIEWER_NEXT);
    EXPECT_EQ(viewer_->current(), 1);
    // Fit is still on here, yet 300 x 200 already fits and is not enlarged.
    EXPECT_EQ(shown_size(), wxSize(300, 200));
    EXPECT_EQ(status(1), "300 x 200");
    click_tool(ID_VIEWER_FIT);
    // This click switches the toggle off again.
    EXPECT_FALSE(toolbar()->GetToolState(ID_VIEWER_FIT));
    EXPECT_EQ(shown_size(), wxSize(300, 200));
    screenshot(viewer_, "viewer_small_picture");

    // A larger window: the picture is read again and fitted to the new area.
    click_tool(ID_VIEWER_FIRST);
    // Fit was switched off at the previous click; this turns it back on for the larger window.
    click_tool(ID_VIEWER_FIT);
    // The area grows from 640 x 480 to 800 x 600, so the fitted 1600 x 1200 picture becomes 800 x
    // 600 (a factor of 2). on_size defers the reload, hence the polling.
    viewer_->SetClientSize(viewer_->GetClientSize() + wxSize(160, 120));
    ASSERT_TRUE(pump_until([this] { return shown_size() == wxSize(800, 600); }))
        << shown_size().x << " x " << shown_size().y;
}

TEST_F(ViewerTest, SteppingPastEitherEndBeepsAndStays) {
    BellListener bell;
    ASSERT_TRUE(bell.listening());
    open_album({{160, 120}, {120, 160}, {200, 100}});
    view(0);
    // Drains any bells rung while opening, so each later count starts from zero.
    bell.rings();

    click_tool(ID_VIEWER_PREVIOUS);
    // Stepping back from the first picture keeps picture 0 and rings once.
    EXPECT_EQ(viewer_->current(), 0);
    EXPECT_EQ(bell.rings(), 1);

    click_tool(ID_VIEWER_NEXT);
    click_tool(ID_VIEWER_NEXT);
    EXPECT_EQ(viewer_->current(), 2);
    EXPECT_EQ(status(0), picture('c'));
    EXPECT_EQ(status(3), "3 / 3");
    // Two ordinary steps ring no bell.
    EXPECT_EQ(bell.rings(), 0);

    click_tool(ID_VIEWER_NEXT);
    EXPECT_EQ(viewer_->current(), 2);
    EXPECT_EQ(status(1), "200 x 100");
    EXPECT_EQ(bell.rings(), 1);

    // The same steps from the keyboard.
    press(WXK_HOME);
    EXPECT_EQ(viewer_->current(), 0);
    press(WXK_RIGHT);
    EXPECT_EQ(viewer_->current(), 1);
    EXPECT_EQ(status(1), "120 x 160");
    press(WXK_END);
    EXPECT_EQ(viewer_->current(), 2);
    press(WXK_LEFT);
    EXPECT_EQ(viewer_->current(), 1);
    EXPECT_EQ(status(3), "2 / 3");
    press(WXK_HOME);
    press(WXK_LEFT);
    EXPECT_EQ(viewer_->current(), 0);
    // Only the final Left, pressed at the first picture, rings.
    EXPECT_EQ(bell.rings(), 1);
}

TEST_F(ViewerTest, SlideshowStartedOnTheSecondShowsThirdFirstSecond) {
    open_album({{160, 120}, {120, 160}, {200, 100}});
    view(1);
    // Lowers the interval from the default 2 s to 1 s.
    click_tool(ID_VIEWER_FASTER);
    ASSERT_EQ(viewer_->interval(), 1);
    EXPECT_EQ(status(2), "1 sec");

    click_tool(ID_VIEWER_START_SLIDESHOW);
    ASSERT_TRUE(viewer_->slideshow_running());
    EXPECT_EQ(viewer_->slideshow_timer().GetInterval(), 1000);
    // While running, Save As, both rotations and Start are disabled.
    for (int id : {ID_VIEWER_SAVE_AS, ID_VIEWER_ROTATE_LEFT, ID_VIEWER_ROTATE_RIGHT,
                   ID_VIEWER_START_SLIDESHOW}) {
        EXPECT_FALSE(tool_enabled(id)) << id;
    }
    for (int id : {ID_VIEWER_STOP_SLIDESHOW, ID_VIEWER_FIT, ID_VIEWER_NEXT, ID_VIEWER_FASTER}) {
        EXPECT_TRUE(tool_enabled(id)) << id;
    }

    const auto started = std::chrono::steady_clock::now();
    std::vector<long> shown;
    long from = 1;
    for (int step = 0; step < 3; ++step) {
        // Each step allows 2500 ms for a 1 s tick. Starting on picture 1 of three, the ticks go to
        // 2, wrap to 0, then reach 1.
        from = next_shown(from, 2500);
        shown.push_back(from);
    }
    const auto seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(shown, (std::vector<long>{2, 0, 1}));
    // Three ticks at 1 s take about 3 s, so more than 2.5 s shows that the timer, not something
    // faster, moved the pictures.
    EXPECT_GT(seconds, 2.5);
    EXPECT_EQ(status(0), picture('b'));

    click_tool(ID_VIEWER_STOP_SLIDESHOW);
    EXPECT_FALSE(viewer_->slideshow_running());
    EXPECT_FALSE(viewer_->slideshow_timer().IsRunning());
    for (int id : {ID_VIEWER_SAVE_AS, ID_VIEWER_ROTATE_LEFT, ID_VIEWER_ROTATE_RIGHT,
                   ID_VIEWER_START_SLIDESHOW}) {
        EXPECT_TRUE(tool_enabled(id)) << id;
    }
    EXPECT_FALSE(tool_enabled(ID_VIEWER_STOP_SLIDESHOW));
}

TEST_F(ViewerTest, IntervalStaysWithinOneAndSixtySecondsAndRestartsTheTimer) {
    open_album({{160, 120}});
    view(0);
    // The two clicks take the interval from 2 to 1, then hold it at the lower bound of 1.
    click_tool(ID_VIEWER_FASTER);
    click_tool(ID_VIEWER_FASTER);
    EXPECT_EQ(viewer_->interval(), 1);
    EXPECT_EQ(status(2), "1 sec");
    // Interval changes only restart the timer while a slideshow runs.
    EXPECT_FALSE(viewer_->slideshow_timer().IsRunning()) << "stopped: only the text changes";

    click_tool(ID_VIEWER_START_SLIDESHOW);
    click_tool(ID_VIEWER_SLOWER);
    EXPECT_EQ(viewer_->interval(), 2);
    EXPECT_EQ(viewer_->slideshow_timer().GetInterval(), 2000) << "running: restarted at once";
    // Calls slower() directly instead of clicking 57 times.
    while (viewer_->interval() < 59) {
        viewer_->slower();
    }
    click_tool(ID_VIEWER_SLOWER);
    EXPECT_EQ(status(2), "60 sec");
    EXPECT_EQ(viewer_->slideshow_timer().GetInterval(), 60000);
    // At 60 the click changes nothing.
    click_tool(ID_VIEWER_SLOWER);
    EXPECT_EQ(viewer_->interval(), 60);
    EXPECT_EQ(status(2), "60 sec");
    click_tool(ID_VIEWER_FASTER);
    // Coming down from the cap restarts the timer at once with the shorter period.
    EXPECT_EQ(viewer_->slideshow_timer().GetInterval(), 59000);
    EXPECT_TRUE(viewer_->slideshow_timer().IsRunning());
}

TEST_F(ViewerTest, ClosingDuringASlideshowStopsItAndHidesTheViewer) {
    open_album({{160, 120}, {120, 160}});
    view(1);
    click_tool(ID_VIEWER_START_SLIDESHOW);
    ASSERT_TRUE(viewer_->slideshow_running());

    // Close() sends a vetoable close event, the same as clicking the close box.
    viewer_->Close();  // the close box
    ASSERT_TRUE(pump_until([this] { return !viewer_->IsShown(); }));
    EXPECT_FALSE(viewer_->slideshow_timer().IsRunning());
    EXPECT_FALSE(slideshow_checked());
    EXPECT_EQ(frame_->viewer_frame(), viewer_) << "hidden, not destroyed";
    // Remembered so the test can check that reopening shows the same picture.
    const long shown = viewer_->current();

    send_menu_command(ID_MENU_SLIDESHOW);
    ASSERT_TRUE(pump_until([this] { return viewer_->IsShownOnScreen(); }));
    EXPECT_TRUE(slideshow_checked());
    EXPECT_EQ(viewer_->current(), shown);
    // Index 0 is a.jpg, index 1 is b.jpg, as open_album named them.
    EXPECT_EQ(status(0), picture(static_cast<char>('a' + shown)));
    // Reopening leaves the slideshow stopped, with the tools back in their stopped state.
    EXPECT_TRUE(tool_enabled(ID_VIEWER_START_SLIDESHOW));
    EXPECT_FALSE(tool_enabled(ID_VIEWER_STOP_SLIDESHOW));
    EXPECT_FALSE(viewer_->slideshow_timer().IsRunning());
}

TEST_F(ViewerTest, DamagedPictureIsReportedInTheStatusBarAndTheSlideshowGoesOn) {
    open_album({{160, 120}, {160, 120}, {200, 100}});
    // b.jpg: the start of a JPEG file followed by rubbish.
    {
        std::ofstream damaged(picture('b'), std::ios::binary | std::ios::trunc);
        damaged << "\xFF\xD8\xFF\xE0" << std::string(300, 'Z');
    }
    view(0);
    // A 1 s interval keeps the two ticks within the waits below.
    click_tool(ID_VIEWER_FASTER);
    click_tool(ID_VIEWER_START_SLIDESHOW);

    // The tick still moves onto the damaged picture.
    ASSERT_EQ(next_shown(0, 2500), 1);
    EXPECT_EQ(status(0), "Error: Image \"" + picture('b') +
                             "\" cannot be shown: the file is damaged or not a picture");
    // The damaged file has no size to report and leaves no bitmap.
    EXPECT_EQ(status(1), "0 x 0");
    EXPECT_EQ(shown_size(), wxSize(0, 0));
    screenshot(viewer_, "viewer_damaged_picture");

    // The next tick goes on to c.jpg despite the error.
    ASSERT_EQ(next_shown(1, 2500), 2);
    EXPECT_EQ(status(0), picture('c'));
    EXPECT_EQ(status(1), "200 x 100");
    click_tool(ID_VIEWER_STOP_SLIDESHOW);
}

TEST_F(ViewerTest, VanishedPictureIsReportedAndThePreviousOneStays) {
    open_album({{160, 120}, {120, 160}});
    view(0);
    // Removed after the list was filled, so the list still holds b.jpg.
    fs::remove(picture('b'));
    click_tool(ID_VIEWER_NEXT);
    // The harness answers each message box and records it, so the test does not block.
    const std::vector<SeenMessage> messages = dialogs_.take_messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, "Error: Image \"" + picture('b') + "\" not found");
    EXPECT_EQ(messages[0].caption, "Message");
    // load returns before touching the status bar or bitmap, so a.jpg's path and picture stay.
    EXPECT_EQ(status(0), picture('a'));
    EXPECT_EQ(shown_size(), wxSize(160, 120));
}

TEST_F(ViewerTest, SlideshowWaitsWhileTheVanishedPictureMessageIsOpen) {
    // The user reads the message for two and a half intervals, then stops
    // the slideshow.
    class SlowReader : public wxModalDialogHook {
      public:
        explicit SlowReader(std::function<void()> read) : read_(std::move(read)) {}
        // Enter is called as each modal dialog is about to run, and runs the reader's whole delay
        // inside it.
        int Enter(wxDialog*) override {
            read_();
            return wxID_NONE;  // the harness answers and records it
        }
        void Exit(wxDialog*) override {}

      private:
        std::function<void()> read_;
    };
    open_album({{160, 120}, {120, 160}});
    view(0);
    fs::remove(picture('b'));
    click_tool(ID_VIEWER_FASTER);
    click_tool(ID_VIEWER_START_SLIDESHOW);
    SlowReader reader([this] {
        // A loop of its own, as the open box has.
        wxGUIEventLoop reading;
        wxTimer done;
        done.Bind(wxEVT_TIMER, [&reading](wxTimerEvent&) { reading.ScheduleExit(); });
        // 2500 ms spans two and a half 1 s intervals, so at least two ticks arrive during the
        // wait.
        done.StartOnce(2500);
        reading.Run();
        if (viewer_->slideshow_running()) {
            // Stopping here ends the slideshow, which the next wait polls for.
            viewer_->start_stop();
        }
    });
    reader.Register();
    click_tool(ID_VIEWER_NEXT);  // onto the vanished picture, before the first tick
    // The wait covers the 2.5 s read plus slack.
    ASSERT_TRUE(pump_until([this] { return !viewer_->slideshow_running(); }, 6000));
    reader.Unregister();
    // Two ticks arrived while the box was open, yet only one message was recorded.
    EXPECT_EQ(dialogs_.take_messages().size(), 1u) << "one box, not one per tick";
}

TEST_F(ViewerTest, EmptyFolderShowsNothingAndTicksChangeNothing) {
    // An empty sibling folder, created before the main window reads the pictures folder.
    fs::create_directories(folder("2004-03-17"));
    open_album({{160, 120}});
    view(0);
    frame_->Raise();  // the viewer covers the tree
    pump_for(100);
    // The second argument is the number of list items expected after selecting the folder: none
    // for the empty folder.
    select_folder("2004-03-17", 0);
    viewer_->Raise();
    pump_for(100);
    // load(0) on an empty list clears the bitmap and writes the empty-folder text.
    click_tool(ID_VIEWER_FIRST);
    EXPECT_EQ(status(0), "No images in selected directory");
    EXPECT_EQ(shown_size(), wxSize(0, 0));

    click_tool(ID_VIEWER_FASTER);
    click_tool(ID_VIEWER_START_SLIDESHOW);
    // 1300 ms covers more than one 1 s tick. tick() returns at once on an empty list, so nothing
    // changes.
    pump_for(1300);
    EXPECT_EQ(viewer_->current(), 0);
    EXPECT_EQ(status(0), "No images in selected directory");
    click_tool(ID_VIEWER_STOP_SLIDESHOW);
}

TEST_F(ViewerTest, RotatingFromTheViewerTurnsTheFileAndRenewsTheThumbnail) {
    open_album({{160, 120}, {120, 160}});
    view(0);
    ImageListCtrl* list = frame_->image_list();
    const int thumbnail_before = list->item_image(0);

    // Rotation turns the file on disk; reading it back gives the swapped size.
    click_tool(ID_VIEWER_ROTATE_RIGHT);
    wxImage turned(picture('a'));
    EXPECT_EQ(turned.GetSize(), wxSize(120, 160));
    EXPECT_EQ(status(1), "120 x 160");
    EXPECT_EQ(shown_size(), wxSize(120, 160));
    // The list item is given a different image index once the thumbnail is redone.
    EXPECT_NE(list->item_image(0), thumbnail_before) << "a new thumbnail";

    click_tool(ID_VIEWER_ROTATE_LEFT);
    EXPECT_EQ(status(1), "160 x 120");
    // Rotating left turns the file back to 160 x 120.
    EXPECT_EQ(wxImage(picture('a')).GetSize(), wxSize(160, 120));
}

TEST_F(ViewerTest, KeysSwitchFullScreenAndTheSlideshow) {
    open_album({{160, 120}, {120, 160}});
    view(0);
    press(WXK_F11);
    EXPECT_TRUE(viewer_->IsFullScreen());
    // Escape only leaves full screen; outside it, the key is passed on.
    press(WXK_ESCAPE);
    EXPECT_FALSE(viewer_->IsFullScreen());

    press(WXK_SPACE);
    EXPECT_TRUE(viewer_->slideshow_running());
    EXPECT_TRUE(viewer_->slideshow_timer().IsRunning());
    press(WXK_SPACE);
    EXPECT_FALSE(viewer_->slideshow_running());

    // Hiding leaves full screen and stops the slideshow.
    press(WXK_F11);
    press(WXK_SPACE);
    // The Slideshow menu command hides the viewer here, and show(false) stops the timer and leaves
    // full screen.
    send_menu_command(ID_MENU_SLIDESHOW);
    EXPECT_FALSE(viewer_->IsShown());
    EXPECT_FALSE(viewer_->IsFullScreen());
    EXPECT_FALSE(viewer_->slideshow_timer().IsRunning());
}
