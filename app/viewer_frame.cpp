#include "app/viewer_frame.h"

#include "app/icons.h"
#include "app/main_frame.h"

wxBEGIN_EVENT_TABLE(ViewerFrame, wxFrame)
    EVT_CLOSE(ViewerFrame::on_close)
wxEND_EVENT_TABLE()

ViewerFrame::ViewerFrame(MainFrame* parent, wxWindowID id, const wxString& title,
                         AlbumModel* album, const wxPoint& position, const wxSize& size,
                         long style)
    : wxFrame(parent, id, title, position, size, style, "frame"), main_(parent),
      camera_(parent->camera_facade()), album_(album) {
    SetIcon(application_icon());
}

void ViewerFrame::show(bool visible) {
    Show(visible);
}

void ViewerFrame::load(long index) {
    current_ = index;
}

// The viewer lives as long as the main frame: closing it only hides it.
void ViewerFrame::on_close(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        Destroy();
        return;
    }
    event.Veto();
    show(false);
    main_->set_slideshow_checked(false);
}
