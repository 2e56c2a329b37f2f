// Decodes the picture the viewer is likely to show next on a worker
// thread, so that stepping to it only has to turn it into a bitmap.
#ifndef APP_PICTURE_PREFETCH_H
#define APP_PICTURE_PREFETCH_H

#include "app/display_picture.h"

#include <cstdint>
#include <future>
#include <optional>

struct PictureRequest {
    wxString path;
    wxSize area;
    bool fit = false;

    bool operator==(const PictureRequest& other) const {
        return path == other.path && area == other.area && fit == other.fit;
    }
};

class PicturePrefetch {
  public:
    PicturePrefetch() = default;
    PicturePrefetch(const PicturePrefetch&) = delete;
    PicturePrefetch& operator=(const PicturePrefetch&) = delete;
    ~PicturePrefetch();

    // Starts reading `request` ahead, dropping any earlier one.
    void start(const PictureRequest& request);
    // The picture read ahead for `request` (waiting for it if need be), when
    // there is one and the file has not changed since; the prefetch is then
    // used up. Otherwise nothing, and the earlier one is dropped.
    std::optional<DisplayPicture> take(const PictureRequest& request);
    // Drops what was read ahead (waits for a read in progress).
    void drop();

  private:
    PictureRequest request_;
    // The file's size and modification time when the read began.
    std::optional<std::pair<uintmax_t, long long>> stamp_;
    std::future<DisplayPicture> result_;
};

#endif
