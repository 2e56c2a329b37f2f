/*
 * Turns a camera spec into a transport: the USB spec, the demo camera name, or the
 * simulated-camera prefix followed by a folder. The default spec comes from an environment
 * variable.
 */
#include "camera/camera_selection.h"

#include "camera/samples/demo_camera.h"
#include "camera/simulated_transport.h"
#include "camera/usb_transport.h"

#include <cstdlib>

std::string DefaultCameraSpec() {
    const char* value = std::getenv(kCameraEnvironmentVariable);
    // An unset variable and an empty one both fall back to the USB spec.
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
    // The spec must begin with the prefix and have at least one character after it; the bare
    // prefix falls through to the error.
    if (camera_name.compare(0, prefix.size(), prefix) == 0 && camera_name.size() > prefix.size()) {
        return SimulatedTransport::Open(camera_name.substr(prefix.size()), error);
    }
    *error = "not 'usb', 'demo' or 'sim:DIR'";
    return nullptr;
}
