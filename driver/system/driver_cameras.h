// The machine behind "driver:DIR": the camera driver zarnusb loaded once,
// and each simulated camera folder plugged into a USB port of its own,
// where the driver configures it and registers the device interface that
// programs enumerate through the Win32 layer (driver/win32).
#ifndef DRIVER_SYSTEM_DRIVER_CAMERAS_H
#define DRIVER_SYSTEM_DRIVER_CAMERAS_H

#include <string>

// Plugs in the simulated camera kept in DIR (as for "sim:DIR"); it stays
// plugged in until the process ends, and a folder already plugged in is
// left as it is. False with a one-line reason when DIR cannot serve as a
// camera or the driver fails to start the device.
bool PlugDriverCamera(const std::string& dir, std::string* error);

// Pulls the camera of DIR out of its port (surprise removal); the port is
// gone once the camera's last handle is closed. Nothing when DIR is not
// plugged in.
void UnplugDriverCamera(const std::string& dir);

#endif
