/*
 * Checks a processing parameter file in the order the loader would refuse it. The file must exist
 * and be readable to stat, must not be a folder, must keep within the loader's size limit, and
 * must then load with a processing.version of exactly 4. The property list is freed on every path
 * that creates it. parameter_file_warning formats the translated warning into a buffer sized by a
 * first, measuring snprintf.
 */
#include "convert/parameter_file.h"

#include "convert/catalog_text.h"
#include "libzarnconfig/zarnconfig.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <vector>

const char* const PARAMETER_FILE_MISSING = N_("the file does not exist");

namespace {

constexpr long long MAX_FILE_BYTES = 1024 * 1024; // what the property loader accepts
constexpr double USED_VERSION = 4.0;

} // namespace

const char* parameter_file_problem(const std::string& path) {
    struct stat status = {};
    if (stat(path.c_str(), &status) != 0) {
        // Only ENOENT counts as missing; any other stat failure is reported as unreadable.
        return errno == ENOENT ? PARAMETER_FILE_MISSING : N_("the file cannot be read");
    }
    if (S_ISDIR(status.st_mode)) {
        return N_("it is a folder");
    }
    // Only regular files have their size checked; a file of exactly 1,048,576 bytes still passes.
    if (S_ISREG(status.st_mode) && status.st_size > MAX_FILE_BYTES) {
        return N_("the file is larger than 1 MiB");
    }
    property_list* list = new_property_list();
    if (list == nullptr) {
        return N_("out of memory");
    }
    const char* problem = nullptr;
    char version_key[] = "processing.version";
    double version = 0.0;
    // A result of zero from load_config_path is taken to mean the file is not a parameter file.
    if (load_config_path(list, path.c_str()) == 0) {
        problem = N_("it is not a parameter file (its first line must be \"# zarnstuff "
                     "Configuration File\")");
    } else if (get_float_property(list, version_key, &version, 1) != 1) {
        problem = N_("its processing.version line is missing or not one number");
    } else if (version != USED_VERSION) {
        problem = N_("its processing.version is not 4");
    }
    free_property_list(list);
    return problem;
}

std::string parameter_file_warning(const std::string& path, const char* reason,
                                   const char* (*translate)(const char*)) {
    const char* format = translate(N_("The processing parameters in \"%s\" were not used (%s); "
                                      "the default parameters were used instead."));
    const char* translated = translate(reason);
    // snprintf with a null buffer returns the length the text needs; one more byte is added for
    // the NUL, so a 40-character text gets a 41-byte buffer.
    std::vector<char> text(
        static_cast<size_t>(std::snprintf(nullptr, 0, format, path.c_str(), translated)) + 1);
    std::snprintf(text.data(), text.size(), format, path.c_str(), translated);
    return text.data();
}
