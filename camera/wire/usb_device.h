// The camera's USB identity: its 18-byte device descriptor, the bulk
// endpoints and the device release numbers that select the protocol
// generation.
#ifndef CAMERA_WIRE_USB_DEVICE_H
#define CAMERA_WIRE_USB_DEVICE_H

#include "camera/wire/byte_order.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace wire {

constexpr uint8_t kBulkInEndpoint = 0x81;  // camera to host
constexpr uint8_t kBulkOutEndpoint = 0x01; // host to camera
// The camera is a full-speed (USB 1.1) device: its bulk endpoints move
// packets of at most 64 bytes.
constexpr uint16_t kBulkMaxPacketSize = 64;

// bcdDevice values; any other release is a protocol the host does not speak.
constexpr uint16_t kReleaseFirstGeneration = 0x0000;
constexpr uint16_t kReleaseSecondGeneration = 0x0001;

// The maker's USB vendor id, shared by the model table and the simulated
// camera. 0xFFFF is assigned to no company.
constexpr uint16_t kMakerVendorId = 0xFFFF;

constexpr size_t kDeviceDescriptorSize = 18;
constexpr uint8_t kDeviceDescriptorType = 1;

struct DeviceDescriptor {
    uint16_t usb_version = 0x0110;   // bcdUSB
    uint8_t device_class = 0xFF;     // byte 4: vendor specific
    uint8_t device_subclass = 0;     // byte 5
    uint8_t device_protocol = 0;     // byte 6
    uint8_t max_packet_size0 = 64;   // byte 7
    uint16_t vendor_id = 0;          // bytes 8-9
    uint16_t product_id = 0;         // bytes 10-11
    uint16_t device_release = 0;     // bytes 12-13, bcdDevice
    uint8_t manufacturer_string = 0; // byte 14
    uint8_t product_string = 0;      // byte 15
    uint8_t serial_string = 0;       // byte 16
    uint8_t configuration_count = 1; // byte 17

    std::array<uint8_t, kDeviceDescriptorSize> Encode() const {
        std::array<uint8_t, kDeviceDescriptorSize> out{};
        out[0] = static_cast<uint8_t>(kDeviceDescriptorSize);
        out[1] = kDeviceDescriptorType;
        WriteLe16(&out[2], usb_version);
        out[4] = device_class;
        out[5] = device_subclass;
        out[6] = device_protocol;
        out[7] = max_packet_size0;
        WriteLe16(&out[8], vendor_id);
        WriteLe16(&out[10], product_id);
        WriteLe16(&out[12], device_release);
        out[14] = manufacturer_string;
        out[15] = product_string;
        out[16] = serial_string;
        out[17] = configuration_count;
        return out;
    }

    // False when fewer than 18 bytes are given; the type byte is not checked.
    static bool Decode(const uint8_t* data, size_t length, DeviceDescriptor* out) {
        if (data == nullptr || out == nullptr || length < kDeviceDescriptorSize)
            return false;
        out->usb_version = ReadLe16(&data[2]);
        out->device_class = data[4];
        out->device_subclass = data[5];
        out->device_protocol = data[6];
        out->max_packet_size0 = data[7];
        out->vendor_id = ReadLe16(&data[8]);
        out->product_id = ReadLe16(&data[10]);
        out->device_release = ReadLe16(&data[12]);
        out->manufacturer_string = data[14];
        out->product_string = data[15];
        out->serial_string = data[16];
        out->configuration_count = data[17];
        return true;
    }
};

} // namespace wire

#endif
