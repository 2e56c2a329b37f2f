// A picture file read for the viewer: decoded no larger than needed and
// scaled to the size it is shown at.
#ifndef APP_DISPLAY_PICTURE_H
#define APP_DISPLAY_PICTURE_H

#include <wx/image.h>
#include <wx/string.h>

struct DisplayPicture {
    wxImage image;         // at the size it is shown at; invalid on failure
    wxSize file_size;      // the file's picture size; 0 x 0 when unreadable
    const char* error = nullptr;  // why there is no picture (English, for the catalog)
};

// Reads the picture at `path` for a picture area of `area` pixels: with
// `fit`, scaled down to fit it (never enlarged), otherwise at full size.
// JPEG pictures go through the scaled JPEG decoder, other formats through
// the toolkit's image handlers. Safe to call from a worker thread.
DisplayPicture read_display_picture(const wxString& path, const wxSize& area, bool fit);

#endif
