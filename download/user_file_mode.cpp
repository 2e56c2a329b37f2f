#include "download/user_file_mode.h"

#include <cstdio>
#include <mutex>
#include <sys/stat.h>

namespace {

// Linux tells the umask in /proc without changing it; elsewhere it can only
// be read by setting it, which other threads must not see half done.
bool ReadProcessUmask(mode_t* mask) {
    std::FILE* status = std::fopen("/proc/self/status", "re");
    if (status == nullptr) {
        return false;
    }
    char line[256];
    bool found = false;
    unsigned value = 0;
    while (!found && std::fgets(line, sizeof line, status) != nullptr) {
        found = std::sscanf(line, "Umask: %o", &value) == 1;
    }
    std::fclose(status);
    *mask = static_cast<mode_t>(value & 0777);
    return found;
}

} // namespace

mode_t UserFileMode() {
    mode_t mask = 0;
    if (!ReadProcessUmask(&mask)) {
        static std::mutex setting_umask;
        std::lock_guard<std::mutex> lock(setting_umask);
        mask = umask(022);
        umask(mask);
    }
    return 0666 & ~mask;
}
