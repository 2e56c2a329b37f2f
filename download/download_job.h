// The download: the camera checks, the dated folder, and every chosen
// picture fetched, converted and stored safely. The command-line tool runs
// it whole (RunDownload); the program's download window runs the same steps
// with the user's choices in between.
#ifndef DOWNLOAD_DOWNLOAD_JOB_H
#define DOWNLOAD_DOWNLOAD_JOB_H

#include "camera/hollin_camera.h"
#include "download/download_texts.h"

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

// Which pictures to fetch: raw pictures in internal memory, raw and JPEG
// pictures on the card.
struct PictureChoice {
    bool internal_raw = false;
    bool card_raw = false;
    bool card_jpeg = false;

    bool Any() const { return internal_raw || card_raw || card_jpeg; }
};

struct PictureCounts {
    int internal_raw = 0;
    int card_raw = 0;
    int card_jpeg = 0;

    bool Empty() const { return internal_raw == 0 && card_raw == 0 && card_jpeg == 0; }
    // How many pictures `choice` takes.
    int Chosen(const PictureChoice& choice) const;
};

// The checks of CheckCamera.
constexpr unsigned kCheckConnected = 1;
constexpr unsigned kCheckProductionFirmware = 4;

// Asks whether the camera is connected (kCheckConnected), refreshes its file
// list and asks whether it runs its production firmware
// (kCheckProductionFirmware). Null when it passes, otherwise the English
// message of the failed check (download_text).
const char* CheckCamera(HollinCamera& camera, unsigned checks);

PictureCounts CountPictures(HollinCamera& camera);

// True when fetching `choice` would change the card (a raw picture replaced
// by its JPEG, or pictures deleted) and the card is write-protected.
bool CardRefusesChoice(HollinCamera& camera, const PictureChoice& choice, AfterDownload after);

struct FetchRequest {
    std::string folder; // the dated folder
    PictureChoice choice;
    AfterDownload after = AfterDownload::CopyBack;
    bool attach_raw = false;
    int total = 0; // pictures chosen; the fetch ends once it has handled as many
};

// What became of one picture, told as soon as it is handled.
struct FetchedPicture {
    std::string camera_name;
    std::string target;   // where it was stored, or where it was meant to go
    int32_t status = 0;   // 0 when it was stored
    std::string reason;   // why it failed: a catalog text or the system's
    bool in_folder = false; // stored in the folder (also after some failures)
    bool deleted = false; // removed from the camera after it was stored
    bool delete_failed = false;
    int handled = 0; // pictures handled so far, this one included
    int stored = 0;  // of which stored
    int total = 0;
    int64_t remaining_ms = 0;
};

struct FetchObserver {
    std::function<void(const FetchedPicture&)> picture;
    // Asked after every picture; true ends the fetch there.
    std::function<bool()> stop_requested;
};

struct FetchSummary {
    int handled = 0;
    int stored = 0;
    int total = 0;
    bool failed = false; // some picture failed, stored or not
    std::vector<std::string> stored_paths;
};

// Fetches the chosen pictures of the refreshed camera in the order of its
// file list into the folder. A picture is deleted from the camera (with
// AfterDownload::Delete) only after it was stored and read back. A failed
// picture ends the fetch, except one the camera refused (status
// 0x13000016), after which it goes on.
FetchSummary FetchPictures(HollinCamera& camera, const FetchRequest& request,
                           const FetchObserver& observer);

// (elapsed / done) * remaining in whole milliseconds; 0 before the first picture.
int64_t RemainingMilliseconds(int64_t elapsed_ms, int done, int remaining);

struct DownloadOptions {
    std::string picture_dir = ".";
    // Unset (all false) means what the program chooses by default: every raw picture.
    PictureChoice choice;
    AfterDownload after = AfterDownload::CopyBack;
    bool attach_raw = false;
};

struct DownloadProgress {
    int done = 0;
    int total = 0;
    int64_t remaining_ms = 0;
    std::string camera_name; // the picture just handled
    std::string stored_path; // where it was stored; empty when it was not
};

struct DownloadResult {
    bool made_picture_dir = false; // the picture directory was missing and has been made
    std::string folder;            // the dated folder, empty when none was made
    int stored = 0;
    int total = 0;
    std::vector<std::string> stored_paths;
    std::vector<std::string> messages; // translated, in order
};

// The whole download without a window, into a picture directory that is
// made when it is missing; false when it stopped early, could
// not start or left pictures behind, with the reasons in result->messages.
bool RunDownload(HollinCamera& camera, const DownloadOptions& options, std::time_t now,
                 const Translate& translate,
                 const std::function<void(const DownloadProgress&)>& progress,
                 DownloadResult* result);

#endif
