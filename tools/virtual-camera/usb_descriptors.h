// What the kernel shows of a USB device in sysfs: the "descriptors" file
// (device descriptor followed by the configuration) of the virtual camera
// and of a root hub.
#ifndef TOOLS_VIRTUAL_CAMERA_USB_DESCRIPTORS_H
#define TOOLS_VIRTUAL_CAMERA_USB_DESCRIPTORS_H

#include <cstdint>
#include <vector>

namespace vusb {

// The camera's one configuration: interface 0 (vendor specific) with the
// bulk endpoints 0x81 (in) and 0x01 (out), 64-byte packets.
std::vector<uint8_t> CameraConfiguration();

// A USB 2.0 root hub of the Linux Foundation's id 1d6b:0002.
std::vector<uint8_t> RootHubDescriptors();

} // namespace vusb

#endif
