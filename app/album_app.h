// AlbumApp: names the program for its stored options, registers the picture
// formats the album shows, and opens the main window.
#ifndef APP_ALBUM_APP_H
#define APP_ALBUM_APP_H

#include <wx/app.h>
#include <wx/gdicmn.h>

class AlbumApp : public wxApp {
  public:
    bool OnInit() override;
    int OnExit() override;
};

// The main window's size on a display of `display` pixels.
wxSize main_frame_size(const wxSize& display);

// Names the program, opens its option store (XDG layout) and registers the
// picture formats; the first steps of start-up, shared with the tests.
void prepare_album_application(wxApp& app);

#endif
