#include "app/image_list_ctrl.h"

#include "app/icons.h"
#include "app/thumbnail.h"

#include <wx/log.h>
#include <wx/filename.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/stopwatch.h>

#include <algorithm>
#include <utility>

wxDEFINE_EVENT(EVT_ALBUM_SCAN, wxThreadEvent);

wxBEGIN_EVENT_TABLE(ImageListCtrl, wxListCtrl)
    EVT_IDLE(ImageListCtrl::on_idle)
wxEND_EVENT_TABLE()

namespace {

// Guards the paths and the thumbnail cache (there is only one list).
wxMutex& list_lock() {
    static wxMutex lock;
    return lock;
}

constexpr unsigned char kPlaceholderGrey = 192;
// Thumbnails are made on idle time in turns of about this long, so that the
// window keeps answering while a folder of large pictures fills in.
constexpr long kThumbnailIdleBudgetMs = 40;

} // namespace

ImageListCtrl::ImageListCtrl(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_ICON | wxLC_EDIT_LABELS),
      large_images_(kThumbnailSize, kThumbnailSize, false, 1),
      icon_images_(16, 16, true, 1),
      placeholder_image_(kThumbnailSize, kThumbnailSize, false) {
    std::fill_n(placeholder_image_.GetData(), kThumbnailSize * kThumbnailSize * 3, kPlaceholderGrey);
    reset_image_lists();
    SetImageList(&large_images_, wxIMAGE_LIST_NORMAL);
    SetImageList(&icon_images_, wxIMAGE_LIST_SMALL);
    Bind(EVT_ALBUM_SCAN, &ImageListCtrl::on_scan_request, this);
}

void ImageListCtrl::reset_image_lists() {
    large_images_.RemoveAll();
    icon_images_.RemoveAll();
    large_images_.Add(wxBitmap(placeholder_image_));
    icon_images_.Add(app_icon(ICON_DOCUMENT));
    thumb_cache_.clear();
}

void ImageListCtrl::clear() {
    wxMutexLocker lock(list_lock());
    DeleteAllItems();
    paths_.Clear();
    reset_image_lists();
    shown_thumbnails_.clear();
    unreadable_.clear();
}

void ImageListCtrl::add_paths(wxArrayString& new_paths) {
    {
        wxMutexLocker lock(list_lock());
        const bool was_empty = paths_.IsEmpty();
        for (const wxString& path : new_paths) {
            paths_.Add(path);
            InsertItem(static_cast<long>(paths_.GetCount()) - 1, item_label(path), 0);
            if (was_empty && paths_.GetCount() == 1) {
                EnsureVisible(0);
            }
        }
    }
    new_paths.Clear();
}

void ImageListCtrl::remove_path(const wxString& path) {
    wxMutexLocker lock(list_lock());
    const int index = paths_.Index(path, true);
    if (index == wxNOT_FOUND) {
        return;
    }
    paths_.RemoveAt(index);
    DeleteItem(index);
    // Items after the removed one move up by one.
    std::unordered_map<long, int> shown;
    for (const auto& [item, image] : shown_thumbnails_) {
        if (item != index) {
            shown[item > index ? item - 1 : item] = image;
        }
    }
    shown_thumbnails_.swap(shown);
}

wxString ImageListCtrl::path_at(long index) const {
    return index >= 0 && index < static_cast<long>(paths_.GetCount()) ? paths_[index] : wxString();
}

long ImageListCtrl::path_count() const {
    return static_cast<long>(paths_.GetCount());
}

void ImageListCtrl::rename_at(long index, const wxString& name) {
    wxMutexLocker lock(list_lock());
    if (index < 0 || index >= static_cast<long>(paths_.GetCount())) {
        return;
    }
    wxFileName renamed(paths_[index]);
    renamed.SetFullName(name);
    paths_[index] = renamed.GetFullPath();
    SetItemText(index, item_label(paths_[index]));
}

void ImageListCtrl::refresh_path(const wxString& path) {
    wxMutexLocker lock(list_lock());
    thumb_cache_.erase(path);
    unreadable_.erase(path);
    const int index = paths_.Index(path, true);
    if (index != wxNOT_FOUND) {
        // Back to the placeholder: the idle pass makes the new thumbnail.
        shown_thumbnails_.erase(index);
        SetItemImage(index, 0);
    }
}

wxString ImageListCtrl::item_label(const wxString& path) {
    wxString name;
    wxString extension;
    wxFileName::SplitPath(path, nullptr, &name, &extension);
    return name + "." + extension;
}

void ImageListCtrl::show_icon_view() {
    unreadable_.clear();
    SetSingleStyle(wxLC_ICON);
    lay_out_items();
}

void ImageListCtrl::show_list_view() {
    // A list view draws the image index from the 16-pixel list, which holds
    // only the document icon.
    for (const auto& [item, image] : shown_thumbnails_) {
        SetItemImage(item, 0);
    }
    shown_thumbnails_.clear();
    SetSingleStyle(wxLC_LIST);
    lay_out_items();
}

void ImageListCtrl::lay_out_items() {
    // The control places its items anew only once its image lists change.
    SetImageList(&large_images_, wxIMAGE_LIST_NORMAL);
    SetImageList(&icon_images_, wxIMAGE_LIST_SMALL);
    Refresh();
}

bool ImageListCtrl::in_icon_view() const {
    return HasFlag(wxLC_ICON);
}

int ImageListCtrl::item_image(long item) {
    if (!in_icon_view()) {
        return 0;
    }
    wxMutexLocker lock(list_lock());
    const wxString path = path_at(item);
    const auto cached = thumb_cache_.find(path);
    if (cached != thumb_cache_.end()) {
        return cached->second;
    }
    wxImage picture;
    {
        wxLogNull no_load_messages;  // a damaged file just keeps the placeholder
        if (path.empty() || !picture.LoadFile(path, wxBITMAP_TYPE_ANY) || !picture.IsOk()) {
            unreadable_.insert(path);
            return 0;
        }
    }
    if (large_images_.GetImageCount() > kThumbnailCacheLimit) {
        ++cache_flushes_;
        reset_image_lists();
        for (const auto& [shown_item, image] : shown_thumbnails_) {
            SetItemImage(shown_item, 0);
        }
        shown_thumbnails_.clear();
    }
    const int index = large_images_.Add(wxBitmap(make_thumbnail(picture)));
    thumb_cache_[path] = index;
    return index;
}

void ImageListCtrl::set_shown_image(long item, int image) {
    SetItemImage(item, image);
    if (image > 0) {
        shown_thumbnails_[item] = image;
    }
}

void ImageListCtrl::lay_out_pending_changes() {
    // Until the control has laid out its changed items, every item position
    // asked for repeats the whole layout; Update lays them out once.
    Update();
}

std::vector<long> ImageListCtrl::visible_items() {
    std::vector<long> items;
    const long count = GetItemCount();
    if (count == 0) {
        return items;
    }
    lay_out_pending_changes();
    const wxRect client(GetClientSize());
    // Icon view fills columns from the left: the first visible item is the
    // first whose right edge reaches the client area.
    long low = 0;
    long high = count;
    while (low < high) {
        const long middle = low + (high - low) / 2;
        wxRect rect;
        GetItemRect(middle, rect);
        if (rect.GetRight() < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    for (long item = low; item < count; ++item) {
        wxRect rect;
        GetItemRect(item, rect);
        if (rect.x >= client.width) {
            break;
        }
        if (rect.Intersects(client)) {
            items.push_back(item);
        }
    }
    return items;
}

int ImageListCtrl::make_missing_thumbnails(long budget_ms) {
    // The control lays all its items out again after an image changes: the
    // visible items are found once and their images set together.
    const wxStopWatch watch;
    std::vector<std::pair<long, int>> made;
    for (long item : visible_items()) {
        if (shown_thumbnails_.count(item) != 0 || unreadable_.count(path_at(item)) != 0) {
            continue;
        }
        const int flushes = cache_flushes_;
        const int image = item_image(item);
        if (cache_flushes_ != flushes) {
            made.clear();  // their images went with the flush
        }
        made.emplace_back(item, image);
        if (budget_ms >= 0 && watch.Time() >= budget_ms) {
            break;
        }
    }
    for (const auto& [item, image] : made) {
        set_shown_image(item, image);
    }
    return static_cast<int>(made.size());
}

int ImageListCtrl::make_visible_thumbnails() {
    return in_icon_view() ? make_missing_thumbnails(-1) : 0;
}

int ImageListCtrl::cached_thumbnail_count() const {
    return static_cast<int>(thumb_cache_.size());
}

void ImageListCtrl::on_idle(wxIdleEvent& event) {
    event.Skip();
    if (!in_icon_view() || !IsShownOnScreen()) {
        return;
    }
    if (make_missing_thumbnails(kThumbnailIdleBudgetMs) > 0) {
        event.RequestMore();
    }
}

void ImageListCtrl::on_scan_request(wxThreadEvent& event) {
    switch (event.GetInt()) {
    case SCAN_CLEAR_LIST:
        clear();
        break;
    case SCAN_ADD_PATHS: {
        wxArrayString found = event.GetPayload<wxArrayString>();
        add_paths(found);
        break;
    }
    case SCAN_FOLDER_NOT_FOUND:
        wxMessageBox(wxString::Format(_("Error: Directory \"%s\" not found"), event.GetString()),
                     _("Message"), wxOK | wxCENTRE, nullptr);
        break;
    }
}
