// The download: the camera checks, the dated folder, and every chosen
// picture fetched, converted and stored safely, as the program's download
// dialog does it.
#ifndef CLI_DOWNLOAD_JOB_H
#define CLI_DOWNLOAD_JOB_H

#include "camera/hollin_camera.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

enum class AfterDownload {
    CopyBack, // raw pictures on the card are replaced there by their JPEG
    Delete,   // pictures are deleted from the camera once stored
    Keep,     // the camera is left as it was
};

struct DownloadOptions {
    std::string picture_dir = ".";
    // Which pictures: raw pictures in internal memory, raw and JPEG pictures
    // on the card. Unset (all false) means what the program chooses by
    // default: every raw picture.
    bool internal_raw = false;
    bool card_raw = false;
    bool card_jpeg = false;
    AfterDownload after = AfterDownload::CopyBack;
    bool attach_raw = false;
};

struct DownloadProgress {
    int done = 0;
    int total = 0;
    int64_t remaining_ms = 0;
};

struct DownloadResult {
    std::string folder; // the dated folder, empty when none was made
    int done = 0;
    int total = 0;
    std::vector<std::string> stored;   // paths of the pictures stored
    std::vector<std::string> messages; // translated, in order
};

// Runs the download; false when it stopped early or could not start, with
// the reasons in result->messages.
bool RunDownload(HollinCamera& camera, const DownloadOptions& options, std::time_t now,
                 const std::function<void(const DownloadProgress&)>& progress,
                 DownloadResult* result);

// The name a picture gets in the folder: the camera's name made safe for the
// host (no path separators, control characters or characters that file
// systems refuse, never "." or ".."), with its extension replaced by ".JPG".
std::string DownloadTargetName(const std::string& camera_name);

// The name tried the number-th time a picture's name is taken: "IMG0002.JPG"
// stays as it is for 1 and becomes "IMG0002-2.JPG" for 2.
std::string NumberedName(const std::string& name, int number);

// Makes the first free folder DIR/"%Y-%m-%d - %03d" for the local date of
// now; empty with *error set when none can be made.
std::string MakeDownloadFolder(const std::string& picture_dir, std::time_t now, std::string* error);

// "%02d:%02d" of the time left: (elapsed / done) * remaining.
int64_t RemainingMilliseconds(int64_t elapsed_ms, int done, int remaining);

#endif
