// The download window and its worker: DownloadState (the main frame's record
// of the current download), DownloadDialog and DownloadThread.
//
// The worker never touches a window: every change of the dialog, every
// message box and every picture handed to the album is posted to the GUI
// thread. It reads only the dialog's request flags and, once "Start
// Download" was pressed, the choice made then.
#ifndef APP_DOWNLOAD_DIALOG_H
#define APP_DOWNLOAD_DIALOG_H

#include "download/download_job.h"

#include <wx/dialog.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>

class DownloadDialog;
class HollinCamera;
class MainFrame;
class wxCheckBox;
class wxGauge;
class wxStaticText;

struct DownloadState {
    wxString image_dir;
    wxString target_folder; // ends with the separator
    HollinCamera* camera = nullptr;
    DownloadDialog* dialog = nullptr;
    MainFrame* main = nullptr;
    int internal_raw_count = 0;
    int card_raw_count = 0;
    int card_jpeg_count = 0;
};

// What the user chose when pressing "Start Download".
struct DownloadChoice {
    PictureChoice pictures;
    bool delete_after = true;

    // Kept pictures on the card are replaced there by their JPEG.
    AfterDownload after() const {
        return delete_after ? AfterDownload::Delete : AfterDownload::CopyBack;
    }
};

class DownloadDialog : public wxDialog {
  public:
    DownloadDialog(MainFrame* parent, wxWindowID id, const wxString& title,
                   const wxPoint& position = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                   long style = wxCAPTION | wxSYSTEM_MENU);

    // Set by the GUI thread, polled by the worker.
    std::atomic<bool> start_requested{false};
    std::atomic<bool> cancel_requested{false};
    std::atomic<bool> abort_requested{false};
    // Written by the GUI thread before start_requested is set; read by the
    // worker after it saw start_requested.
    DownloadChoice choice;

    // GUI thread: the states the worker asks for.
    // The counts, the check boxes they allow, and the dialog shown.
    void show_counts(const PictureCounts& counts);
    // The choice is fixed and the progress starts at 0 of total.
    void begin_transfer(int total);
    void show_progress(int done, int total, int64_t remaining_ms);

  private:
    void build_layout();
    void update_start_button();
    void on_download_check(wxCommandEvent& event);
    void on_start(wxCommandEvent& event);
    void on_cancel(wxCommandEvent& event);
    void on_close(wxCloseEvent& event);

    MainFrame* main_;
    wxCheckBox* internal_raw_ = nullptr;
    wxCheckBox* card_raw_ = nullptr;
    wxCheckBox* card_jpeg_ = nullptr;
    wxCheckBox* delete_after_ = nullptr;
    wxStaticText* internal_raw_count_ = nullptr;
    wxStaticText* card_raw_count_ = nullptr;
    wxStaticText* card_jpeg_count_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxStaticText* time_remaining_ = nullptr;
    wxStaticText* progress_ = nullptr;
    wxButton* start_ = nullptr;
    wxButton* cancel_ = nullptr;

    wxDECLARE_EVENT_TABLE();
};

class DownloadThread : public wxThread {
  public:
    explicit DownloadThread(DownloadState* state);

  protected:
    ExitCode Entry() override;

  private:
    // True once the user or the program asked the download to end.
    bool stop_requested();
    // Waits for "Start Download" (true) or for the download to be given up.
    bool wait_for_start();
    void fetch(const DownloadChoice& choice, int total);

    DownloadState* state_;
    DownloadDialog* dialog_;
    MainFrame* main_;
};

#endif
