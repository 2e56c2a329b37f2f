// imageharbor-cli list: the camera's files, one line each.
#include "cli/camera_command.h"
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "cli/terminal_text.h"
#include "download/storage_warnings.h"

#include "camera/storage/file_list.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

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
    if (!parse_camera_arguments(argc, argv, &arguments)) {
        return kExitUsage;
    }
    if (!arguments.other.empty()) {
        return cli_usage_error("list", std::string(_("unexpected argument")) + " '" +
                                           arguments.other.front() + "'");
    }
    std::unique_ptr<HollinCamera> camera = OpenRefreshedCamera(arguments.camera_name);
    if (!camera) {
        return 1;
    }
    for (int32_t i = 1; i <= camera->GetFileCount(); ++i) {
        if (!camera->IsFileValid(i)) {
            continue;
        }
        int32_t kind = camera->GetFileKind(i);
        std::string size = "-";
        if (kind != kFileKindRoot && kind != kFileKindFolder) {
            size = std::to_string(camera->GetFileSize(i));
        }
        std::string path = camera->GetFilePath(i);
        std::string shown = TerminalText(path.empty() ? camera->GetFileName(i) : path);
        std::printf("%5d  %-8s  %-6s  %10s  %s\n", i, MediumName(camera->GetFileMedium(i)),
                    KindName(kind), size.c_str(), shown.c_str());
    }
    std::fflush(stdout);
    std::vector<std::string> warnings = StorageWarnings(*camera, translate_text);
    for (const std::string& warning : warnings) {
        cli_fail(TerminalText(warning).c_str());
    }
    return warnings.empty() ? 0 : 1;
}
