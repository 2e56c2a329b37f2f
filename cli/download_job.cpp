#include "cli/download_job.h"

#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/camera_storage.h"
#include "cli/i18n.h"
#include "cli/storage_warnings.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Format(const char* format, int a, int b) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b);
    return text;
}

std::string FormatText(const char* format, const std::string& value) {
    std::vector<char> text(std::strlen(format) + value.size() + 1);
    std::snprintf(text.data(), text.size(), format, value.c_str());
    return text.data();
}

bool ReadWhole(const std::string& path, std::vector<char>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool SyncPath(const std::string& path, int flags) {
    int fd = open(path.c_str(), flags);
    if (fd < 0) {
        return false;
    }
    bool synced = fsync(fd) == 0;
    return close(fd) == 0 && synced;
}

// More pictures of one name than a camera's volume can hold.
constexpr int kMaxNameNumber = 1 << 20;

// Moves scratch to name in folder without ever replacing a file there: an
// existing name is left alone and false returned with errno EEXIST. File
// systems without the no-replace rename get a hard link instead, which
// refuses an existing name the same way.
bool MoveWithoutReplacing(const std::string& scratch, const std::string& target) {
    if (renameat2(AT_FDCWD, scratch.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (link(scratch.c_str(), target.c_str()) != 0) {
        return false;
    }
    unlink(scratch.c_str());
    return true;
}

// Moves the finished picture from its private scratch name into folder and
// makes sure it is on disk whole: flushed, moved to the first free name of
// name, "-2", "-3", ... (never over an existing file), the folder flushed,
// and read back byte for byte. *target receives the name it was stored under.
bool StoreSafely(const std::string& scratch, const std::string& folder, const std::string& name,
                 std::map<std::string, int>* next_number, std::string* target) {
    std::vector<char> written;
    if (!ReadWhole(scratch, &written) || !SyncPath(scratch, O_RDONLY)) {
        return false;
    }
    int& number = next_number->try_emplace(name, 1).first->second;
    for (; number <= kMaxNameNumber; ++number) {
        *target = folder + "/" + NumberedName(name, number);
        if (MoveWithoutReplacing(scratch, *target)) {
            ++number;
            SyncPath(folder, O_RDONLY | O_DIRECTORY);
            std::vector<char> stored;
            return ReadWhole(*target, &stored) && stored == written && !stored.empty();
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool Wanted(const DownloadOptions& options, int32_t medium, int32_t kind) {
    return (options.internal_raw && medium == kMediumInternal && kind == kFileKindRaw) ||
           (options.card_raw && medium == kMediumCard && kind == kFileKindRaw) ||
           (options.card_jpeg && medium == kMediumCard && kind == kFileKindJpeg);
}

} // namespace

std::string DownloadTargetName(const std::string& camera_name) {
    std::string safe;
    for (unsigned char c : camera_name) {
        bool refused = c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
        safe.push_back(refused ? '_' : static_cast<char>(c));
    }
    std::string name = JpegName(safe);
    std::string base = name.substr(0, name.size() - 4);
    if (base.find_first_not_of('.') == std::string::npos) {
        name = "_" + name; // an empty or all-dot base would hide or climb
    }
    return name;
}

std::string NumberedName(const std::string& name, int number) {
    if (number <= 1) {
        return name;
    }
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        dot = name.size();
    }
    return name.substr(0, dot) + "-" + std::to_string(number) + name.substr(dot);
}

std::string MakeDownloadFolder(const std::string& picture_dir, std::time_t now,
                               std::string* error) {
    char date[32];
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    for (int n = 1; n <= 999; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, " - %03d", n);
        std::string candidate = picture_dir + "/" + date + number;
        if (mkdir(candidate.c_str(), 0777) == 0) {
            return candidate;
        }
        if (errno != EEXIST) {
            *error = FormatText(_("Directory '%s' couldn't be created"), candidate) + ": " +
                     std::strerror(errno);
            return std::string();
        }
    }
    *error = FormatText(_("Directory '%s' couldn't be created"), picture_dir + "/" + date);
    return std::string();
}

int64_t RemainingMilliseconds(int64_t elapsed_ms, int done, int remaining) {
    return done > 0 ? elapsed_ms / done * remaining : 0;
}

bool RunDownload(HollinCamera& camera, const DownloadOptions& requested, std::time_t now,
                 const std::function<void(const DownloadProgress&)>& progress,
                 DownloadResult* result) {
    *result = DownloadResult{};
    if (camera.GetProperty(kPropertyConnected, nullptr) != 1) {
        result->messages.push_back(_("Camera not detected. Check connection and try again"));
        return false;
    }
    camera.Refresh();
    if (camera.GetProperty(kPropertyFirmwareMode, nullptr) != wire::kFirmwareProduction) {
        result->messages.push_back(_("Operation not permitted in boot loader mode"));
        return false;
    }
    // Pictures in folders that could be read are still fetched; the user is
    // told what could not be read, so a damaged card is not taken for empty.
    result->messages = StorageWarnings(camera);
    bool storage_read_whole = result->messages.empty();
    int internal_raw = camera.CountFiles(kMediumInternal, kFileKindRaw);
    int card_raw = camera.CountFiles(kMediumCard, kFileKindRaw);
    int card_jpeg = camera.CountFiles(kMediumCard, kFileKindJpeg);
    if (internal_raw == 0 && card_raw == 0 && card_jpeg == 0) {
        result->messages.push_back(_("No images found on camera"));
        return false;
    }
    DownloadOptions options = requested;
    if (!options.internal_raw && !options.card_raw && !options.card_jpeg) {
        options.internal_raw = options.card_raw = true;
    }
    bool deleting = options.after == AfterDownload::Delete;
    bool changes_card = options.after != AfterDownload::Keep &&
                        (options.card_raw || (options.card_jpeg && deleting));
    if (changes_card && camera.GetProperty(kPropertyCardWriteProtected, nullptr) != 0) {
        result->messages.push_back(
            _("Error: Card is write-protected. Please turn off write-protect"));
        return false;
    }
    std::string error;
    result->folder = MakeDownloadFolder(options.picture_dir, now, &error);
    if (result->folder.empty()) {
        result->messages.push_back(error);
        return false;
    }

    result->total = (options.internal_raw ? internal_raw : 0) + (options.card_raw ? card_raw : 0) +
                    (options.card_jpeg ? card_jpeg : 0);
    // The next number to try for each name, so that many pictures of one
    // name do not probe the same taken names again and again.
    std::map<std::string, int> next_number;
    auto start = std::chrono::steady_clock::now();
    for (int32_t i = 1; i <= camera.GetFileCount() && result->done < result->total; ++i) {
        int32_t medium = camera.GetFileMedium(i);
        if (!camera.IsFileValid(i) || !Wanted(options, medium, camera.GetFileKind(i))) {
            continue;
        }
        std::string camera_name = camera.GetFileName(i);
        std::string name = DownloadTargetName(camera_name);
        std::string target = result->folder + "/" + name;
        uint32_t flags = 1;
        if (options.after == AfterDownload::CopyBack && medium == kMediumCard) {
            flags |= kDownloadCopyBack;
        }
        if (options.attach_raw) {
            flags |= kDownloadAttachRaw;
        }
        // A private scratch file beside the target, so the finished picture
        // only ever appears under its name whole.
        std::string scratch = result->folder + "/.zarntmp-XXXXXX.jpg";
        int fd = mkstemps(&scratch[0], 4);
        int32_t status = kStatusWriteFailed;
        if (fd >= 0) {
            close(fd);
            status = camera.DownloadFile(i, scratch, flags);
            if (status == kStatusOk &&
                !StoreSafely(scratch, result->folder, name, &next_number, &target)) {
                status = kStatusWriteFailed;
            }
            unlink(scratch.c_str());
        }
        result->done += 1;
        if (progress) {
            int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now() - start)
                                  .count();
            progress({result->done, result->total,
                      RemainingMilliseconds(elapsed, result->done, result->total - result->done)});
        }
        if (status != kStatusOk) {
            result->messages.push_back(FormatText(_("Error downloading \"%s\""), target));
            if (status != kStatusCameraRefused) {
                break;
            }
            continue;
        }
        result->stored.push_back(target);
        if (deleting && camera.DeleteFile(i) != kStatusOk) {
            result->messages.push_back(
                FormatText(_("Warning: \"%s\" could not be deleted from the camera"), camera_name));
        }
    }
    if (result->done != result->total) {
        result->messages.push_back(
            Format(_("Error: Only %d of %d images downloaded"), result->done, result->total));
        return false;
    }
    // Pictures the camera refused count as done but leave a message.
    return static_cast<int>(result->stored.size()) == result->total && storage_read_whole;
}
