// The album's file operations: view, save a copy, delete, rename, rotate.
#include "app/album_model.h"
#include "app/image_list_ctrl.h"
#include "app/main_frame.h"
#include "app/viewer_frame.h"
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"

#include <wx/log.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/image.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/wfstream.h>

#include <vector>

namespace {

// Message box styles used below: kError for selection mistakes, kWarning for failed file
// operations, and kNotice, with no icon, for some rename and rotate messages.
constexpr long kWarning = wxOK | wxICON_EXCLAMATION | wxCENTRE;
constexpr long kError = wxOK | wxICON_ERROR | wxCENTRE;
constexpr long kNotice = wxOK | wxCENTRE;

// Returns the indices of all selected rows in ascending order. Each search starts after the
// previous hit, the first starts from -1, and the loop stops when -1 comes back. The result is
// empty when nothing is selected.
std::vector<long> selected_items(const wxListCtrl* list) {
    std::vector<long> items;
    for (long item = list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); item != -1;
         item = list->GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        items.push_back(item);
    }
    return items;
}

// The text after the last ".", empty when there is none.
wxString extension_of(const wxString& path) {
    // The search runs from the end, so "a.b.JPG" gives "JPG".
    const int dot = path.Find('.', true);
    return dot == wxNOT_FOUND ? wxString() : path.Mid(dot + 1);
}

} // namespace

// Shows an error box with an empty caption, centred on this frame.
void MainFrame::show_selection_error(const wxString& text) {
    wxMessageBox(text, "", kError, this);
}

// Gives the index of the one selected row. With no row or several rows selected it shows an error
// and returns -1, and callers treat any negative value as "do nothing".
long MainFrame::single_selected_picture() {
    const int count = list->GetSelectedItemCount();
    if (count == 0) {
        show_selection_error(_("Error: No image(s) selected"));
        return -1;
    }
    if (count > 1) {
        show_selection_error(_("Error: Multiple images selected. Select only a single image"));
        return -1;
    }
    // Exactly one row is selected here, so the first selected row is that row.
    return list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void MainFrame::view_selected() {
    const long index = single_selected_picture();
    if (index < 0) {
        return;
    }
    // Checks the Slideshow menu item before showing the viewer, so the menu matches the visible
    // window.
    set_slideshow_checked(true);
    viewer->show(true);
    viewer->Raise();
    viewer->load(index);
}

void MainFrame::save_selected_as() {
    const long index = single_selected_picture();
    if (index >= 0) {
        save_as(index);
    }
}

void MainFrame::save_as(long index) {
    const wxString source = list->path_at(index);
    // The source is opened before the dialog, so an unreadable file is reported without asking for
    // a target.
    wxFileInputStream source_stream(source);
    if (!source_stream.IsOk()) {
        wxMessageBox(wxString::Format(_("Error opening image \"%s\""), source), "", kWarning, this);
        return;
    }
    // The proposed name is the label up to its last dot: "IMG0001.JPG" proposes "IMG0001", and a
    // label with no dot proposes an empty name.
    const wxString label = ImageListCtrl::item_label(source);
    const int dot = label.Find('.', true);
    const wxString proposed = dot == wxNOT_FOUND ? wxString() : label.Left(dot);
    wxFileDialog chooser(this, _("Save As..."), wxString(), proposed,
                         // GTK's chooser refuses a filter ending in "|".
                         wxString::Format("%s (*.jpg)|*.jpg", _("JPG file")),
                         wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (chooser.ShowModal() != wxID_OK) {
        return;
    }
    const wxString target = chooser.GetPath();
    wxImage picture;
    {
        wxLogNull no_toolkit_messages;  // the messages below say what failed
        // Decodes the stream opened earlier as JPEG whatever the file's extension. A failed decode
        // returns before anything is written.
        if (!picture.LoadFile(source_stream, wxBITMAP_TYPE_JPEG)) {
            wxMessageBox(wxString::Format(_("Error opening image \"%s\""), source), "", kWarning,
                         this);
            return;
        }
        // Writes JPEG to the chosen path even if another extension was typed. An existing target
        // was already confirmed through wxFD_OVERWRITE_PROMPT.
        if (!picture.SaveFile(target, wxBITMAP_TYPE_JPEG)) {
            wxMessageBox(wxString::Format(_("Error saving image \"%s\""), target), "", kWarning,
                         this);
        }
    }
}

// Only starts an in-place label edit, on a picture or on a folder; no file or folder is renamed
// here. The tree root is never offered for editing.
void MainFrame::rename_command() {
    const int count = list->GetSelectedItemCount();
    // The picture selection wins unless the tree has focus. With no pictures selected, the command
    // falls through to the tree even when the list has focus.
    if (FindFocus() != tree && count > 0) {
        if (count > 1) {
            show_selection_error(_("Error: Multiple images selected. Select only a single image"));
            return;
        }
        list->EditLabel(list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED));
        return;
    }
    const wxTreeItemId selection = tree->GetSelection();
    if (selection.IsOk() && selection != root_item) {
        tree->EditLabel(selection);
    } else {
        show_selection_error(_("Error: No directory selected"));
    }
}

void MainFrame::rename_directory(wxTreeEvent& event) {
    // While download_finished is false and the download thread is running, the edit is vetoed, so
    // the tree keeps the old name.
    if (!download_finished && download_thread != nullptr && download_thread->IsRunning()) {
        show_selection_error(_("Pending downloading in progress. Please wait or cancel download."));
        event.Veto();
        return;
    }
    const wxString label = event.GetLabel();
    // A cancelled edit or an empty name leaves both the folder and its label unchanged.
    if (event.IsEditCancelled() || label.empty()) {
        event.Veto();
        return;
    }
    // With no image directory the paths start at the separator, as in "/2004-03-18"; otherwise
    // they read "<image_dir>/<name>".
    const wxString base = album->image_dir.empty() ? album->separator
                                                   : album->image_dir + album->separator;
    const wxString old_path = base + tree->GetItemText(event.GetItem());
    const wxString new_path = base + label;
    // An unchanged name returns without a veto or a reload.
    if (new_path == old_path) {
        return;
    }
    // A name with a separator would move the folder elsewhere.
    if (label.find_first_of(wxFileName::GetPathSeparators()) != wxString::npos || label == "." ||
        label == "..") {
        // "." and ".." would name the image directory itself or its parent, so they are refused
        // together with names containing separators.
        wxMessageBox(wxString::Format(_("Error renaming directory \"%s\" to \"%s\""), old_path,
                                      new_path),
                     "", kWarning, this);
        event.Veto();
        return;
    }
    // An existing folder of that name is refused before any rename is tried.
    if (wxDirExists(new_path)) {
        wxMessageBox(wxString::Format(_("Error: Directory \"%s\" already exists"), new_path), "",
                     kWarning, this);
        event.Veto();
        return;
    }
    wxSetWorkingDirectory(album->image_dir);
    bool renamed = false;
    {
        wxLogNull no_toolkit_messages;
        // The rename is tried only when no file has the new name, and the false argument tells
        // wxRenameFile not to overwrite.
        renamed = !wxFileExists(new_path) && wxRenameFile(old_path, new_path, false);
    }
    // On success the new name becomes current_dir while the album's mutex is held.
    if (renamed) {
        wxMutexLocker lock(album->lock);
        album->current_dir = label;
    } else {
        wxMessageBox(wxString::Format(_("Error renaming directory \"%s\" to \"%s\""), old_path,
                                      new_path),
                     "", kWarning, this);
        event.Veto();
    }
    // Reached after both a successful and a failed rename, but not after the earlier returns.
    request_reload(wxString());
}

void MainFrame::rename_picture(wxListEvent& event) {
    if (event.IsEditCancelled()) {
        return;
    }
    const long index = event.GetIndex();
    const wxString folder = album->selected_folder_path();
    const wxString old_path = folder + list->GetItemText(index);
    wxString label = event.GetLabel();
    wxString new_path = folder + label;
    // The scan thread is stopped before any check, even when the name later turns out to be
    // unchanged.
    stop_scan_thread();

    // The type of a picture stays: a changed extension gets the old one appended.
    const wxString old_extension = extension_of(old_path);
    // Comparison ignores case. Example: old "IMG1.JPG" typed as "holiday" gives extensions "" and
    // "JPG", which differ, so the label becomes "holiday.JPG". Typing "a.jpg" keeps the label as
    // typed. The veto stops the control showing the typed text, and the row is set through
    // rename_at later.
    if (extension_of(new_path).CmpNoCase(old_extension) != 0) {
        label += "." + old_extension;
        new_path += "." + old_extension;
        event.Veto();
    }
    // This comparison is case-sensitive, so changing "a.JPG" to "a.jpg" still goes on to a rename.
    if (new_path == old_path) {
        return;
    }
    // A label containing a separator never reaches wxRenameFile. It skips the existence check and
    // ends at the rename error below.
    const bool unsafe_name =
        label.find_first_of(wxFileName::GetPathSeparators()) != wxString::npos;
    // The name is refused when a file or a folder already has the new path.
    if (!unsafe_name && (wxFileExists(new_path) || wxDirExists(new_path))) {
        wxMessageBox(wxString::Format(_("Error: Image \"%s\" already exists"), new_path),
                     _("Message"), kNotice, nullptr);
        event.Veto();
        return;
    }
    bool renamed = false;
    if (!unsafe_name) {
        wxLogNull no_toolkit_messages;
        renamed = wxRenameFile(old_path, new_path, false);
    }
    if (renamed) {
        // The row takes the label including any appended extension.
        list->rename_at(index, label);
    } else {
        wxMessageBox(wxString::Format(_("Error renaming image \"%s\" to \"%s\""), old_path, new_path),
                     _("Message"), kNotice, nullptr);
        event.Veto();
    }
}

// Chooses by focus: with the tree focused the selected folder is deleted, otherwise the selected
// pictures are.
void MainFrame::delete_command() {
    if (FindFocus() == tree) {
        delete_directory();
    } else if (list->GetSelectedItemCount() == 0) {
        show_selection_error(_("Error: No image(s) selected"));
    } else {
        delete_pictures();
    }
}

// Makes the image directory the working directory. If that fails, it shows a message with the
// caller's icon, force-closes the frame and returns false, so the caller must stop.
bool MainFrame::enter_image_directory(long icon) {
    if (wxSetWorkingDirectory(album->image_dir)) {
        return true;
    }
    wxMessageBox(wxString::Format(_("Error opening \"%s\". Check access permissions."),
                                  album->image_dir),
                 "", wxOK | icon | wxCENTRE, this);
    Close(true);
    return false;
}

// wxRmdir removes only an empty folder, so a folder that still holds files fails and produces the
// message below.
void MainFrame::delete_directory() {
    const wxTreeItemId selection = tree->GetSelection();
    if (!selection.IsOk() || selection == root_item) {
        show_selection_error(_("Error: No directory selected"));
        return;
    }
    if (!enter_image_directory(wxICON_EXCLAMATION)) {
        return;
    }
    const wxString name = tree->GetItemText(selection);
    const int answer =
        wxMessageBox(wxString::Format(_("Are you sure you want to delete \"%s\""), name),
                     _("Delete selected directory?"), wxYES_NO | wxICON_QUESTION | wxCENTRE, this);
    if (answer != wxYES) {
        return;
    }
    bool removed = false;
    {
        wxLogNull no_toolkit_messages;
        removed = wxRmdir(album->image_dir + album->separator + name);
    }
    if (removed) {
        // selected_item is cleared before Delete, so it never keeps the id of a removed tree item.
        if (selection == selected_item) {
            selected_item = wxTreeItemId();
        }
        tree->Delete(selection);
    } else {
        wxMessageBox(
            wxString::Format(_("Error deleting directory \"%s\". Directory may not be empty."), name),
            "", kWarning, this);
    }
}

void MainFrame::delete_pictures() {
    const std::vector<long> items = selected_items(list);
    if (items.empty()) {
        show_selection_error(_("Error: No image(s) selected"));
        return;
    }
    const int answer = wxMessageBox(
        wxString::Format(_("Are you sure you want to delete selected %d image(s)?"),
                         static_cast<int>(items.size())),
        _("Delete selected image(s)?"), wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION | wxCENTRE, this);
    if (answer == wxYES) {
        // Paths are collected before any file is deleted, while every index in items still names
        // the row it was taken from.
        wxArrayString paths;
        for (long item : items) {
            paths.Add(list->path_at(item));
        }
        for (long item : items) {
            list->SetItemState(item, 0, wxLIST_STATE_SELECTED);
        }
        // Each file is handled on its own: a failed removal is reported and the loop goes on with
        // the next path.
        for (const wxString& path : paths) {
            bool removed = false;
            {
                wxLogNull no_toolkit_messages;
                removed = wxRemoveFile(path);
            }
            if (removed) {
                list->remove_path(path);
            } else {
                wxMessageBox(wxString::Format(_("Error deleting \"%s\""), path), "", kWarning, this);
            }
        }
        list->Arrange();
    }
    // Once the last picture is gone, the current folder is removed if it is empty, and the tree is
    // rebuilt either way.
    if (list->GetItemCount() == 0) {
        if (!enter_image_directory(wxICON_EXCLAMATION)) {
            return;
        }
        {
            wxLogNull no_toolkit_messages;  // a folder that still holds files stays
            wxRmdir(album->image_dir + album->separator + album->current_dir);
        }
        rebuild_tree();
    }
}

void MainFrame::rotate(RotateDirection direction, long index) {
    if (index < 0) {
        // Each selected row is rotated in turn. With nothing selected, nothing happens and no
        // message appears.
        for (long item : selected_items(list)) {
            rotate(direction, item);
        }
        return;
    }
    const wxString path = list->path_at(index);
    // The error state is reset before the call, and last_error() is read only when the call
    // returns 0.
    last_error_reset();
    // Counter-clockwise is passed as 270 degrees, and a return of 0 counts as failure.
    if (rotate_jpeg_file(path.fn_str(), direction == RotateDirection::clockwise ? 90 : 270) == 0) {
        wxMessageBox(wxString::Format(_("Could not rotate \"%s\": %s. The picture is unchanged."),
                                      path, wxString::FromUTF8(last_error().message)),
                     "", kWarning, this);
        return;
    }
    wxImage picture;
    bool loaded = false;
    {
        wxLogNull no_toolkit_messages;
        // The rotated file is decoded once to check it still reads before the thumbnail and the
        // viewer are refreshed.
        loaded = picture.LoadFile(path, wxBITMAP_TYPE_ANY);
    }
    if (loaded) {
        list->refresh_path(path);
        viewer->load(index);
    } else {
        wxMessageBox(wxString::Format(_("Error opening image \"%s\""), path), _("Message"),
                     kNotice, nullptr);
    }
}
