// The download's messages in English, as the message catalog knows them.
// Each front end shows them in the user's language through its own catalog
// access, which it hands to the functions that compose a message.
#ifndef DOWNLOAD_DOWNLOAD_TEXTS_H
#define DOWNLOAD_DOWNLOAD_TEXTS_H

#include <functional>
#include <string>

// Marks a text for the catalog where it is defined; it is translated where shown.
#ifndef N_
#define N_(text) text
#endif

// Turns an English text of the catalog into the user's language (UTF-8).
using Translate = std::function<std::string(const char* english)>;

namespace download_text {

constexpr const char* kCameraNotDetected =
    N_("Camera not detected. Check connection and try again");
constexpr const char* kBootLoader = N_("Operation not permitted in boot loader mode");
constexpr const char* kNoPictures = N_("No images found on camera");
constexpr const char* kCardWriteProtected =
    N_("Error: Card is write-protected. Please turn off write-protect");
constexpr const char* kFolderNotCreated = N_("Directory '%s' couldn't be created");
constexpr const char* kPictureFailed = N_("Error downloading \"%s\"");
constexpr const char* kNotDeleted = N_("Warning: \"%s\" could not be deleted from the camera");
constexpr const char* kOnlySome = N_("Error: Only %d of %d images downloaded");
constexpr const char* kUnreadStorage =
    N_("Warning: \"%s\" could not be read (%s); it may hold pictures that are not shown");

} // namespace download_text

// printf of one text argument, or of two numbers, into a string of any length.
std::string FormatText(const std::string& format, const std::string& value);
std::string FormatText(const std::string& format, const std::string& first,
                       const std::string& second);
std::string FormatNumbers(const std::string& format, int first, int second);

#endif
