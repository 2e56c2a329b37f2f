// How large the viewer shows a picture, and how large the viewer starts.
#ifndef APP_PICTURE_FIT_H
#define APP_PICTURE_FIT_H

#include <wx/gdicmn.h>

// The size a `picture` is shown at in an `area` when fitting is on: the
// picture itself when it fits (width <= area width and height <= area
// height); otherwise scaled down keeping its proportions, the two candidate
// sizes computed in floating point and truncated. Never larger than the
// picture, never smaller than 1 x 1.
wxSize fitted_size(const wxSize& picture, const wxSize& area);

// The picture area the viewer opens with.
constexpr int kInitialPictureWidth = 640;
constexpr int kInitialPictureHeight = 480;

// The viewer's first client size on a `display`: the initial picture area
// plus `overhead` (what the layout takes around it), or the display less
// 200 pixels each way on displays under 1024 x 768.
wxSize initial_viewer_client_size(const wxSize& display, const wxSize& overhead);

#endif
