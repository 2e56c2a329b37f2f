// The download window and its worker: DownloadState (the main frame's record
// of the current download), DownloadDialog and DownloadThread.
#ifndef APP_DOWNLOAD_DIALOG_H
#define APP_DOWNLOAD_DIALOG_H

#include <wx/dialog.h>
#include <wx/thread.h>

#include <atomic>

class DownloadDialog;
class HollinCamera;
class MainFrame;

struct DownloadState {
    wxString image_dir;
    wxString target_folder;  // ends with the separator
    HollinCamera* camera = nullptr;
    DownloadDialog* dialog = nullptr;
    MainFrame* main = nullptr;
    int internal_raw_count = 0;
    int card_raw_count = 0;
    int card_jpeg_count = 0;
};

class DownloadDialog : public wxDialog {
  public:
    DownloadDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                   const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxCAPTION | wxSYSTEM_MENU);

    // Set by the GUI thread, polled by the worker.
    std::atomic<bool> start_requested{false};
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> abort_requested{false};
};

class DownloadThread : public wxThread {
  public:
    explicit DownloadThread(DownloadState* state);

  protected:
    ExitCode Entry() override;

  private:
    DownloadState* state_;
};

#endif
