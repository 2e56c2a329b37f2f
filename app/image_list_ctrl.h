// ImageListCtrl: the pictures of the selected folder, as 128 x 128
// thumbnails with their names (icon view) or as a list of names.
//
// wxGTK's list control draws icon view only for controls that hold their
// items, so the control holds one item per path (label and image index,
// nothing more) and makes the thumbnails itself: on idle time, for the
// visible items, through the same lookup a virtual control's image callback
// would make. Thumbnails are cached by path; past 256 the cache is
// flushed whole.
#ifndef APP_IMAGE_LIST_CTRL_H
#define APP_IMAGE_LIST_CTRL_H

#include <wx/arrstr.h>
#include <wx/event.h>
#include <wx/image.h>
#include <wx/imaglist.h>
#include <wx/listctrl.h>

#include <unordered_map>
#include <unordered_set>
#include <vector>

// Requests of the scan thread to the list, carried out on the GUI thread in
// the order they were posted (the event's int says which one).
wxDECLARE_EVENT(EVT_ALBUM_SCAN, wxThreadEvent);
enum AlbumScanRequest {
    SCAN_CLEAR_LIST,
    SCAN_ADD_PATHS,         // payload: wxArrayString
    SCAN_FOLDER_NOT_FOUND,  // string: the folder's path
};

constexpr int kThumbnailCacheLimit = 256;

class ImageListCtrl : public wxListCtrl {
  public:
    ImageListCtrl(wxWindow* parent, wxWindowID id);

    void clear();
    // Appends `new_paths` and empties it.
    void add_paths(wxArrayString& new_paths);
    void remove_path(const wxString& path);
    // Empty for an index past the end.
    wxString path_at(long index) const;
    long path_count() const;
    void rename_at(long index, const wxString& name);
    // Drops the cached thumbnail of `path` so that it is made anew.
    void refresh_path(const wxString& path);
    // The file name with its extension.
    static wxString item_label(const wxString& path);

    void show_icon_view();
    void show_list_view();
    bool in_icon_view() const;

    // The image index of `item`: the document icon in list view; in icon view
    // its cached thumbnail, made now when missing, or the grey placeholder
    // (0) when the file is no picture.
    int item_image(long item);
    // Gives every visible item its thumbnail now (the idle handler makes
    // them in short turns); returns how many were made.
    int make_visible_thumbnails();
    // Thumbnails in the cache, the placeholder not counted.
    int cached_thumbnail_count() const;

  private:
    void reset_image_lists();
    void lay_out_items();
    // Visible items in display order.
    std::vector<long> visible_items();
    void lay_out_pending_changes();
    // Makes the thumbnails of visible items still showing the placeholder,
    // for about `budget_ms` (all when negative); returns how many.
    int make_missing_thumbnails(long budget_ms);
    void set_shown_image(long item, int image);
    void on_idle(wxIdleEvent& event);
    void on_scan_request(wxThreadEvent& event);

    wxArrayString paths_;
    wxImageList large_images_;
    wxImageList icon_images_;
    wxImage placeholder_image_;
    std::unordered_map<wxString, int> thumb_cache_;
    // Items showing a cached thumbnail, with its index.
    std::unordered_map<long, int> shown_thumbnails_;
    // Files that are no picture: they keep the placeholder until the folder
    // is listed again, the view changes or the path is refreshed.
    std::unordered_set<wxString> unreadable_;
    int cache_flushes_ = 0;

    wxDECLARE_EVENT_TABLE();
};

#endif
