/*
 * Turns camera file names into host file names and makes the folders that downloads go into.
 * DownloadTargetName maps each byte the host would refuse to '_' and guards against a base made
 * only of dots, and NumberedName supplies the alternatives tried when a name is taken.
 * MakePictureDirectory builds the picture directory tree first. MakeDownloadFolder then claims the
 * first free dated, numbered subfolder inside it, using mkdir's own EEXIST answer as the test so
 * that checking and claiming are one step.
 */
#include "download/download_folder.h"

#include "camera/camera_storage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

// The work is byte by byte, so bytes from 0x80 up, such as those of UTF-8 names, pass through
// unchanged. NUL is already caught by the c < 0x20 test before strchr is reached.
std::string DownloadTargetName(const std::string& camera_name) {
    std::string safe;
    for (unsigned char c : camera_name) {
        bool refused = c < 0x20 || c == 0x7F || std::strchr("/\\:*?\"<>|", c) != nullptr;
        safe.push_back(refused ? '_' : static_cast<char>(c));
    }
    std::string name = JpegName(safe);
    // Takes everything before the last four characters, the ".JPG" extension, as the base.
    std::string base = name.substr(0, name.size() - 4);
    // find_first_not_of returns npos both for an empty base and for one made only of dots, so a
    // single check covers both cases.
    if (base.find_first_not_of('.') == std::string::npos) {
        name = "_" + name; // an empty or all-dot base would hide or climb
    }
    return name;
}

std::string NumberedName(const std::string& name, int number) {
    if (number <= 1) {
        return name;
    }
    // The number goes in before the last dot, so "IMG0002.JPG" with 3 gives "IMG0002-3.JPG"; a
    // name with no dot gets the suffix at its end, so "README" with 3 gives "README-3".
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        dot = name.size();
    }
    return name.substr(0, dot) + "-" + std::to_string(number) + name.substr(dot);
}

std::string MakeDownloadFolder(const std::string& picture_dir, std::time_t now,
                               const Translate& translate, std::string* error) {
    char date[32];
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    // Tries "YYYY-MM-DD - 001" up to "- 999"; mkdir succeeding is what claims a folder, so two
    // downloads started on the same day never share one.
    for (int n = 1; n <= 999; ++n) {
        char number[16];
        std::snprintf(number, sizeof number, " - %03d", n);
        std::string candidate = picture_dir + "/" + date + number;
        if (mkdir(candidate.c_str(), 0777) == 0) {
            return candidate;
        }
        // Only an existing folder moves on to the next number; any other failure stops at once and
        // reports its reason.
        if (errno != EEXIST) {
            *error = FormatText(translate(download_text::kFolderNotCreated), candidate) + ": " +
                     std::strerror(errno);
            return std::string();
        }
    }
    *error = FormatText(translate(download_text::kFolderNotCreated), picture_dir + "/" + date);
    return std::string();
}

bool MakePictureDirectory(const std::string& picture_dir, const Translate& translate, bool* created,
                          std::string* error) {
    std::error_code failure;
    *created = std::filesystem::create_directories(picture_dir, failure);
    if (failure) {
        *error = FormatText(translate(download_text::kFolderNotCreated), picture_dir) + ": " +
                 failure.message();
        return false;
    }
    return true;
}
