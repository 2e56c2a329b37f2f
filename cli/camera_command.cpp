/*
 * Opens the camera named on the command line as a HollinCamera that converts pictures with
 * ConvertWithPipeline. OpenRefreshedCamera runs its checks in a fixed order: the connection, then
 * a refresh, then the firmware mode. It prints a message and returns null at the first check that
 * fails. ParseMedium and CameraFailure give the medium numbers and error lines that the storage
 * commands share.
 */
#include "cli/camera_command.h"

#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "connect/pipeline_converter.h"

std::unique_ptr<HollinCamera> OpenCamera(const std::string& camera_name) {
    std::unique_ptr<CameraTransport> transport = open_camera_transport(camera_name);
    if (transport == nullptr) {
        return nullptr;
    }
    return std::make_unique<HollinCamera>(std::move(transport), ConvertWithPipeline);
}

std::unique_ptr<HollinCamera> OpenRefreshedCamera(const std::string& camera_name) {
    std::unique_ptr<HollinCamera> camera = OpenCamera(camera_name);
    if (!camera) {
        return nullptr;
    }
    // The connection is checked before Refresh, so an unattached camera gets the connection
    // message instead of a refresh status.
    if (camera->GetProperty(kPropertyConnected, nullptr) != 1) {
        cli_fail(_("Camera not detected. Check connection and try again"));
        return nullptr;
    }
    int32_t status = camera->Refresh();
    if (status != kStatusOk) {
        CameraFailure(_("reading the camera failed"), status);
        return nullptr;
    }
    if (camera->GetProperty(kPropertyFirmwareMode, nullptr) != wire::kFirmwareProduction) {
        cli_fail(_("Operation not permitted in boot loader mode"));
        return nullptr;
    }
    return camera;
}

int ParseMedium(const std::string& text) {
    if (text == "internal") {
        return 1;
    }
    return text == "card" ? 2 : 0;
}

int CameraFailure(const std::string& what, int32_t status) {
    return cli_fail((what + ": " + camera_status_message(status)).c_str());
}
