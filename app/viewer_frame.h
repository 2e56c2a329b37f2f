// ViewerFrame: one picture of the image list at a time, fitted to the
// window or at full size, and the slideshow through the list. The viewer
// keeps no list of its own: it addresses pictures by their index in the
// image list.
#ifndef APP_VIEWER_FRAME_H
#define APP_VIEWER_FRAME_H

#include "app/picture_prefetch.h"

#include <wx/frame.h>
#include <wx/timer.h>

#include <memory>

class AlbumModel;
class HollinCamera;
class ImageWindow;
class MainFrame;
class wxToolBar;

// The slideshow's interval, in seconds.
constexpr int kInitialSlideshowInterval = 2;
constexpr int kShortestSlideshowInterval = 1;
constexpr int kLongestSlideshowInterval = 60;

class ViewerFrame : public wxFrame {
  public:
    ViewerFrame(MainFrame* parent, wxWindowID id, const wxString& title, AlbumModel* album,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_FRAME_STYLE);

    // Shows or hides the viewer; either way the slideshow is stopped.
    void show(bool visible);
    // Shows the picture at `index` of the image list; -1 shows nothing.
    void load(long index);

    // Slideshow: start or stop (the toolbar's state decides), the timer's
    // step, and one second less or more between pictures.
    void start_stop();
    void tick();
    void faster();
    void slower();
    bool slideshow_running() const;

    long current() const { return current_; }
    int interval() const { return interval_; }
    ImageWindow* image_window() const { return image_window_; }
    const wxTimer& slideshow_timer() const { return timer_; }

  private:
    void build_toolbar();
    void set_slideshow_tools(bool running);
    void show_interval();
    // The list's path count, and its path at `index` (empty past the end).
    long picture_count() const;
    wxString picture_path(long index) const;
    PictureRequest request_for(long index) const;
    // Reads the next picture in the direction of the last step ahead.
    void prefetch_after(long index);
    void step(long index, int direction);
    // The navigation tools; stepping past either end beeps.
    void go_first();
    void go_previous();
    void go_next();
    void go_last();
    void toggle_full_screen();

    void on_save_as(wxCommandEvent& event);
    void on_rotate_left(wxCommandEvent& event);
    void on_rotate_right(wxCommandEvent& event);
    void on_fit(wxCommandEvent& event);
    void on_first(wxCommandEvent& event);
    void on_previous(wxCommandEvent& event);
    void on_next(wxCommandEvent& event);
    void on_last(wxCommandEvent& event);
    void on_start_stop(wxCommandEvent& event);
    void on_faster(wxCommandEvent& event);
    void on_slower(wxCommandEvent& event);
    void on_timer(wxTimerEvent& event);
    void on_size(wxSizeEvent& event);
    void on_char_hook(wxKeyEvent& event);
    void on_close(wxCloseEvent& event);

    MainFrame* main_;
    HollinCamera* camera_;  // the main frame's; the viewer's commands never use it
    AlbumModel* album_;
    std::unique_ptr<wxBitmap> bitmap_;
    wxTimer timer_;
    long current_ = -1;
    int interval_ = kInitialSlideshowInterval;

    ImageWindow* image_window_ = nullptr;
    wxToolBar* toolbar_ = nullptr;
    PicturePrefetch prefetch_;
    int step_direction_ = 1;
    bool reload_pending_ = false;
    bool telling_missing_ = false;  // the missing-picture message is open

    wxDECLARE_EVENT_TABLE();
};

#endif
