#include "app/download_dialog.h"

DownloadDialog::DownloadDialog(wxWindow* parent, wxWindowID id, const wxString& title,
                               const wxPoint& position, const wxSize& size, long style)
    : wxDialog(parent, id, title, position, size, style, "dialog") {}

DownloadThread::DownloadThread(DownloadState* state)
    : wxThread(wxTHREAD_JOINABLE), state_(state) {}

wxThread::ExitCode DownloadThread::Entry() {
    return nullptr;
}
