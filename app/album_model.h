// AlbumModel: the album's shared state (picture directory, selected folder,
// the paths a download hands in, the reload request) for the main frame,
// the image list, the viewer, the scan thread and the download.
#ifndef APP_ALBUM_MODEL_H
#define APP_ALBUM_MODEL_H

#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>

class ImageListCtrl;
class ViewerFrame;

class AlbumModel {
  public:
    explicit AlbumModel(ImageListCtrl* list_ctrl);

    // The selected folder's full path, ending with the separator.
    wxString selected_folder_path() const;

    ImageListCtrl* list;
    ViewerFrame* viewer = nullptr;
    // Written by the GUI thread under `lock`, so that the scan thread may
    // read them under it.
    wxString image_dir;
    wxString current_dir;  // one path component
    wxArrayString pending;
    wxString separator;
    // Written under `lock`; the scan thread also reads it between files,
    // where a stale value only costs one more file.
    std::atomic<bool> reload{false};
    wxMutex lock;  // guards pending and reload
};

// Serialises starting the scan thread with changing pending/reload. Taken
// before the album's own lock when both are needed.
wxMutex& album_update_lock();

#endif
