// imageharbor-cli list: the camera's files, one line each or as JSON.
#include "cli/camera_command.h"
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "cli/json_text.h"
#include "cli/terminal_text.h"
#include "download/storage_warnings.h"

#include "camera/storage/file_list.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Prints every valid camera file, numbered from 1, as fixed-width text lines or, with --json, as
// one object holding "files" and "warnings" arrays. MediumName and KindName turn the camera's
// integer codes into the words both outputs use, falling back to "-" and "file" for any other
// code. Storage warnings are collected after the file loop and go to stderr after the listing, and
// any one of them makes the exit status kExitFailure.
const char* MediumName(int32_t medium) {
    switch (medium) {
    case kMediumInternal:
        return "internal";
    case kMediumCard:
        return "card";
    default:
        return "-";
    }
}

const char* KindName(int32_t kind) {
    switch (kind) {
    case kFileKindRoot:
        return "medium";
    case kFileKindFolder:
        return "folder";
    case kFileKindRaw:
        return "raw";
    case kFileKindJpeg:
        return "jpeg";
    default:
        return "file";
    }
}

} // namespace

int cmd_list(int argc, char** argv) {
    CameraArguments arguments;
    bool json = false;
    if (!parse_camera_arguments(argc, argv, &arguments) ||
        !parse_json_option("list", arguments.other, &json)) {
        return kExitUsage;
    }
    std::unique_ptr<HollinCamera> camera = OpenRefreshedCamera(arguments.camera_name);
    if (!camera) {
        return kExitFailure;
    }
    std::vector<std::string> files;
    // Numbers run from 1 to GetFileCount inclusive and are printed as they are, so a skipped
    // invalid slot leaves a gap instead of renumbering the files after it.
    for (int32_t i = 1; i <= camera->GetFileCount(); ++i) {
        if (!camera->IsFileValid(i)) {
            continue;
        }
        const int32_t kind = camera->GetFileKind(i);
        // Roots and folders have no size, so text shows "-" and JSON shows null.
        const bool has_size = kind != kFileKindRoot && kind != kFileKindFolder;
        const std::string path = camera->GetFilePath(i);
        // An empty path falls back to the bare name; in JSON "name" is always GetFileName while
        // "path" holds this fallback value.
        const std::string name = path.empty() ? camera->GetFileName(i) : path;
        const char* medium = MediumName(camera->GetFileMedium(i));
        if (json) {
            files.push_back(
                JsonObject({{"number", JsonNumber(i)},
                            {"medium", JsonString(medium)},
                            {"kind", JsonString(KindName(kind))},
                            {"size", has_size ? JsonNumber(camera->GetFileSize(i)) : kJsonNull},
                            {"name", JsonString(camera->GetFileName(i))},
                            {"path", JsonString(name)}}));
        } else {
            const std::string size = has_size ? std::to_string(camera->GetFileSize(i)) : "-";
            // Number right-aligned in 5 columns, medium left-aligned in 8, kind in 6, size
            // right-aligned in 10, then the path through TerminalText.
            std::printf("%5d  %-8s  %-6s  %10s  %s\n", i, medium, KindName(kind), size.c_str(),
                        TerminalText(name).c_str());
        }
    }
    std::vector<std::string> warnings = StorageWarnings(*camera, translate_text);
    if (json) {
        std::vector<std::string> texts;
        for (const std::string& warning : warnings) {
            texts.push_back(JsonString(warning));
        }
        std::printf("%s\n", JsonObjectLines({{"files", JsonArrayLines(files, 2)},
                                             {"warnings", JsonArrayLines(texts, 2)}})
                                .c_str());
    }
    // Flushing first puts the listing ahead of the stderr warnings on a shared terminal.
    std::fflush(stdout);
    for (const std::string& warning : warnings) {
        cli_fail(TerminalText(warning).c_str());
    }
    return warnings.empty() ? kExitSuccess : kExitFailure;
}
