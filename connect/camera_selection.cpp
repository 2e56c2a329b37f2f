/*
 * Turns a camera name into a transport by testing the exact names "usb" and the demo name, then
 * the "sim:" and "driver:" prefixes, in that order. The default name comes from an environment
 * variable.
 */
#include "connect/camera_selection.h"

#include "camera/driver_transport.h"
#include "camera/samples/demo_camera.h"
#include "camera/usb_transport.h"
#include "connect/simulated_transport.h"
#include "driver/system/driver_cameras.h"

#include <cstdlib>

std::string DefaultCameraSpec() {
    const char* value = std::getenv(kCameraEnvironmentVariable);
    // An empty value counts as unset, so IMAGEHARBOR_CAMERA set to nothing still gives "usb".
    return value != nullptr && *value != '\0' ? value : kUsbCameraSpec;
}

std::unique_ptr<CameraTransport> OpenCameraTransport(const std::string& camera_name,
                                                     std::string* error) {
    if (camera_name == kUsbCameraSpec) {
        return std::make_unique<UsbTransport>();
    }
    if (camera_name == kDemoCameraName) {
        std::string folder;
        if (!PrepareDemoCamera(&folder, error)) {
            return nullptr;
        }
        return SimulatedTransport::Open(folder, error);
    }
    const std::string prefix = kSimulatedCameraPrefix;
    // The prefix needs at least one character after it: "sim:/cams/a" opens the folder "/cams/a",
    // while "sim:" alone falls through to the error.
    if (camera_name.compare(0, prefix.size(), prefix) == 0 && camera_name.size() > prefix.size()) {
        return SimulatedTransport::Open(camera_name.substr(prefix.size()), error);
    }
    const std::string driver_prefix = kDriverCameraPrefix;
    if (camera_name.compare(0, driver_prefix.size(), driver_prefix) == 0 &&
        camera_name.size() > driver_prefix.size()) {
        // The camera is plugged in before the transport is made, and the transport takes no
        // folder; if plugging fails, no transport is returned.
        if (!PlugDriverCamera(camera_name.substr(driver_prefix.size()), error)) {
            return nullptr;
        }
        return std::make_unique<DriverTransport>();
    }
    *error = "not 'usb', 'demo', 'sim:DIR' or 'driver:DIR'";
    return nullptr;
}
