/*
 * Lists a folder's JPEG files and streams picture paths to the image list from a background
 * thread. Entry loops until the thread is asked to stop. A reload request in the shared model
 * triggers scan_folder, which clears the list and then sends the sorted listing. Between requests,
 * about every 100 ms, it moves the paths a download queued in the model's pending array over to
 * the list. Every result leaves as a posted EVT_ALBUM_SCAN event whose int names the request, so
 * only the GUI thread changes the list.
 */
#include "app/album_scan_thread.h"

#include "app/album_model.h"
#include "app/image_list_ctrl.h"

#include <wx/log.h>
#include <wx/dir.h>
#include <wx/event.h>
#include <wx/filename.h>

#include <iterator>

namespace {

struct PicturePattern {
    const char* pattern;
    bool enabled;
};

// The formats the album could show; only JPEG pictures are listed. File names
// match case-sensitively here, so both spellings of each extension are tried.
constexpr PicturePattern kPicturePatterns[] = {
    {"*.BMP", false}, {"*.JPG", true},  {"*.PNG", false}, {"*.GIF", false}, {"*.PCX", false},
    {"*.PNM", false}, {"*.TIF", false}, {"*.bmp", false}, {"*.jpg", true},  {"*.png", false},
    {"*.gif", false}, {"*.pcx", false}, {"*.pnm", false}, {"*.tif", false},
};

constexpr unsigned long kPendingPollMilliseconds = 100;

} // namespace

bool list_folder_pictures(const wxString& folder_path, const std::function<bool()>& interrupted,
                          wxArrayString* found) {
    found->Clear();
    if (!wxDirExists(folder_path)) {
        return false;
    }
    wxLogNull no_toolkit_messages;  // the caller reports a folder that cannot be opened
    wxDir folder(folder_path);
    if (!folder.IsOpened()) {
        return false;
    }
    // Patterns run one after another, so *.JPG matches are gathered before *.jpg matches until the
    // final sort orders them all by path.
    for (const PicturePattern& entry : kPicturePatterns) {
        if (!entry.enabled) {
            continue;
        }
        wxString name;
        for (bool more = folder.GetFirst(&name, entry.pattern, wxDIR_FILES); more;
             more = folder.GetNext(&name)) {
            // Checked before each file is added; an interrupted listing still returns true, but
            // with *found emptied, so the caller posts no paths.
            if (interrupted()) {
                found->Clear();
                break;
            }
            // folder_path must end with the separator for this join to give a file path.
            found->Add(folder_path + name);
        }
    }
    found->Sort();
    return true;
}

AlbumScanThread::AlbumScanThread(AlbumModel* album, wxEvtHandler* list)
    : wxThread(wxTHREAD_JOINABLE), album_(album), list_(list) {}

void AlbumScanThread::post(int request, const wxArrayString& paths, const wxString& text) {
    // wxQueueEvent takes ownership of the heap event and is the way to hand it from this thread to
    // the list's handler.
    auto* event = new wxThreadEvent(EVT_ALBUM_SCAN);
    event->SetInt(request);
    event->SetPayload(paths);
    event->SetString(text);
    wxQueueEvent(list_, event);
}

void AlbumScanThread::scan_folder() {
    wxString folder_path;
    {
        // The path is read under the model lock, but the folder is listed after the lock is
        // released, so the GUI thread is not kept waiting by a long listing.
        wxMutexLocker lock(album_->lock);
        folder_path = album_->selected_folder_path();
    }
    // The list is emptied before listing, so a missing folder leaves an empty list followed by the
    // not-found report.
    post(SCAN_CLEAR_LIST);
    wxArrayString found;
    if (!list_folder_pictures(
            folder_path, [this] { return TestDestroy() || album_->reload.load(); }, &found)) {
        post(SCAN_FOLDER_NOT_FOUND, wxArrayString(), folder_path);
        return;
    }
    if (!found.IsEmpty()) {
        post(SCAN_ADD_PATHS, found);
    }
}

wxThread::ExitCode AlbumScanThread::Entry() {
    while (!TestDestroy()) {
        // exchange consumes the request, so a reload set while a scan runs is kept for the next
        // round rather than lost.
        if (album_->reload.exchange(false)) {
            scan_folder();
        }
        while (!TestDestroy() && !album_->reload.load()) {
            wxArrayString arrived;
            {
                wxMutexLocker lock(album_->lock);
                // Swapping takes the whole queue and leaves it empty in one step under the lock.
                arrived.swap(album_->pending);
            }
            if (!arrived.IsEmpty()) {
                post(SCAN_ADD_PATHS, arrived);
            }
            Yield();
            // New pending paths or a reload request wait at most about this long before they are
            // noticed.
            Sleep(kPendingPollMilliseconds);
        }
    }
    return nullptr;
}
