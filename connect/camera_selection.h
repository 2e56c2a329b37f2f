// Choosing the camera a program talks to: "usb" (the first USB camera),
// "demo" (the demo camera, made in the user's cache folder on first use),
// "sim:DIR" (the simulated camera kept in the folder DIR) or "driver:DIR"
// (that camera plugged into the simulated machine and reached through the
// camera's driver zarnusb).
#ifndef CONNECT_CAMERA_SELECTION_H
#define CONNECT_CAMERA_SELECTION_H

#include "camera/camera_transport.h"

#include <memory>
#include <string>

// Gives every program its default camera when set.
constexpr char kCameraEnvironmentVariable[] = "IMAGEHARBOR_CAMERA";
constexpr char kUsbCameraSpec[] = "usb";
constexpr char kSimulatedCameraPrefix[] = "sim:";
constexpr char kDriverCameraPrefix[] = "driver:";

// The value of IMAGEHARBOR_CAMERA, or "usb" when it is unset or empty.
std::string DefaultCameraSpec();

// The transport for `camera_name`; null with a one-line reason in *error for an
// unknown name or a folder that cannot serve as a simulated camera.
std::unique_ptr<CameraTransport> OpenCameraTransport(const std::string& camera_name,
                                                     std::string* error);

#endif
