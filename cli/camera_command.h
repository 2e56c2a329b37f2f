// What the storage and download commands share: opening the camera named by
// --camera as a HollinCamera facade, and the checks every such command
// starts with.
#ifndef CLI_CAMERA_COMMAND_H
#define CLI_CAMERA_COMMAND_H

#include "camera/hollin_camera.h"

#include <memory>
#include <string>

// Opens the named camera ("usb", "demo" or "sim:DIR"); prints the
// reason and returns null when it cannot be used.
std::unique_ptr<HollinCamera> OpenCamera(const std::string& camera_name);

// Opens the camera and refreshes it, refusing one that is not attached or
// not in its normal firmware; prints the reason and returns null then.
std::unique_ptr<HollinCamera> OpenRefreshedCamera(const std::string& camera_name);

// "internal" -> 1, "card" -> 2, anything else 0.
int ParseMedium(const std::string& text);

// Prints "<what>: <status and its meaning>" as a one-line error; returns 1.
int CameraFailure(const std::string& what, int32_t status);

#endif
