// The main frame's album: the directory tree, the reload requests to the
// scan thread and the image list's events.
#include "app/album_model.h"
#include "app/album_scan_thread.h"
#include "app/icons.h"
#include "app/image_list_ctrl.h"
#include "app/joinable_thread.h"
#include "app/main_frame.h"
#include "app/viewer_frame.h"

#include <wx/log.h>
#include <wx/dir.h>
#include <wx/dnd.h>
#include <wx/filefn.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>

namespace {

// The same key deletes a folder in the tree and pictures in the list.
constexpr int kDeleteKey = WXK_DELETE;

} // namespace

void MainFrame::set_image_directory(const wxString& path) {
    {
        // The album's fields are changed only under album->lock.
        wxMutexLocker lock(album->lock);
        album->image_dir = path;
    }
    refresh_album();
}

void MainFrame::rebuild_tree() {
    tree->DeleteAllItems();
    // Clearing this makes select_directory treat the next selection as new.
    selected_item = wxTreeItemId();
    // Later relative file operations assume the album folder is the working directory. If it
    // cannot be entered, the program closes.
    if (!wxSetWorkingDirectory(album->image_dir)) {
        wxMessageBox(wxString::Format(_("Error opening \"%s\". Check access permissions."),
                                      album->image_dir),
                     "", wxOK | wxICON_EXCLAMATION | wxCENTRE, this);
        Close(true);
        return;
    }
    root_item = tree->AddRoot(album->image_dir, ICON_FOLDER_CLOSED);

    wxArrayString names;
    {
        // Unreadable subfolders are skipped without toolkit messages.
        wxLogNull no_toolkit_messages;
        wxDir folder(album->image_dir);
        wxString name;
        for (bool more = folder.IsOpened() && folder.GetFirst(&name, wxString(), wxDIR_DIRS);
             more; more = folder.GetNext(&name)) {
            names.Add(name);
        }
    }
    // Newest dated folder first.
    names.Sort(true);
    for (const wxString& name : names) {
        tree->AppendItem(root_item, name, ICON_FOLDER_CLOSED, ICON_FOLDER_OPEN);
    }
    tree->Expand(root_item);
}

// The selected label is read before the tree is rebuilt, and the child with the same name is
// selected again. If no child matches, the list is cleared.
void MainFrame::refresh_album() {
    const wxTreeItemId selection = tree->GetSelection();
    const wxString selected_label = selection.IsOk() ? tree->GetItemText(selection) : wxString();
    // While a download runs, the tree is left alone so the download's folder item and selection
    // stay.
    if (download_thread != nullptr && download_thread->IsRunning()) {
        return;
    }
    rebuild_tree();
    if (!root_item.IsOk() || selected_label.empty()) {
        list->clear();
        return;
    }
    wxTreeItemIdValue cookie;
    for (wxTreeItemId child = tree->GetFirstChild(root_item, cookie); child.IsOk();
         child = tree->GetNextChild(root_item, cookie)) {
        if (tree->GetItemText(child) == selected_label) {
            selected_item = child;
            tree->SelectItem(child);
            {
                wxMutexLocker lock(album->lock);
                album->current_dir = selected_label;
            }
            request_reload(wxString());
            return;
        }
    }
    list->clear();
}

void MainFrame::request_reload(const wxString& path) {
    // A worker that has finished is joined and freed, and a new one is started when none is left.
    // If Run fails, the request is still recorded for the next call.
    wxMutexLocker update_lock(album_update_lock());
    if (scan_thread != nullptr && !scan_thread->IsRunning()) {
        scan_thread->Wait();
        delete scan_thread;
        scan_thread = nullptr;
    }
    if (scan_thread == nullptr) {
        album->viewer = viewer;
        album->reload = false;
        scan_thread = new AlbumScanThread(album, list);
        if (scan_thread->Run() != wxTHREAD_NO_ERROR) {
            delete scan_thread;
            scan_thread = nullptr;
        }
    }
    wxMutexLocker lock(album->lock);
    // An empty path drops any queued files in favour of a full reload. Otherwise the path is
    // queued, so "a.jpg" then "b.jpg" leaves both pending.
    if (path.empty()) {
        album->pending.Clear();
        album->reload = true;
    } else {
        album->pending.Add(path);
    }
}

void MainFrame::add_downloaded_file(const wxString& path) {
    request_reload(path);
}

void MainFrame::stop_scan_thread() {
    end_joinable_thread(scan_thread);
}

void MainFrame::select_directory() {
    const wxTreeItemId selection = tree->GetSelection();
    // Selecting the same folder again does not start a new scan.
    if (!selection.IsOk() || selection == selected_item) {
        return;
    }
    // The root is not a picture folder. Picking it only refreshes the list of folders.
    if (selection == root_item) {
        rebuild_tree();
        return;
    }
    selected_item = selection;
    {
        wxMutexLocker lock(album->lock);
        album->current_dir = tree->GetItemText(selection);
    }
    request_reload(wxString());
}

void MainFrame::on_tree_selection_changing(wxTreeEvent& event) {
    // Changes are blocked while a download runs, and download_pending tells the user why.
    if (event.GetItem() == root_item || download_pending()) {
        event.Veto();
    }
}

void MainFrame::on_tree_selection_changed(wxTreeEvent& /*event*/) {
    select_directory();
}

void MainFrame::on_tree_item_collapsing(wxTreeEvent& event) {
    // Keeping the root expanded keeps every folder in view.
    if (event.GetItem() == root_item) {
        event.Veto();
    }
}

void MainFrame::on_tree_key_down(wxTreeEvent& event) {
    if (event.GetKeyCode() == kDeleteKey) {
        delete_directory();
    } else {
        event.Skip();
    }
}

void MainFrame::on_tree_begin_label_edit(wxTreeEvent& event) {
    if (event.GetItem() == root_item) {
        event.Veto();
    }
}

void MainFrame::on_tree_end_label_edit(wxTreeEvent& event) {
    rename_directory(event);
}

void MainFrame::on_list_item_selected(wxListEvent& event) {
    SetStatusText(list->path_at(event.GetIndex()), 0);
    // With several pictures selected, the viewer stays on what it already shows.
    if (list->GetSelectedItemCount() == 1) {
        viewer->load(event.GetIndex());
    }
}

void MainFrame::on_list_item_deselected(wxListEvent& /*event*/) {}

// Activating a picture opens the viewer on it and checks "Slideshow".
void MainFrame::on_list_item_activated(wxListEvent& event) {
    set_slideshow_checked(true);
    viewer->show(true);
    viewer->Raise();
    viewer->load(event.GetIndex());
}

void MainFrame::on_list_key_down(wxListEvent& event) {
    if (event.GetKeyCode() == kDeleteKey) {
        delete_pictures();
    } else {
        event.Skip();
    }
}

void MainFrame::on_list_begin_label_edit(wxListEvent& /*event*/) {}

void MainFrame::on_list_end_label_edit(wxListEvent& event) {
    rename_picture(event);
}

void MainFrame::on_list_begin_drag(wxListEvent& /*event*/) {
    wxFileDataObject files;
    // Every selected picture's full path is added to the drag.
    for (long item = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); item != -1;
         item = list->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        files.AddFile(list->path_at(item));
    }
    wxDropSource source(files, list);
    // Any result other than a copy, including a cancel, re-reads the album.
    if (source.DoDragDrop(wxDrag_AllowMove) != wxDragCopy) {
        refresh_album();  // pictures may have been moved away
    }
}
