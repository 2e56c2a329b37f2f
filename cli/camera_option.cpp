/*
 * Parses the --camera option and --json for the camera commands, and opens the named camera.
 * open_camera_transport prints why a transport cannot be had. open_camera builds on it, wraps the
 * transport in a CameraContext and refreshes it. A refresh that reports no camera gets its own
 * hint; any other failing status is printed as a code with its translated meaning.
 */
#include "cli/camera_option.h"

#include "camera/camera_status.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "connect/camera_selection.h"

#include <cstdio>
#include <cstring>

bool parse_camera_arguments(int argc, char** argv, CameraArguments* out) {
    // The default is set first, so a command line without --camera keeps it. Each later --camera
    // overwrites the value, so the last one wins.
    out->camera_name = DefaultCameraSpec();
    out->other.clear();
    const char option[] = "--camera";
    // This is 8, the length without the terminator. For "--camera=usb" the first 8 characters
    // match and index 8 is '=', so the value starts at index 9. "--cameras" fails the '=' test and
    // goes to other.
    const size_t option_length = sizeof option - 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], option) == 0) {
            if (i + 1 >= argc) {
                cli_usage_error(
                    argv[0], _("--camera needs a value: 'usb', 'demo', 'sim:DIR' or 'driver:DIR'"));
                return false;
            }
            out->camera_name = argv[++i];
        } else if (std::strncmp(argv[i], option, option_length) == 0 &&
                   argv[i][option_length] == '=') {
            out->camera_name = argv[i] + option_length + 1;
        } else {
            out->other.emplace_back(argv[i]);
        }
    }
    return true;
}

bool parse_json_option(const char* command, const std::vector<std::string>& other, bool* json) {
    *json = false;
    for (const std::string& arg : other) {
        // Every argument left over must be --json; repeating it is accepted.
        if (arg != "--json") {
            cli_usage_error(command, std::string(_("unexpected argument")) + " '" + arg + "'");
            return false;
        }
        *json = true;
    }
    return true;
}

std::string camera_status_message(int32_t status) {
    char code[16];
    // The cast shows a negative status as eight hex digits. "0x", 8 digits and the NUL fit in 16
    // bytes.
    std::snprintf(code, sizeof code, "0x%08X", static_cast<uint32_t>(status));
    return std::string(code) + " (" + _(CameraStatusText(status)) + ")";
}

std::unique_ptr<CameraTransport> open_camera_transport(const std::string& camera_name) {
    std::string error;
    std::unique_ptr<CameraTransport> transport = OpenCameraTransport(camera_name, &error);
    if (transport == nullptr) {
        std::string message =
            std::string(_("cannot use the camera")) + " '" + camera_name + "': " + error;
        cli_fail(message.c_str());
    }
    return transport;
}

std::unique_ptr<CameraContext> open_camera(const std::string& camera_name) {
    std::unique_ptr<CameraTransport> transport = open_camera_transport(camera_name);
    if (transport == nullptr) {
        return nullptr;
    }
    auto camera = std::make_unique<CameraContext>(std::move(transport));
    const int32_t status = camera->Refresh();
    // No camera gets its own hint before the generic failure below.
    if (status == kStatusNotConnected) {
        cli_fail(_("no camera found: connect the camera and switch it on, or choose one with "
                   "--camera"));
        return nullptr;
    }
    if (status != kStatusOk) {
        std::string message =
            std::string(_("reading the camera failed:")) + " " + camera_status_message(status);
        cli_fail(message.c_str());
        return nullptr;
    }
    return camera;
}
