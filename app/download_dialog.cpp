/*
 * Runs the dialog and worker thread that copy pictures off the camera. DownloadThread takes its
 * counts, folder and camera from a DownloadState, posts show_counts, then polls the dialog's
 * start, cancel and abort flags every 20 ms while the user chooses. On start it copies the choice,
 * checks the card's write protection, posts begin_transfer and calls FetchPictures, whose observer
 * posts progress, downloaded files and error boxes to the GUI thread. Every GUI call from the
 * worker goes through post, which drops actions for a dialog already scheduled for destruction. A
 * vetoable close only sets abort; a forced close ends the worker before the dialog is destroyed.
 */
#include "app/download_dialog.h"

#include "app/main_frame.h"
#include "app/window_ids.h"
#include "camera/camera_status.h"
#include "download/download_texts.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/gauge.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <functional>

wxBEGIN_EVENT_TABLE(DownloadDialog, wxDialog)
    EVT_CHECKBOX(ID_DOWNLOAD_INTERNAL_RAW, DownloadDialog::on_download_check)
        EVT_CHECKBOX(ID_DOWNLOAD_CARD_RAW, DownloadDialog::on_download_check)
            EVT_CHECKBOX(ID_DOWNLOAD_CARD_JPEG, DownloadDialog::on_download_check)
                EVT_BUTTON(ID_DOWNLOAD_START, DownloadDialog::on_start)
                    EVT_BUTTON(ID_DOWNLOAD_CANCEL, DownloadDialog::on_cancel)
                        EVT_CLOSE(DownloadDialog::on_close) wxEND_EVENT_TABLE()

                            namespace {

    // The gauge has 25 steps per picture plus one; e.g. 4 pictures give a range of 101 and values
    // 1, 26, 51, 76, 101.
    constexpr int kGaugeStepsPerPicture = 25;
    // How often wait_for_start checks the dialog's flags.
    constexpr int kPollMilliseconds = 20;

    // Hands `action` to the GUI thread. It is dropped when the dialog is on its
    // way out (a new download replaced it, or the main frame closed), so it
    // never reaches a window or frame that is gone.
    void post(DownloadDialog * dialog, std::function<void()> action) {
        // CallAfter runs the lambda on the GUI thread; the destruction check is made when it runs,
        // not when it is posted.
        dialog->CallAfter([dialog, action] {
            if (!wxTheApp->IsScheduledForDestruction(dialog)) {
                action();
            }
        });
    }

    wxString from_path(const std::string& path) {
        return wxString(path.c_str(), *wxConvFileName);
    }

    wxString count_text(int count) {
        // Four digits with zeros in front, e.g. 7 shows as "0007".
        return wxString::Format("%04u", static_cast<unsigned>(count));
    }

    wxString progress_text(int done, int total) {
        return wxString::Format("%04u/%04u", static_cast<unsigned>(done),
                                static_cast<unsigned>(total));
    }

    // A count, a check box and its label in one row of a group.
    wxBoxSizer* download_row(wxWindow * parent, wxCheckBox * *check, wxWindowID check_id,
                             wxStaticText * *count, wxWindowID count_id, wxWindowID label_id,
                             const wxString& label) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        *check = new wxCheckBox(parent, check_id, _("Download"));
        *count = new wxStaticText(parent, count_id, "0000");
        row->Add(*check, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
        row->Add(*count, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 5);
        row->Add(new wxStaticText(parent, label_id, label), 0, wxALIGN_CENTER_VERTICAL);
        return row;
    }

} // namespace

DownloadDialog::DownloadDialog(MainFrame* parent, wxWindowID id, const wxString& title,
                               const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style, "dialog"), main_(parent) {
    build_layout();
}

void DownloadDialog::build_layout() {
    auto* top = new wxBoxSizer(wxVERTICAL);

    auto* internal = new wxStaticBoxSizer(wxVERTICAL, this, _("Internal Memory"));
    internal->Add(download_row(internal->GetStaticBox(), &internal_raw_, ID_DOWNLOAD_INTERNAL_RAW,
                               &internal_raw_count_, ID_DOWNLOAD_INTERNAL_RAW_COUNT,
                               ID_DOWNLOAD_INTERNAL_RAW_LABEL, _("RAW images")),
                  0, wxALL, 5);
    top->Add(internal, 0, wxEXPAND | wxALL, 5);

    auto* card = new wxStaticBoxSizer(wxVERTICAL, this, _("SD Card"));
    card->Add(download_row(card->GetStaticBox(), &card_raw_, ID_DOWNLOAD_CARD_RAW, &card_raw_count_,
                           ID_DOWNLOAD_CARD_RAW_COUNT, ID_DOWNLOAD_CARD_RAW_LABEL,
                           _("new (RAW) images")),
              0, wxALL, 5);
    card->Add(download_row(card->GetStaticBox(), &card_jpeg_, ID_DOWNLOAD_CARD_JPEG,
                           &card_jpeg_count_, ID_DOWNLOAD_CARD_JPEG_COUNT,
                           ID_DOWNLOAD_CARD_JPEG_LABEL, _("old (JPEG) images")),
              0, wxALL, 5);
    top->Add(card, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* options = new wxStaticBoxSizer(wxVERTICAL, this, _("Download Options"));
    delete_after_ = new wxCheckBox(options->GetStaticBox(), ID_DOWNLOAD_DELETE_AFTER,
                                   _("Delete from camera after download"));
    // Deleting after download is the default.
    delete_after_->SetValue(true);
    options->Add(delete_after_, 0, wxALL, 5);
    top->Add(options, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* status = new wxStaticBoxSizer(wxVERTICAL, this, _("Transfer Status"));
    wxWindow* status_box = status->GetStaticBox();
    // Two columns with 5 pixels between rows and 10 between columns.
    auto* grid = new wxFlexGridSizer(2, 5, 10);
    grid->Add(new wxStaticText(status_box, ID_DOWNLOAD_TOTAL_LABEL, _("Total:")), 0,
              wxALIGN_CENTER_VERTICAL);
    gauge_ = new wxGauge(status_box, ID_DOWNLOAD_GAUGE, 100, wxDefaultPosition, wxSize(100, 15));
    grid->Add(gauge_, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(new wxStaticText(status_box, ID_DOWNLOAD_TIME_LABEL, _("Time Remaining:")), 0,
              wxALIGN_CENTER_VERTICAL);
    time_remaining_ = new wxStaticText(status_box, ID_DOWNLOAD_TIME_REMAINING, "- -:- -");
    grid->Add(time_remaining_, 0, wxALIGN_CENTER_VERTICAL);
    status->Add(grid, 0, wxALL, 5);
    progress_ = new wxStaticText(status_box, ID_DOWNLOAD_PROGRESS, "0000/0000");
    status->Add(progress_, 0, wxALL, 5);
    top->Add(status, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    start_ = new wxButton(this, ID_DOWNLOAD_START, _("Start Download"));
    cancel_ = new wxButton(this, ID_DOWNLOAD_CANCEL, _("Cancel"));
    buttons->Add(start_, 1, wxRIGHT, 5);
    buttons->Add(cancel_, 1);
    top->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    SetSizerAndFit(top);
    CentreOnParent();
}

void DownloadDialog::show_counts(const PictureCounts& counts) {
    internal_raw_count_->SetLabel(count_text(counts.internal_raw));
    card_raw_count_->SetLabel(count_text(counts.card_raw));
    card_jpeg_count_->SetLabel(count_text(counts.card_jpeg));
    internal_raw_->Enable(counts.internal_raw > 0);
    // RAW boxes are ticked whenever there are pictures; the JPEG box below is enabled but left
    // unticked, so old JPEGs are fetched only when chosen.
    internal_raw_->SetValue(counts.internal_raw > 0);
    card_raw_->Enable(counts.card_raw > 0);
    card_raw_->SetValue(counts.card_raw > 0);
    card_jpeg_->Enable(counts.card_jpeg > 0);
    card_jpeg_->SetValue(false);
    // Start stays disabled when no box is ticked, e.g. when every count is zero.
    update_start_button();
    cancel_->Enable();
    delete_after_->Enable();
    Layout();
    Show();
    Raise();
}

void DownloadDialog::begin_transfer(int total) {
    gauge_->SetRange(kGaugeStepsPerPicture * total + 1);
    gauge_->SetValue(1);
    progress_->SetLabel(progress_text(0, total));
    // Every choice control and Start are disabled; Cancel stays usable during the transfer.
    for (wxWindow* control : std::initializer_list<wxWindow*>{internal_raw_, card_raw_, card_jpeg_,
                                                              start_, delete_after_}) {
        control->Disable();
    }
}

void DownloadDialog::show_progress(int done, int total, int64_t remaining_ms) {
    gauge_->SetValue(1 + kGaugeStepsPerPicture * done);
    progress_->SetLabel(progress_text(done, total));
    // Milliseconds shown as minutes and seconds, e.g. 125000 becomes "02:05"; the minutes are not
    // capped at 59.
    time_remaining_->SetLabel(wxString::Format("%02d:%02d", static_cast<int>(remaining_ms / 60000),
                                               static_cast<int>(remaining_ms / 1000 % 60)));
    Layout();
}

void DownloadDialog::update_start_button() {
    start_->Enable(internal_raw_->GetValue() || card_raw_->GetValue() || card_jpeg_->GetValue());
}

void DownloadDialog::on_download_check(wxCommandEvent& /*event*/) {
    update_start_button();
}

void DownloadDialog::on_start(wxCommandEvent& /*event*/) {
    // A second click after the request changes nothing.
    if (start_requested) {
        return;
    }
    // The choice is fixed now: the worker reads it once it sees the request.
    start_->Disable();
    choice.pictures.internal_raw = internal_raw_->GetValue();
    choice.pictures.card_raw = card_raw_->GetValue();
    choice.pictures.card_jpeg = card_jpeg_->GetValue();
    choice.delete_after = delete_after_->GetValue();
    // Set last, after the choice is filled in.
    start_requested = true;
}

void DownloadDialog::on_cancel(wxCommandEvent& /*event*/) {
    // The worker sees this flag through stop_requested.
    cancel_->Disable();
    cancel_requested = true;
}

void DownloadDialog::on_close(wxCloseEvent& event) {
    // Set on every close, so the worker stops waiting or fetching either way.
    abort_requested = true;
    if (!event.CanVeto()) {
        // The worker reads this dialog's flags: it ends before the dialog goes.
        main_->end_download_thread();
        // The main frame drops its pointer before the dialog is destroyed.
        main_->forget_download_dialog(this);
        Destroy();
        return;
    }
    // The dialog stays; the abort flag still ends the worker, which then hides it or gives up.
    event.Veto();
    cancel_->Disable();
}

DownloadThread::DownloadThread(DownloadState* state)
    : wxThread(wxTHREAD_JOINABLE), state_(state), dialog_(state->dialog), main_(state->main) {}

bool DownloadThread::stop_requested() {
    // Any of the three flags, or a wxThread delete request, stops the work.
    return dialog_->abort_requested || dialog_->cancel_requested || TestDestroy();
}

bool DownloadThread::wait_for_start() {
    // Returns false when a stop comes before Start is pressed.
    while (!dialog_->start_requested) {
        if (stop_requested()) {
            return false;
        }
        Sleep(kPollMilliseconds);
    }
    return true;
}

wxThread::ExitCode DownloadThread::Entry() {
    DownloadDialog* dialog = dialog_;
    MainFrame* main = main_;
    // Clears flags left from an earlier run of the same dialog before it is shown again.
    dialog->start_requested = false;
    dialog->abort_requested = false;
    dialog->cancel_requested = false;
    PictureCounts available;
    available.internal_raw = state_->internal_raw_count;
    available.card_raw = state_->card_raw_count;
    available.card_jpeg = state_->card_jpeg_count;
    // The counts are copied into the lambda and shown on the GUI thread.
    post(dialog, [dialog, available] { dialog->show_counts(available); });

    if (!wait_for_start()) {
        // Stopped before Start: the main frame is told that this download is given up.
        post(dialog, [main, dialog] { main->give_up_download(dialog); });
        return nullptr;
    }
    // Read once, after start_requested is seen.
    const DownloadChoice choice = dialog->choice;
    // When the card is write protected and the choice needs it, the warning is shown and nothing
    // is transferred.
    if (CardRefusesChoice(*state_->camera, choice.pictures, choice.after())) {
        post(dialog, [dialog] {
            wxMessageBox(_(download_text::kCardWriteProtected), "",
                         wxOK | wxICON_EXCLAMATION | wxCENTRE, dialog);
            dialog->Hide();
        });
        return nullptr;
    }
    // The number of pictures in the chosen kinds only.
    const int total = available.Chosen(choice.pictures);
    post(dialog, [dialog, total] { dialog->begin_transfer(total); });
    fetch(choice, total);
    // Hidden once FetchPictures returns, whether it finished or was stopped.
    post(dialog, [dialog] { dialog->Hide(); });
    return nullptr;
}

void DownloadThread::fetch(const DownloadChoice& choice, int total) {
    DownloadDialog* dialog = dialog_;
    MainFrame* main = main_;
    FetchRequest request;
    // The folder's path without the separator that ends target_folder.
    request.folder = std::string(state_->target_folder.BeforeLast(wxFILE_SEP_PATH).fn_str());
    request.choice = choice.pictures;
    request.after = choice.after();
    request.total = total;

    FetchObserver observer;
    // Runs on the worker thread; the picture is copied into the posted lambda because the
    // reference does not outlive this call.
    observer.picture = [dialog, main](const FetchedPicture& picture) {
        post(dialog, [dialog, main, picture] {
            dialog->show_progress(picture.handled, picture.total, picture.remaining_ms);
            // A picture kept after a failed copy back is in the folder too.
            if (picture.in_folder) {
                main->add_downloaded_file(from_path(picture.target));
            }
            // The message joins the target path with the translated reason text.
            if (picture.status != kStatusOk) {
                wxMessageBox(
                    wxString::Format(_(download_text::kPictureFailed), from_path(picture.target)) +
                        ": " + wxGetTranslation(wxString::FromUTF8(picture.reason)),
                    _("Message"), wxOK | wxCENTRE);
            }
            if (picture.delete_failed) {
                wxMessageBox(wxString::Format(_(download_text::kNotDeleted),
                                              wxString::FromUTF8(picture.camera_name)),
                             "", wxOK | wxICON_EXCLAMATION | wxCENTRE, main);
            }
        });
    };
    // FetchPictures checks the same flags as wait_for_start.
    observer.stop_requested = [this] { return stop_requested(); };
    const FetchSummary summary = FetchPictures(*state_->camera, request, observer);

    // Counts the pictures that are safely stored, so a picture that failed
    // is never reported as downloaded.
    if (!dialog->cancel_requested && summary.stored != summary.total) {
        // Copied so the posted lambda holds a value rather than the summary.
        const int stored = summary.stored;
        post(dialog, [main, stored, total] {
            wxMessageBox(wxString::Format(_(download_text::kOnlySome), stored, total), "",
                         wxOK | wxICON_EXCLAMATION | wxCENTRE, main);
        });
    }
}
