// Thumbnails of the image list: at most 128 x 128, centred on black.
#ifndef APP_THUMBNAIL_H
#define APP_THUMBNAIL_H

#include <wx/image.h>

constexpr int kThumbnailSize = 128;

// The size a w x h picture is scaled to: unchanged when it fits, otherwise
// its longer side becomes 128 (integer division truncating).
wxSize thumbnail_picture_size(int width, int height);

// The 128 x 128 RGB thumbnail of `picture`.
wxImage make_thumbnail(const wxImage& picture);

#endif
