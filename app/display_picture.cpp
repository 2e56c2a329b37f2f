/*
 * Reads a picture file for display, returning the picture or an error text in a DisplayPicture
 * instead of throwing. The file is opened and sniffed: JPEG data goes to the scaled decoder with a
 * callback that turns the file's size into the shown size, anything else goes to the toolkit's
 * image loaders. In both paths the image is rescaled only when its size differs from the shown
 * size.
 */
#include "app/display_picture.h"

#include "app/jpeg_display_decoder.h"
#include "app/picture_fit.h"

#include <wx/log.h>

#include <cstdio>
#include <memory>

namespace {

// Lets the unique_ptr close the file on every return path.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

DisplayPicture read_other_format(const wxString& path, const wxSize& area, bool fit) {
    DisplayPicture picture;
    wxImage image;
    {
        // Silences toolkit log popups only while this load runs.
        wxLogNull no_toolkit_messages;  // the caller reports the failure
        image.LoadFile(path, wxBITMAP_TYPE_ANY);
    }
    if (!image.IsOk()) {
        picture.error = kPictureUnreadable;
        return picture;
    }
    picture.file_size = image.GetSize();
    const wxSize shown = fit ? fitted_size(picture.file_size, area) : picture.file_size;
    // Scale is skipped when the shown size already equals the file's size.
    picture.image = shown == picture.file_size ? image : image.Scale(shown.x, shown.y);
    return picture;
}

} // namespace

DisplayPicture read_display_picture(const wxString& path, const wxSize& area, bool fit) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.fn_str(), "rb"));
    if (!file) {
        DisplayPicture picture;
        picture.error = kPictureUnreadable;
        return picture;
    }
    if (!looks_like_jpeg(file.get())) {
        // Closes the file before the toolkit reopens the same path.
        file.reset();
        return read_other_format(path, area, fit);
    }
    // The decoder receives this so it can choose its output size once it has read the file's size;
    // the same rule is applied again below.
    const auto shown_size = [&area, fit](wxSize file_size) {
        return fit ? fitted_size(file_size, area) : file_size;
    };
    JpegDisplayPicture decoded = decode_jpeg_for_display(file.get(), shown_size);
    DisplayPicture picture;
    if (decoded.error != nullptr) {
        picture.error = decoded.error;
        return picture;
    }
    picture.file_size = decoded.file_size;
    const wxSize shown = shown_size(decoded.file_size);
    // Any size the decoder could not match exactly is corrected with Scale.
    picture.image = decoded.image.GetSize() == shown ? decoded.image
                                                     : decoded.image.Scale(shown.x, shown.y);
    return picture;
}
