#include "tools/virtual-camera/mock_environment.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace vusb {
namespace {

constexpr const char* kPreloadLibrary = "libumockdev-preload.so.0";

struct Search {
    const char* part;
    std::string path;
};

// The path of the loaded library whose path contains `part`, or empty.
std::string LoadedLibrary(const char* part) {
    Search search{part, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* wanted = static_cast<Search*>(data);
            if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, wanted->part) != nullptr)
                wanted->path = info->dlpi_name;
            return 0;
        },
        &search);
    return search.path;
}

// LD_PRELOAD for this program: the sanitizer runtime it uses (if any),
// the umockdev preload library, then what `current` already preloads.
std::string MockPreload(const std::string& current) {
    std::string preload = LoadedLibrary("/libasan.so");
    if (!preload.empty())
        preload += ":";
    preload += kPreloadLibrary;
    if (!current.empty())
        preload += ":" + current;
    return preload;
}

} // namespace

bool EnsureMockEnvironment(char** argv, std::string* error) {
    if (!LoadedLibrary("/libumockdev-preload.so").empty())
        return true;
    const char* current = std::getenv("LD_PRELOAD");
    if (current != nullptr && std::strstr(current, kPreloadLibrary) != nullptr) {
        *error = std::string(kPreloadLibrary) + " does not load; is umockdev installed?";
        return false;
    }
    const std::string preload = MockPreload(current != nullptr ? current : "");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    execv("/proc/self/exe", argv);
    *error = std::string("cannot restart under ") + kPreloadLibrary + ": " + std::strerror(errno);
    return false;
}

} // namespace vusb
