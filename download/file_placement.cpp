/*
 * Places files so that they appear whole and never replace another. CreateScratchFile makes an
 * empty private file under an unused random hidden name, and MoveWithoutReplacing later gives it
 * its final name. Paths in progress are copied into fixed slot arrays, so that
 * RemoveAnnouncedScratchFiles can unlink them from a signal handler using only plain reads.
 */
#include "download/file_placement.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

// Plain arrays, each set whole before it is announced, for the signal handler.
char scratch_files[kScratchSlots][4096];
// A slot counts only while its flag is 1; the remover never reads a path whose flag is 0.
volatile sig_atomic_t scratch_file_set[kScratchSlots];

} // namespace

bool CreateScratchFile(const std::string& folder, const std::string& extension,
                       std::string* path) {
    static constexpr char kLetters[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static thread_local std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    // O_EXCL makes open fail with EEXIST on a taken name, and another six-letter suffix is tried,
    // up to 100 times; any other error ends the search at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string suffix(6, ' ');
        for (char& c : suffix) {
            c = kLetters[pick(random)];
        }
        *path = folder + "/.zarntmp-" + suffix + extension;
        int fd = open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            return close(fd) == 0;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

// File systems without the no-replace rename get a hard link instead, which
// refuses an existing name the same way.
bool MoveWithoutReplacing(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // Only EINVAL or ENOSYS, a file system or kernel without the no-replace rename, leads to the
    // hard-link fallback.
    if (errno != EINVAL && errno != ENOSYS) {
        return false;
    }
    if (link(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    unlink(from.c_str());
    return true;
}

void AnnounceScratchFile(int slot, const std::string& path) {
    if (slot < 0 || slot >= kScratchSlots) {
        return;
    }
    // The flag drops to 0 before the copy and returns to 1 only after the whole path and its null
    // are in place, with fences between the steps, so a handler never sees a half-written path.
    scratch_file_set[slot] = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    // An empty path, or one that does not fit with its null in 4096 bytes, leaves the slot
    // cleared.
    if (!path.empty() && path.size() < sizeof scratch_files[slot]) {
        std::memcpy(scratch_files[slot], path.c_str(), path.size() + 1);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        scratch_file_set[slot] = 1;
    }
}

void RemoveAnnouncedScratchFiles() {
    for (int slot = 0; slot < kScratchSlots; ++slot) {
        if (scratch_file_set[slot] != 0) {
            unlink(scratch_files[slot]);
        }
    }
}
