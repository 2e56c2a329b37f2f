// AlbumScanThread: lists the JPEG pictures of the selected folder and feeds
// them, and the paths a download adds, to the image list. It never touches
// a window: every request goes to the list as a posted event.
#ifndef APP_ALBUM_SCAN_THREAD_H
#define APP_ALBUM_SCAN_THREAD_H

#include <wx/arrstr.h>
#include <wx/thread.h>

#include <functional>

class AlbumModel;
class wxEvtHandler;

class AlbumScanThread : public wxThread {
  public:
    // `list` receives the requests (the image list in the program).
    AlbumScanThread(AlbumModel* album, wxEvtHandler* list);

  protected:
    ExitCode Entry() override;

  private:
    void post(int request, const wxArrayString& paths = wxArrayString(),
              const wxString& text = wxString());
    void scan_folder();

    AlbumModel* album_;
    wxEvtHandler* list_;
};

// Puts the pictures the album shows of `folder_path` (ending with the
// separator) into *found, sorted: the JPEG files by their extension. Between
// files it asks `interrupted` and, when that says so, stops with *found
// empty. False when the folder does not exist or cannot be opened.
bool list_folder_pictures(const wxString& folder_path, const std::function<bool()>& interrupted,
                          wxArrayString* found);

#endif
