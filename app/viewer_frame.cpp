/*
 * Shows one picture of the album's list at a time in an ImageWindow, with a toolbar, a four-field
 * status bar and a slideshow timer. Tools, keys and timer ticks all end in step, which records the
 * direction and calls load. load uses a read-ahead result from prefetch_ for the same request,
 * reads the file otherwise, fills the status fields, then starts reading ahead the next picture.
 * The slideshow has no flag of its own: it counts as running exactly while the Stop tool is
 * enabled. Closing only hides the frame, through show(false).
 */
#include "app/viewer_frame.h"

#include "app/album_model.h"
#include "app/icons.h"
#include "app/image_list_ctrl.h"
#include "app/image_window.h"
#include "app/main_frame.h"
#include "app/picture_fit.h"
#include "app/window_ids.h"

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statusbr.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include <iterator>

namespace {

// Must match the EVT_TIMER entry below, which routes timer_'s events to on_timer.
constexpr int kSlideshowTimerId = 1;
// The margin on every side of the image window. The constructor passes twice this as the space
// that surrounds the picture area.
constexpr int kPictureBorder = 5;

// Status bar fields.
constexpr int kPathField = 0;
constexpr int kSizeField = 1;
constexpr int kIntervalField = 2;
constexpr int kPositionField = 3;
// -1 lets the path field take the remaining width; the others are fixed pixel widths. The array's
// length gives the field count of 4.
constexpr int kStatusWidths[] = {-1, 100, 100, 80};

} // namespace

wxBEGIN_EVENT_TABLE(ViewerFrame, wxFrame)
    EVT_MENU(ID_VIEWER_SAVE_AS, ViewerFrame::on_save_as)
    EVT_MENU(ID_VIEWER_ROTATE_LEFT, ViewerFrame::on_rotate_left)
    EVT_MENU(ID_VIEWER_ROTATE_RIGHT, ViewerFrame::on_rotate_right)
    EVT_MENU(ID_VIEWER_FIT, ViewerFrame::on_fit)
    EVT_MENU(ID_VIEWER_FIRST, ViewerFrame::on_first)
    EVT_MENU(ID_VIEWER_PREVIOUS, ViewerFrame::on_previous)
    EVT_MENU(ID_VIEWER_NEXT, ViewerFrame::on_next)
    EVT_MENU(ID_VIEWER_LAST, ViewerFrame::on_last)
    EVT_MENU(ID_VIEWER_START_SLIDESHOW, ViewerFrame::on_start_stop)
    EVT_MENU(ID_VIEWER_STOP_SLIDESHOW, ViewerFrame::on_start_stop)
    EVT_MENU(ID_VIEWER_FASTER, ViewerFrame::on_faster)
    EVT_MENU(ID_VIEWER_SLOWER, ViewerFrame::on_slower)
    EVT_TIMER(kSlideshowTimerId, ViewerFrame::on_timer)
    EVT_SIZE(ViewerFrame::on_size)
    EVT_CHAR_HOOK(ViewerFrame::on_char_hook)
    EVT_CLOSE(ViewerFrame::on_close)
wxEND_EVENT_TABLE()

ViewerFrame::ViewerFrame(MainFrame* parent, wxWindowID id, const wxString& title,
                         AlbumModel* album, const wxPoint& position, const wxSize& size,
                         long style)
    : wxFrame(parent, id, title, position, size, style, "frame"), main_(parent),
      camera_(parent->camera_facade()), album_(album), timer_(this, kSlideshowTimerId) {
    SetIcon(application_icon());

    // 10 x 10 is only a starting size; the growable sizer cell stretches the window.
    image_window_ = new ImageWindow(this, ID_VIEWER_IMAGE_WINDOW, wxDefaultPosition,
                                    wxSize(10, 10));
    auto* layout = new wxFlexGridSizer(1);
    layout->AddGrowableRow(0);
    layout->AddGrowableCol(0);
    layout->Add(image_window_, 1, wxGROW | wxALL, kPictureBorder);
    SetSizer(layout);

    build_toolbar();
    CreateStatusBar(static_cast<int>(std::size(kStatusWidths)), wxSTB_DEFAULT_STYLE, wxID_ANY,
                    "status_line");
    SetStatusWidths(static_cast<int>(std::size(kStatusWidths)), kStatusWidths);
    SetStatusText(wxString(), kPathField);
    // The tools have no long help to show, and the path must stay in view.
    SetStatusBarPane(-1);

    // Clears the size limits before the first client size is set from the display size.
    SetSizeHints(wxDefaultSize);
    SetClientSize(initial_viewer_client_size(
        wxGetDisplaySize(), wxSize(2 * kPictureBorder, 2 * kPictureBorder)));
    // Matching the image window's background makes the 5-pixel border look part of the picture
    // area.
    SetBackgroundColour(image_window_->GetBackgroundColour());

    // Writes "2 sec" for the default interval before the viewer is first shown.
    show_interval();
}

void ViewerFrame::build_toolbar() {
    // The order of the AddTool and AddSeparator calls fixes the tool positions; separators take
    // positions too.
    toolbar_ = CreateToolBar(wxTB_HORIZONTAL | wxTB_FLAT, wxID_ANY, "toolbar");
    toolbar_->SetMargins(2, 2);
    const auto add = [this](int id, int icon, const wxString& tooltip,
                            wxItemKind kind = wxITEM_NORMAL) {
        toolbar_->AddTool(id, wxString(), app_icon(icon), wxNullBitmap, kind, tooltip, wxString());
    };
    toolbar_->AddSeparator();
    add(ID_VIEWER_SAVE_AS, ICON_SAVE, _("Save As..."));
    toolbar_->AddSeparator();
    add(ID_VIEWER_ROTATE_LEFT, ICON_ROTATE_COUNTER_CLOCKWISE, _("Rotate Image Counter Clockwise"));
    add(ID_VIEWER_ROTATE_RIGHT, ICON_ROTATE_CLOCKWISE, _("Rotate Image Clockwise"));
    toolbar_->AddSeparator();
    add(ID_VIEWER_FIT, ICON_FIT, _("Fit Image to Window"), wxITEM_CHECK);
    toolbar_->AddSeparator();
    add(ID_VIEWER_FIRST, ICON_FIRST, _("Goto First Image"));
    add(ID_VIEWER_PREVIOUS, ICON_PREVIOUS, _("Goto Previous Image"));
    add(ID_VIEWER_NEXT, ICON_NEXT, _("Goto Next Image"));
    add(ID_VIEWER_LAST, ICON_LAST, _("Goto Last Image"));
    toolbar_->AddSeparator();
    add(ID_VIEWER_START_SLIDESHOW, ICON_SLIDESHOW_START, _("Start Slideshow"));
    add(ID_VIEWER_STOP_SLIDESHOW, ICON_SLIDESHOW_STOP, _("Stop Slideshow"));
    add(ID_VIEWER_FASTER, ICON_FASTER, _("Faster Slideshow"));
    add(ID_VIEWER_SLOWER, ICON_SLOWER, _("Slower Slideshow"));
    toolbar_->Realize();
    // Called after Realize, so the tools exist; this leaves only Stop disabled.
    set_slideshow_tools(false);
}

void ViewerFrame::show(bool visible) {
    if (!visible) {
        // Hiding stops the timer and leaves full screen. In both directions the tools are reset to
        // the stopped state, so a reshown viewer never starts with Stop enabled while no timer is
        // running.
        timer_.Stop();
        if (IsFullScreen()) {
            ShowFullScreen(false);
        }
    }
    set_slideshow_tools(false);
    Show(visible);
}

// While the slideshow runs, the picture is neither saved nor turned.
void ViewerFrame::set_slideshow_tools(bool running) {
    for (int id : {ID_VIEWER_SAVE_AS, ID_VIEWER_ROTATE_RIGHT, ID_VIEWER_ROTATE_LEFT,
                   ID_VIEWER_START_SLIDESHOW}) {
        toolbar_->EnableTool(id, !running);
    }
    toolbar_->EnableTool(ID_VIEWER_STOP_SLIDESHOW, running);
}

long ViewerFrame::picture_count() const {
    return album_->list->path_count();
}

wxString ViewerFrame::picture_path(long index) const {
    return album_->list->path_at(index);
}

PictureRequest ViewerFrame::request_for(long index) const {
    // The path, the current picture area and the Fit toggle; load and the read-ahead build the
    // request the same way.
    return {picture_path(index), image_window_->picture_area(),
            toolbar_->GetToolState(ID_VIEWER_FIT)};
}

void ViewerFrame::load(long index) {
    // A negative index keeps current_ and only clears the display.
    if (index >= 0) {
        current_ = index;
    }
    // Restoring an iconized viewer makes a newly loaded picture visible.
    if (IsIconized()) {
        Iconize(false);
    }
    const long count = picture_count();
    if (count == 0 || index < 0) {
        // An empty list, or index -1, drops any read-ahead, detaches and frees the bitmap, and
        // blanks the position field. The path field is emptied for -1 and shows the empty-folder
        // text otherwise.
        prefetch_.drop();
        image_window_->set_bitmap(nullptr);
        bitmap_.reset();
        SetStatusText(index < 0 ? wxString() : _("No images in selected directory"), kPathField);
        SetStatusText(wxString(), kPositionField);
        Layout();
        return;
    }
    // An index past the end changes nothing on screen.
    if (index >= count) {
        return;
    }
    const wxString path = picture_path(index);
    if (!wxFileExists(path)) {
        // The slideshow's ticks arrive inside the message box's loop too;
        // they wait for it rather than stack up boxes.
        telling_missing_ = true;
        // Modal: load does not return until the box is dismissed, and the shown picture and status
        // stay as they were.
        wxMessageBox(wxString::Format(_("Error: Image \"%s\" not found"), path), _("Message"),
                     wxOK | wxCENTRE, nullptr);
        telling_missing_ = false;
        return;
    }
    const PictureRequest request = request_for(index);
    std::optional<DisplayPicture> read_ahead = prefetch_.take(request);
    const DisplayPicture picture = read_ahead
                                       ? std::move(*read_ahead)
                                       : read_display_picture(request.path, request.area,
                                                              request.fit);
    // The file's own size, which stays the same whether or not the picture is fitted; a damaged
    // file gives 0 x 0.
    SetStatusText(wxString::Format(_("%d x %d"), picture.file_size.x, picture.file_size.y),
                  kSizeField);

    // The window lets go of the old bitmap before bitmap_ frees it, so it never draws a deleted
    // bitmap.
    image_window_->set_bitmap(nullptr);
    // A failed read leaves no bitmap at all.
    bitmap_.reset(picture.image.IsOk() ? new wxBitmap(picture.image) : nullptr);
    image_window_->set_bitmap(bitmap_.get());
    if (picture.error == nullptr) {
        SetStatusText(path, kPathField);
    } else {
        SetStatusText(wxString::Format(_("Error: Image \"%s\" cannot be shown: %s"), path,
                                       wxGetTranslation(picture.error)),
                      kPathField);
    }
    // One-based position: index 2 of 3 pictures shows "3 / 3".
    SetStatusText(wxString::Format(_("%ld / %ld"), index + 1, count), kPositionField);
    Layout();
    // Read-ahead starts only after the current picture is shown.
    prefetch_after(index);
}

void ViewerFrame::prefetch_after(long index) {
    if (!IsShown()) {
        return;  // a hidden viewer only follows the list's selection
    }
    const long count = picture_count();
    // Example with 3 pictures: from index 2 going forward, the next is 0 while a slideshow runs
    // and none otherwise. Going back from 0 gives -1, so nothing is read ahead.
    long next = index + step_direction_;
    if (next >= count) {
        next = slideshow_running() ? 0 : -1;
    }
    // A single picture wrapping onto itself needs no read-ahead.
    if (next < 0 || next == index) {
        return;
    }
    prefetch_.start(request_for(next));
}

void ViewerFrame::step(long index, int direction) {
    // The direction decides where prefetch_after reads ahead.
    step_direction_ = direction;
    current_ = index;
    load(current_);
}

void ViewerFrame::on_save_as(wxCommandEvent& /*event*/) {
    // current_ is -1 until a picture is chosen, so these handlers ignore the click.
    if (current_ >= 0) {
        main_->save_as(current_);
    }
}

void ViewerFrame::on_rotate_left(wxCommandEvent& /*event*/) {
    if (current_ >= 0) {
        main_->rotate(RotateDirection::counter_clockwise, current_);
    }
}

void ViewerFrame::on_rotate_right(wxCommandEvent& /*event*/) {
    if (current_ >= 0) {
        main_->rotate(RotateDirection::clockwise, current_);
    }
}

// The toggle's state is read while loading.
void ViewerFrame::on_fit(wxCommandEvent& /*event*/) {
    load(current_);
}

void ViewerFrame::go_first() {
    step(0, 1);
}

void ViewerFrame::go_previous() {
    // At the first picture this rings and reloads picture 0, keeping the position unchanged.
    long target = current_ - 1;
    if (target < 0) {
        target = 0;
        wxBell();
    }
    step(target, -1);
}

void ViewerFrame::go_next() {
    const long count = picture_count();
    long target = current_ + 1;
    if (target >= count) {
        // On an empty list the target becomes -1, which load treats as nothing to show.
        target = count - 1;
        wxBell();
    }
    step(target, 1);
}

void ViewerFrame::go_last() {
    // Direction -1, so the read-ahead goes backwards from the last picture.
    step(picture_count() - 1, -1);
}

bool ViewerFrame::slideshow_running() const {
    return toolbar_->GetToolEnabled(ID_VIEWER_STOP_SLIDESHOW);
}

void ViewerFrame::start_stop() {
    if (toolbar_->GetToolEnabled(ID_VIEWER_START_SLIDESHOW)) {
        // The interval is held in seconds; the timer takes milliseconds and repeats until stopped.
        timer_.Start(interval_ * 1000, wxTIMER_CONTINUOUS);
        set_slideshow_tools(true);
    } else {
        timer_.Stop();
        set_slideshow_tools(false);
    }
}

void ViewerFrame::tick() {
    const long count = picture_count();
    // While the missing-picture box is open, ticks are dropped instead of opening more boxes.
    if (count == 0 || telling_missing_) {
        return;
    }
    long next = current_ + 1;
    if (next >= count) {
        // Wraps from the last picture to the first: with 3 pictures, 2 goes to 0.
        next = 0;
    }
    step(next, 1);
}

void ViewerFrame::faster() {
    // The lower bound holds the interval there, but the status field and timer are refreshed
    // anyway.
    if (interval_ > kShortestSlideshowInterval) {
        --interval_;
    }
    show_interval();
    if (slideshow_running()) {
        timer_.Start(interval_ * 1000, wxTIMER_CONTINUOUS);
    }
}

void ViewerFrame::slower() {
    if (interval_ >= kLongestSlideshowInterval) {
        // At the upper bound, neither the status field nor the timer changes.
        return;
    }
    ++interval_;
    show_interval();
    if (slideshow_running()) {
        timer_.Start(interval_ * 1000, wxTIMER_CONTINUOUS);
    }
}

void ViewerFrame::show_interval() {
    // The number and the unit are translated separately, giving for example "60 sec".
    SetStatusText(wxString::Format(_("%d"), interval_) + _(" sec"), kIntervalField);
}

void ViewerFrame::on_first(wxCommandEvent& /*event*/) {
    go_first();
}

void ViewerFrame::on_previous(wxCommandEvent& /*event*/) {
    go_previous();
}

void ViewerFrame::on_next(wxCommandEvent& /*event*/) {
    go_next();
}

void ViewerFrame::on_last(wxCommandEvent& /*event*/) {
    go_last();
}

void ViewerFrame::on_start_stop(wxCommandEvent& /*event*/) {
    start_stop();
}

void ViewerFrame::on_faster(wxCommandEvent& /*event*/) {
    faster();
}

void ViewerFrame::on_slower(wxCommandEvent& /*event*/) {
    slower();
}

void ViewerFrame::on_timer(wxTimerEvent& /*event*/) {
    tick();
}

// The picture is read again for the new size once the resizing settles, so
// that fitting follows the window.
void ViewerFrame::on_size(wxSizeEvent& event) {
    // Skip lets the default handling lay out the sizer.
    event.Skip();
    // Many size events during one resize are merged into a single reload, queued with CallAfter.
    if (reload_pending_) {
        return;
    }
    reload_pending_ = true;
    CallAfter([this] {
        reload_pending_ = false;
        // Runs after the layout has settled, so the picture area reflects the new size.
        load(current_);
        image_window_->Refresh();
    });
}

void ViewerFrame::toggle_full_screen() {
    ShowFullScreen(!IsFullScreen(), wxFULLSCREEN_ALL);
}

// The viewer's keys work wherever the focus is inside it.
void ViewerFrame::on_char_hook(wxKeyEvent& event) {
    // Any key with a modifier is passed on unhandled.
    if (event.GetModifiers() != wxMOD_NONE) {
        event.Skip();
        return;
    }
    switch (event.GetKeyCode()) {
    case WXK_LEFT:
        go_previous();
        break;
    case WXK_RIGHT:
        go_next();
        break;
    case WXK_HOME:
        go_first();
        break;
    case WXK_END:
        go_last();
        break;
    case WXK_SPACE:
        start_stop();
        break;
    case WXK_F11:
        toggle_full_screen();
        break;
    case WXK_ESCAPE:
        if (IsFullScreen()) {
            toggle_full_screen();
        } else {
            // Outside full screen, Escape is passed on.
            event.Skip();
        }
        break;
    default:
        event.Skip();
        break;
    }
}

// The viewer lives as long as the main frame: closing it only hides it.
// (Not raised afterwards: on GTK that would show it again.)
void ViewerFrame::on_close(wxCloseEvent& event) {
    // When the close cannot be vetoed, the frame is destroyed instead of hidden.
    if (!event.CanVeto()) {
        Destroy();
        return;
    }
    event.Veto();
    // Clears the main frame's Slideshow check before hiding, so the menu matches the hidden
    // viewer.
    main_->set_slideshow_checked(false);
    show(false);
}
