// The main frame's side of a download: the camera checks, the test for a
// running download and the "Download images" command.
#include "app/album_model.h"
#include "app/camera_config_dialog.h"
#include "app/icons.h"
#include "app/joinable_thread.h"
#include "app/main_frame.h"
#include "camera/hollin_camera.h"
#include "download/download_folder.h"
#include "download/download_job.h"
#include "download/storage_warnings.h"

#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <ctime>

namespace {

// The message style shared by the camera, storage and folder warnings.
constexpr long kWarning = wxOK | wxICON_EXCLAMATION | wxCENTRE;

// Handed to the download modules so their texts come back translated, as UTF-8.
std::string translate_text(const char* english) {
    return std::string(wxGetTranslation(english).utf8_str());
}

// The last component of a folder path that ends with the separator.
wxString folder_name(const wxString& folder_path) {
    // Example: "/photos/batch/" loses the trailing separator in BeforeLast, and AfterLast then
    // gives "batch".
    return folder_path.BeforeLast(wxFILE_SEP_PATH).AfterLast(wxFILE_SEP_PATH);
}

} // namespace

bool MainFrame::check_camera(int checks) {
    wxBusyCursor busy;
    // CheckCamera returns an English refusal, or null; the refusal is translated only when shown.
    if (const char* refusal = CheckCamera(*camera, static_cast<unsigned>(checks))) {
        wxMessageBox(_(refusal), "", kWarning, this);
        return false;
    }
    return true;
}

bool MainFrame::download_pending() {
    // This is false once the download is marked finished or no worker is running. It is true only
    // while a worker runs.
    if (download_finished || download_thread == nullptr || !download_thread->IsRunning()) {
        return false;
    }
    wxMessageBox(_("Pending downloading in progress. Please wait or cancel download."), "",
                 wxOK | wxICON_ERROR | wxCENTRE, this);
    return true;
}

void MainFrame::start_download() {
    // While a download runs only its worker may use the camera.
    if (download_pending() || !check_camera(kCheckConnected | kCheckProductionFirmware)) {
        return;
    }
    // A folder that could not be read may hold pictures the counts miss.
    wxString unread;
    for (const std::string& warning : StorageWarnings(*camera, translate_text)) {
        unread += wxString::FromUTF8(warning) + "\n";
    }
    if (!unread.empty()) {
        wxMessageBox(unread.Trim(), "", kWarning, this);
    }
    // The counts are kept in download_state before the empty test; a camera with no pictures stops
    // here without creating a folder.
    const PictureCounts counts = CountPictures(*camera);
    download_state.internal_raw_count = counts.internal_raw;
    download_state.card_raw_count = counts.card_raw;
    download_state.card_jpeg_count = counts.card_jpeg;
    if (counts.Empty()) {
        wxMessageBox(_(download_text::kNoPictures), "", wxOK | wxICON_INFORMATION | wxCENTRE, this);
        return;
    }
    // The config dialog is hidden so the worker has the camera to itself.
    set_configuration_checked(false);
    config_dialog->show_dialog(false);

    std::string error;
    // The folder name depends on the current time. An empty result means failure, with the reason
    // in error.
    const std::string folder = MakeDownloadFolder(std::string(album->image_dir.fn_str()),
                                                  std::time(nullptr), translate_text, &error);
    if (folder.empty()) {
        wxMessageBox(wxString::FromUTF8(error), "", kWarning, this);
        return;
    }
    download_state.image_dir = album->image_dir;
    // The stored folder ends with the separator, which folder_name relies on.
    download_state.target_folder = wxString(folder.c_str(), *wxConvFileName) + album->separator;

    // The new folder takes its place in the tree (newest name first) and
    // becomes the album's folder; the pictures appear there as they come.
    const wxString name = folder_name(download_state.target_folder);
    // The position counts the children whose names sort after the new one, matching the descending
    // order of rebuild_tree. Example: with "c" and "a", the name "b" goes in at position 1.
    if (root_item.IsOk()) {
        size_t position = 0;
        wxTreeItemIdValue cookie;
        for (wxTreeItemId child = tree->GetFirstChild(root_item, cookie);
             child.IsOk() && tree->GetItemText(child) > name;
             child = tree->GetNextChild(root_item, cookie)) {
            ++position;
        }
        const wxTreeItemId item =
            tree->InsertItem(root_item, position, name, ICON_FOLDER_CLOSED, ICON_FOLDER_OPEN);
        tree->SelectItem(item);
        selected_item = item;
    }
    {
        wxMutexLocker lock(album->lock);
        album->current_dir = name;
    }
    // An empty path asks for a full reload of the new, still empty folder.
    add_downloaded_file(wxString());

    download_state.camera = camera;
    download_state.main = this;
    // An earlier worker is joined before its shared state is handed to a new one.
    end_download_thread();
    if (download_dialog != nullptr) {
        download_dialog->Destroy();
    }
    download_dialog =
        new DownloadDialog(this, wxID_ANY, wxString::Format("%s %s", "MP", _("Download")));
    download_state.dialog = download_dialog;
    download_thread = new DownloadThread(&download_state);
    download_finished = false;
    // If the worker cannot start, it is freed and give_up_download removes the folder and its tree
    // item again.
    if (download_thread->Run() != wxTHREAD_NO_ERROR) {
        delete download_thread;
        download_thread = nullptr;
        give_up_download(download_dialog);
    }
}

void MainFrame::give_up_download(DownloadDialog* dialog) {
    // A request of an earlier download's worker arriving late changes nothing.
    if (dialog == nullptr || dialog != download_state.dialog) {
        return;
    }
    {
        wxLogNull folder_not_empty; // a folder that is not empty stays
        // wxRmdir removes only an empty folder, so pictures already downloaded stay.
        wxRmdir(download_state.target_folder);
    }
    dialog->Hide();
    // Marking the download finished stops download_pending from blocking the tree.
    download_finished = true;
    const wxString name = folder_name(download_state.target_folder);
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = root_item.IsOk() ? tree->GetFirstChild(root_item, cookie)
                                               : wxTreeItemId();
         child.IsOk(); child = tree->GetNextChild(root_item, cookie)) {
        // The tree item goes only if the folder really disappeared.
        if (tree->GetItemText(child) == name && !wxDirExists(download_state.target_folder)) {
            if (selected_item == child) {
                selected_item = wxTreeItemId();
            }
            tree->Delete(child);
            break;
        }
    }
    tree->UnselectAll();
}

void MainFrame::end_download_thread() {
    end_joinable_thread(download_thread);
}

void MainFrame::forget_download_dialog(DownloadDialog* dialog) {
    // Each pointer is cleared only if it still names this dialog, so a late call from an older
    // dialog leaves a newer one in place.
    if (download_dialog == dialog) {
        download_dialog = nullptr;
    }
    if (download_state.dialog == dialog) {
        download_state.dialog = nullptr;
    }
}
