// The --camera option shared by the commands that talk to a camera, and
// opening the camera it names.
#ifndef CLI_CAMERA_OPTION_H
#define CLI_CAMERA_OPTION_H

#include "camera/camera_context.h"

#include <memory>
#include <string>
#include <vector>

struct CameraArguments {
    std::string
        camera_name; // "usb", "demo", "sim:DIR", "driver:DIR"; IMAGEHARBOR_CAMERA by default
    std::vector<std::string> other; // the remaining arguments, in order
};

// Takes "--camera CAMERA" and "--camera=CAMERA" out of argv[1..argc-1]. False
// (after printing why, as a usage error of the command argv[0]) when the
// option lacks its value.
bool parse_camera_arguments(int argc, char** argv, CameraArguments* out);

// Takes "--json" from the arguments left after --camera, for the commands
// that print either text or JSON; false (after a usage error of the
// command) when any other argument is left.
bool parse_json_option(const char* command, const std::vector<std::string>& other, bool* json);

// The transport of the named camera; null after printing why it cannot be used.
std::unique_ptr<CameraTransport> open_camera_transport(const std::string& camera_name);

// Opens the camera and refreshes it; null after printing why it failed.
std::unique_ptr<CameraContext> open_camera(const std::string& camera_name);

// "0x13000004 (the camera does not report this value)", translated.
std::string camera_status_message(int32_t status);

#endif
