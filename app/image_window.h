// ImageWindow: the viewer's scrolled picture area. It draws a bitmap it
// does not own at the top left of its virtual area, one scroll unit per
// pixel.
#ifndef APP_IMAGE_WINDOW_H
#define APP_IMAGE_WINDOW_H

#include <wx/scrolwin.h>

class ImageWindow : public wxScrolledWindow {
  public:
    ImageWindow(wxWindow* parent, wxWindowID id, const wxPoint& position, const wxSize& size);

    // Shows `bitmap` (null: nothing) from its top left corner.
    void set_bitmap(const wxBitmap* bitmap);
    const wxBitmap* bitmap() const { return bitmap_; }
    // The client area as it is without scroll bars: what a fitted picture
    // may fill, whether or not the picture on show needs scroll bars.
    wxSize picture_area() const;

    void OnDraw(wxDC& dc) override;

  private:
    void on_mouse_motion(wxMouseEvent& event);

    const wxBitmap* bitmap_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};

#endif
