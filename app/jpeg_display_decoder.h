// Decodes JPEG pictures for the screen with libjpeg-turbo's scaled
// decoding: a picture shown smaller than it is is decoded at 1/2, 1/4 or
// 1/8 of its size, which skips most of the work. The one place the viewer
// reads JPEG data, so every bound on outside pictures applies here.
#ifndef APP_JPEG_DISPLAY_DECODER_H
#define APP_JPEG_DISPLAY_DECODER_H

#include <wx/image.h>

#include <cstdio>
#include <functional>

struct JpegDisplayPicture {
    wxImage image;      // RGB; invalid when the picture could not be read
    wxSize file_size;   // the picture's size as the file states it
    int reduction = 1;  // the image is 1/reduction of the file's size
    const char* error = nullptr;  // why there is no image (English, for the catalog)
};

// The largest reduction among 1, 2, 4 and 8 that still leaves at least
// `shown` pixels each way (libjpeg rounds the reduced size up).
int jpeg_reduction(const wxSize& file_size, const wxSize& shown);

// Why a picture file could not be read: damaged, or no picture at all
// (English, for the catalog).
extern const char kPictureUnreadable[];

// True when the file starts like a JPEG picture; reads a few bytes.
bool looks_like_jpeg(std::FILE* file);

// Decodes the JPEG picture in `file` (read from its current position).
// `shown_size` gets the file's picture size and answers the size the
// picture will be shown at; the decoder reduces as far as that allows.
// Safe to call from any thread.
JpegDisplayPicture decode_jpeg_for_display(std::FILE* file,
                                           const std::function<wxSize(wxSize)>& shown_size);

#endif
