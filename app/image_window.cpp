/*
 * Draws a bitmap owned by the caller at the origin of a scrolled area whose virtual size equals
 * that bitmap's size. Scroll bars therefore appear only when the picture is larger than the
 * window.
 */
#include "app/image_window.h"

#include <wx/dc.h>

wxBEGIN_EVENT_TABLE(ImageWindow, wxScrolledWindow)
    EVT_MOTION(ImageWindow::on_mouse_motion)
wxEND_EVENT_TABLE()

ImageWindow::ImageWindow(wxWindow* parent, wxWindowID id, const wxPoint& position,
                         const wxSize& size)
    : wxScrolledWindow(parent, id, position, size, wxHSCROLL | wxVSCROLL, "scrolledImageWindow") {}

void ImageWindow::set_bitmap(const wxBitmap* bitmap) {
    bitmap_ = bitmap;
    // One unit per pixel. Scrolling back to (0, 0) shows each new picture from its top left, and a
    // null bitmap gives a zero virtual size.
    SetScrollRate(1, 1);
    SetVirtualSize(bitmap_ != nullptr ? bitmap_->GetSize() : wxSize(0, 0));
    Scroll(0, 0);
    Refresh();
}

wxSize ImageWindow::picture_area() const {
    return GetSize() - GetWindowBorderSize();
}

void ImageWindow::OnDraw(wxDC& dc) {
    if (bitmap_ != nullptr && bitmap_->IsOk()) {
        dc.DrawBitmap(*bitmap_, 0, 0, false);
    }
}

// Moving the mouse over the picture does nothing.
void ImageWindow::on_mouse_motion(wxMouseEvent& /*event*/) {}
