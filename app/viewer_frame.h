// ViewerFrame: one picture of the image list at a time, and the slideshow.
#ifndef APP_VIEWER_FRAME_H
#define APP_VIEWER_FRAME_H

#include <wx/frame.h>

class AlbumModel;
class HollinCamera;
class MainFrame;

class ViewerFrame : public wxFrame {
  public:
    ViewerFrame(MainFrame* parent, wxWindowID id, const wxString& title, AlbumModel* album,
                const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxDEFAULT_FRAME_STYLE);

    void show(bool visible);
    // Shows the picture at `index` of the image list.
    void load(long index);

  private:
    void on_close(wxCloseEvent& event);

    MainFrame* main_;
    HollinCamera* camera_;
    AlbumModel* album_;
    long current_ = -1;

    wxDECLARE_EVENT_TABLE();
};

#endif
