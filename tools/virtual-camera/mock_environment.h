// Running programs against the virtual buses: libusb and libudev see the
// test bed only through umockdev's preload library. A sanitizer runtime
// insists on coming first among the preloaded libraries, so it is named
// first when the program was built with one.
#ifndef TOOLS_VIRTUAL_CAMERA_MOCK_ENVIRONMENT_H
#define TOOLS_VIRTUAL_CAMERA_MOCK_ENVIRONMENT_H

#include <string>

namespace vusb {

// LD_PRELOAD for a program that is to see the virtual buses: the sanitizer
// runtime this program uses (if any), the umockdev preload library, then
// what `current` already preloads.
std::string MockPreload(const std::string& current);

// Restarts this program (argv as given) under the preload library unless it
// already runs under it; returns only when it does, or with a reason when
// the restart failed.
bool EnsureMockEnvironment(char** argv, std::string* error);

} // namespace vusb

#endif
