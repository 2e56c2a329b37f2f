/*
 * Makes the square thumbnails of the image list. thumbnail_picture_size works out the size that
 * keeps the picture's aspect ratio within kThumbnailSize, never enlarging it. make_thumbnail
 * scales the picture to that size, then copies it row by row into the middle of a black square RGB
 * image.
 */
#include "app/thumbnail.h"

#include <algorithm>
#include <cstring>

wxSize thumbnail_picture_size(int width, int height) {
    if (width <= kThumbnailSize && height <= kThumbnailSize) {
        return wxSize(width, height);
    }
    if (height > width) {
        // Example: 300 x 400 gives 300 * 128 / 400 = 96, so the result is 96 x 128.
        return wxSize(width * kThumbnailSize / height, kThumbnailSize);
    }
    return wxSize(kThumbnailSize, height * kThumbnailSize / width);
}

wxImage make_thumbnail(const wxImage& picture) {
    const wxSize size = thumbnail_picture_size(picture.GetWidth(), picture.GetHeight());
    // Pictures scaled down to nothing (a 1 x 300 strip) keep one pixel.
    const int width = std::max(size.x, 1);
    const int height = std::max(size.y, 1);
    // Scale is skipped when no scaling is needed, such as for a 100 x 80 picture.
    const wxImage scaled = size == picture.GetSize() ? picture : picture.Scale(width, height);

    wxImage thumbnail(kThumbnailSize, kThumbnailSize, true);  // black
    // Example: a width of 96 gives left = 64 - 48 = 16, so columns 16 to 111 are filled.
    const int top = kThumbnailSize / 2 - height / 2;
    const int left = kThumbnailSize / 2 - width / 2;
    const unsigned char* source = scaled.GetData();
    unsigned char* target = thumbnail.GetData();
    // Each row is width * 3 bytes; both images are plain RGB with no row padding.
    for (int row = 0; row < height; ++row) {
        std::memcpy(target + ((top + row) * kThumbnailSize + left) * 3,
                    source + static_cast<size_t>(row) * width * 3, static_cast<size_t>(width) * 3);
    }
    return thumbnail;
}
