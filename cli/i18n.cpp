#include "cli/i18n.h"

#include <climits>
#include <clocale>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The installed catalogs: IMAGEHARBOR_LOCALEDIR_FROM_BINDIR from the
// program's own folder, so that an install under any prefix finds its own;
// else the configured folder.
std::string catalog_folder() {
    char program[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
    if (length > 0) {
        const std::string path(program, static_cast<size_t>(length));
        const std::string folder =
            path.substr(0, path.rfind('/') + 1) + IMAGEHARBOR_LOCALEDIR_FROM_BINDIR;
        struct stat status = {};
        if (stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            return folder;
        }
    }
    return IMAGEHARBOR_LOCALEDIR;
}

} // namespace

void init_message_catalog() {
    std::setlocale(LC_ALL, "");
    bindtextdomain("imageharbor", catalog_folder().c_str());
    textdomain("imageharbor");
}

std::string translate_text(const char* english) {
    return gettext(english);
}
