#include "download/picture_store.h"

#include "camera/camera_status.h"
#include "download/download_folder.h"
#include "download/user_file_mode.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {

char scratch_file[4096];
volatile sig_atomic_t scratch_file_set = 0;

void AnnounceScratchFile(const std::string& path) {
    scratch_file_set = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (path.size() < sizeof scratch_file) {
        std::memcpy(scratch_file, path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        scratch_file_set = 1;
    }
}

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

// Moves scratch to target without ever replacing a file there: an existing
// name is left alone and false returned with errno EEXIST. File systems
// without the no-replace rename get a hard link instead, which refuses an
// existing name the same way.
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

// Creates an empty private scratch file of a free hidden name in folder;
// the picture gets the permissions the user's umask gives once it is whole.
bool CreateScratch(const std::string& folder, std::string* scratch) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, ' ');
        for (char& c : suffix) {
            c = kLetters[pick(random)];
        }
        *scratch = folder + "/.zarntmp-" + suffix + ".jpg";
        int fd = open(scratch->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return close(fd) == 0;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

} // namespace

const char* DownloadScratchFile() {
    return scratch_file_set != 0 ? scratch_file : "";
}

PictureStore::PictureStore(std::string folder) : folder_(std::move(folder)) {}

int32_t PictureStore::Fetch(HollinCamera& camera, int32_t index, uint32_t flags,
                            const std::string& name, std::string* target, std::string* reason,
                            bool* stored) {
    *target = folder_ + "/" + name;
    *stored = false;
    // A private scratch file beside the target, so the finished picture only
    // ever appears under its name whole.
    std::string scratch;
    if (!CreateScratch(folder_, &scratch)) {
        *reason = std::strerror(errno);
        return kStatusWriteFailed;
    }
    AnnounceScratchFile(scratch);
    int32_t status = camera.DownloadFile(index, scratch, flags);
    if (status != kStatusOk) {
        *reason = FailureReason(status);
    }
    // A failed copy back comes after the raw picture was deleted on the
    // camera: the finished picture is then its only copy.
    const bool only_copy = status != kStatusOk && !camera.IsFileValid(index);
    if (status == kStatusOk || only_copy) {
        *stored = StoreSafely(scratch, name, target);
        if (!*stored) {
            *reason = std::strerror(errno);
            status = kStatusWriteFailed;
        }
    }
    unlink(scratch.c_str());
    AnnounceScratchFile(std::string());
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
