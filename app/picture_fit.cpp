/*
 * Computes the size the viewer draws a picture at and the viewer's first client size. Both are
 * pure functions of the sizes passed in.
 */
#include "app/picture_fit.h"

#include <algorithm>

namespace {

// The cast truncates toward zero.
int truncated(double value) {
    return static_cast<int>(value);
}

} // namespace

wxSize fitted_size(const wxSize& picture, const wxSize& area) {
    const int width = picture.x;
    const int height = picture.y;
    const int area_width = area.x;
    const int area_height = area.y;
    // Sizes with a non-positive side are returned unchanged, which also keeps the divisions below
    // away from zero.
    if ((width <= area_width && height <= area_height) || width <= 0 || height <= 0) {
        return picture;
    }
    // The height when the width is the area's, and the width when the height is.
    const int fitted_height = truncated(static_cast<double>(height) * area_width / width);
    const int fitted_width = truncated(static_cast<double>(width) * area_height / height);
    wxSize size;
    // Example: an 800x600 picture in a 400x400 area gives fitted_height 300 and fitted_width 533.
    // 533 exceeds 400, so the result is 400x300.
    if (fitted_height > area_height) {
        size = wxSize(fitted_width, area_height);
    } else if (fitted_width > area_width) {
        size = wxSize(area_width, fitted_height);
    } else if (static_cast<double>(fitted_width) * area_height <
               static_cast<double>(fitted_height) * area_width) {
        size = wxSize(area_width, fitted_height);
    } else {
        size = wxSize(fitted_width, area_height);
    }
    // A picture area squeezed to nothing still shows a pixel.
    return wxSize(std::clamp(size.x, 1, width), std::clamp(size.y, 1, height));
}

wxSize initial_viewer_client_size(const wxSize& display, const wxSize& overhead) {
    if (display.x < 1024 || display.y < 768) {
        return display - wxSize(200, 200);
    }
    return wxSize(kInitialPictureWidth, kInitialPictureHeight) + overhead;
}
