#include "download/picture_store.h"

#include "camera/camera_status.h"
#include "download/download_folder.h"
#include "download/file_placement.h"
#include "download/user_file_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

// Less room than one converted picture takes.
constexpr uint64_t kNearlyFullBytes = 4 * 1024 * 1024;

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

} // namespace

PictureStore::PictureStore(std::string folder) : folder_(std::move(folder)) {}

void PictureStore::Read(HollinCamera& camera, int32_t index, uint32_t flags, Picture* picture) {
    picture->file.index = index;
    picture->status = camera.ReadDownload(index, flags, &picture->file);
}

void PictureStore::Convert(Picture* picture) const {
    if (picture->status != kStatusOk) {
        return;
    }
    // A private scratch file beside the target, so the finished picture only
    // ever appears under its name whole.
    if (!CreateScratchFile(folder_, ".jpg", &picture->scratch)) {
        picture->scratch.clear();
        picture->status = kStatusWriteFailed;
        picture->reason = std::strerror(errno);
        return;
    }
    AnnounceScratchFile(0, picture->scratch);
    picture->status = ConvertCameraFile(picture->file, picture->scratch, &picture->camera_jpeg);
}

int32_t PictureStore::Store(HollinCamera& camera, Picture* picture, const std::string& name,
                            std::string* target, std::string* reason, bool* stored) {
    *target = folder_ + "/" + name;
    *stored = false;
    int32_t status = picture->status;
    if (status == kStatusOk) {
        status = camera.FinishDownload(picture->file, picture->camera_jpeg);
    }
    if (status != kStatusOk) {
        *reason = picture->reason.empty() ? FailureReason(status) : picture->reason;
    }
    // A failed copy back comes after the raw picture was deleted on the
    // camera: the finished picture is then its only copy.
    const bool only_copy =
        status != kStatusOk && !picture->scratch.empty() && !camera.IsFileValid(picture->file.index);
    if (status == kStatusOk || only_copy) {
        *stored = StoreSafely(picture->scratch, name, target);
        if (!*stored) {
            *reason = std::strerror(errno);
            status = kStatusWriteFailed;
        }
    }
    if (!picture->scratch.empty()) {
        unlink(picture->scratch.c_str());
        AnnounceScratchFile(0, std::string());
    }
    return status;
}

// Why DownloadFile failed. A picture that could not be written is most
// often a full disk, which the folder then shows.
std::string PictureStore::FailureReason(int32_t status) const {
    struct statvfs disk = {};
    if (status == kStatusWriteFailed && statvfs(folder_.c_str(), &disk) == 0 &&
        uint64_t{disk.f_bavail} * disk.f_frsize < kNearlyFullBytes) {
        return std::strerror(ENOSPC);
    }
    return CameraStatusText(status);
}

bool PictureStore::StoreSafely(const std::string& scratch, const std::string& name,
                               std::string* target) {
    std::vector<char> written;
    if (!ReadWhole(scratch, &written) || chmod(scratch.c_str(), UserFileMode()) != 0 ||
        !SyncPath(scratch, O_RDONLY)) {
        return false;
    }
    int& number = next_number_.try_emplace(name, 1).first->second;
    for (; number <= kMaxNameNumber; ++number) {
        *target = folder_ + "/" + NumberedName(name, number);
        if (MoveWithoutReplacing(scratch, *target)) {
            ++number;
            SyncPath(folder_, O_RDONLY | O_DIRECTORY);
            std::vector<char> stored;
            return ReadWhole(*target, &stored) && stored == written && !stored.empty();
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}
