// imageharbor-cli delete, delete-all and format: changing what the camera holds.
#include "cli/camera_command.h"
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Exactly one argument besides --camera, which is not an option.
bool SplitArguments(const CameraArguments& arguments) {
    // An empty argument passes, because its empty prefix compares unequal to "-". ParseMedium then
    // gives 0 and the strtol check gives index 0, and both are rejected.
    return arguments.other.size() == 1 && arguments.other[0].compare(0, 1, "-") != 0;
}

// Runs operation on the medium named by the command's argument (argv[0]
// being the command) after the usual checks.
template <typename Operation>
int RunOnMedium(int argc, char** argv, const char* what, Operation operation) {
    CameraArguments arguments;
    if (!parse_camera_arguments(argc, argv, &arguments)) {
        return kExitUsage;
    }
    // 0 stands for both a wrong argument count and an unknown name, so either gives the same usage
    // error.
    const int medium = SplitArguments(arguments) ? ParseMedium(arguments.other[0]) : 0;
    if (medium == 0) {
        return cli_usage_error(argv[0], _("name the medium: 'internal' or 'card'"));
    }
    std::unique_ptr<HollinCamera> camera = OpenRefreshedCamera(arguments.camera_name);
    if (!camera) {
        return 1;
    }
    // The operation receives 1 or 2; only status 0 counts as success.
    int32_t status = operation(*camera, medium);
    return status == 0 ? 0 : CameraFailure(what, status);
}

} // namespace

int cmd_delete(int argc, char** argv) {
    CameraArguments arguments;
    if (!parse_camera_arguments(argc, argv, &arguments)) {
        return kExitUsage;
    }
    // end stays null when SplitArguments fails, so the check below rejects that case too. A
    // trailing character, as in "3x", leaves *end non-zero.
    char* end = nullptr;
    const long index =
        SplitArguments(arguments) ? std::strtol(arguments.other[0].c_str(), &end, 10) : 0;
    // The upper bound keeps the index within int32_t for the casts below.
    if (end == nullptr || *end != '\0' || index < 1 || index > 0x7FFFFFFF) {
        return cli_usage_error("delete", _("delete needs the number of a file, as 'list' shows "
                                           "it"));
    }
    std::unique_ptr<HollinCamera> camera = OpenRefreshedCamera(arguments.camera_name);
    if (!camera) {
        return 1;
    }
    // An unknown index is caught here with a pointer to 'list' rather than as a camera status from
    // DeleteFile.
    if (!camera->IsFileValid(static_cast<int32_t>(index))) {
        return cli_fail(_("no such file on the camera; run 'imageharbor-cli list' for the "
                          "numbers"));
    }
    int32_t status = camera->DeleteFile(static_cast<int32_t>(index));
    return status == 0 ? 0 : CameraFailure(_("deleting the file failed"), status);
}

int cmd_delete_all(int argc, char** argv) {
    // delete-all and format share the parsing and checks of RunOnMedium; they differ only in the
    // message and the camera call.
    return RunOnMedium(
        argc, argv, _("deleting the pictures failed"),
        [](HollinCamera& camera, int medium) { return camera.DeleteAllImages(medium); });
}

int cmd_format(int argc, char** argv) {
    return RunOnMedium(argc, argv, _("formatting failed"), [](HollinCamera& camera, int medium) {
        return camera.FormatMedium(medium);
    });
}
