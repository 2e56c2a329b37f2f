/*
 * Builds raw USB descriptor bytes: for a camera, a configuration with one vendor-specific
 * interface and two bulk endpoints; for a root hub, a device descriptor followed by a
 * configuration with one interrupt endpoint. Both go through AppendConfiguration, which writes the
 * configuration, interface and endpoint descriptors in that order, with the total length derived
 * from the endpoint count.
 */
#include "tools/virtual-camera/usb_descriptors.h"

#include "camera/wire/usb_device.h"

namespace vusb {
namespace {

// Descriptor type codes and endpoint transfer types as the USB specification numbers them.
constexpr uint8_t kConfigurationType = 2;
constexpr uint8_t kInterfaceType = 4;
constexpr uint8_t kEndpointType = 5;
constexpr uint8_t kBulk = 2;
constexpr uint8_t kInterrupt = 3;

void AppendConfiguration(std::vector<uint8_t>* out, uint8_t interface_class,
                         const std::vector<std::vector<uint8_t>>& endpoints) {
    // wTotalLength counts the configuration (9 bytes), the interface (9 bytes) and 7 bytes per
    // endpoint, so two endpoints give 32; it is written low byte first.
    const uint16_t total = static_cast<uint16_t>(9 + 9 + 7 * endpoints.size());
    const std::vector<uint8_t> configuration = {9,
                                                kConfigurationType,
                                                static_cast<uint8_t>(total & 0xFF),
                                                static_cast<uint8_t>(total >> 8),
                                                1,    // one interface
                                                1,    // bConfigurationValue
                                                0,    // no string
                                                0x80, // bus powered
                                                50};  // 100 mA
    // Interface number 0, alternate setting 0, then the endpoint count and class, with subclass,
    // protocol and string index all 0.
    const std::vector<uint8_t> interface = {
        9, kInterfaceType, 0, 0, static_cast<uint8_t>(endpoints.size()), interface_class, 0, 0, 0};
    out->insert(out->end(), configuration.begin(), configuration.end());
    out->insert(out->end(), interface.begin(), interface.end());
    for (const auto& endpoint : endpoints)
        out->insert(out->end(), endpoint.begin(), endpoint.end());
}

// The maximum packet size is stored little-endian; interval 0 is used for the bulk endpoints.
std::vector<uint8_t> Endpoint(uint8_t address, uint8_t type, uint16_t packet, uint8_t interval) {
    return {7,
            kEndpointType,
            address,
            type,
            static_cast<uint8_t>(packet & 0xFF),
            static_cast<uint8_t>(packet >> 8),
            interval};
}

} // namespace

std::vector<uint8_t> CameraConfiguration() {
    std::vector<uint8_t> out;
    // Class 0xFF marks the interface as vendor-specific.
    AppendConfiguration(&out, 0xFF,
                        {Endpoint(wire::kBulkInEndpoint, kBulk, wire::kBulkMaxPacketSize, 0),
                         Endpoint(wire::kBulkOutEndpoint, kBulk, wire::kBulkMaxPacketSize, 0)});
    return out;
}

std::vector<uint8_t> RootHubDescriptors() {
    wire::DeviceDescriptor device;
    device.usb_version = 0x0200;
    device.device_class = 9; // hub
    device.device_protocol = 1;
    device.vendor_id = 0x1D6B;
    device.product_id = 0x0002;
    device.device_release = 0x0601;
    const auto bytes = device.Encode();
    // The device descriptor precedes the configuration in one buffer, whereas CameraConfiguration
    // returns the configuration alone.
    std::vector<uint8_t> out(bytes.begin(), bytes.end());
    // The hub interface has a single interrupt IN endpoint, 0x81, with 4-byte packets.
    AppendConfiguration(&out, 9, {Endpoint(0x81, kInterrupt, 4, 12)});
    return out;
}

} // namespace vusb
