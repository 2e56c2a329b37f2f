// Configuration descriptors as any device may send them: every interface
// and endpoint is found without reading past the bytes, and a
// select-configuration request is built for the interfaces found.
#include "driver/kernel/kernel.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < sizeof(USB_CONFIGURATION_DESCRIPTOR) || size > 0xFFFF) {
        return 0;
    }
    // The driver reads exactly wTotalLength bytes: hold the buffer to that.
    std::vector<uint8_t> bytes(data, data + size);
    USHORT total = static_cast<USHORT>(bytes[2] | bytes[3] << 8);
    if (total > size) {
        total = static_cast<USHORT>(size);
        bytes[2] = static_cast<uint8_t>(total);
        bytes[3] = static_cast<uint8_t>(total >> 8);
    }
    bytes.resize(total);
    auto* configuration = reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    for (USB_INTERFACE_DESCRIPTOR* interface =
             USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, -1, -1, -1);
         interface != nullptr && list.size() < 32;
         interface = USBD_ParseConfigurationDescriptorEx(
             configuration, reinterpret_cast<uint8_t*>(interface) + interface->bLength, -1, -1, -1,
             -1, -1)) {
        list.push_back({interface, nullptr});
        uint8_t* at = reinterpret_cast<uint8_t*>(interface) + interface->bLength;
        while (USB_COMMON_DESCRIPTOR* endpoint =
                   USBD_ParseDescriptors(bytes.data(), total, at, USB_ENDPOINT_DESCRIPTOR_TYPE)) {
            at = reinterpret_cast<uint8_t*>(endpoint) + endpoint->bLength;
        }
    }
    list.push_back({nullptr, nullptr});
    if (URB* urb = USBD_CreateConfigurationRequestEx(configuration, list.data())) {
        for (const USBD_INTERFACE_LIST_ENTRY& entry : list) {
            if (entry.Interface != nullptr && entry.Interface->NumberOfPipes > 0) {
                entry.Interface->Pipes[entry.Interface->NumberOfPipes - 1].PipeFlags = 0;
            }
        }
        ExFreePool(urb);
    }
    return 0;
}
