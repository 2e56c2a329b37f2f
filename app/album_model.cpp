/*
 * Joins the picture directory and folder into one path and provides one process-wide mutex for
 * album updates.
 */
#include "app/album_model.h"

#include <wx/filename.h>

AlbumModel::AlbumModel(ImageListCtrl* list_ctrl)
    : list(list_ctrl), separator(wxFileName::GetPathSeparator()) {}

wxString AlbumModel::selected_folder_path() const {
    // With image_dir "/pics" and current_dir "trip" this gives "/pics/trip/".
    return image_dir + separator + current_dir + separator;
}

wxMutex& album_update_lock() {
    static wxMutex update_lock;
    return update_lock;
}
