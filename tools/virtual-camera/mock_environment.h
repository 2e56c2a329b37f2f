// Running programs against the virtual buses: libusb and libudev, and
// umockdev's test bed itself, see the virtual /sys and /dev only through
// umockdev's preload library. AddressSanitizer insists that its runtime
// comes first among the loaded libraries, so a sanitized program names it
// before the preload library (rather than switching that check off).
#ifndef TOOLS_VIRTUAL_CAMERA_MOCK_ENVIRONMENT_H
#define TOOLS_VIRTUAL_CAMERA_MOCK_ENVIRONMENT_H

#include <string>

namespace vusb {

// Restarts this program (argv as given) under the preload library unless it
// already runs under it; returns only when it does, or with a reason when
// the restart failed.
bool EnsureMockEnvironment(char** argv, std::string* error);

} // namespace vusb

#endif
