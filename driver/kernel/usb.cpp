#include "driver/kernel/usb.h"
#include "driver/kernel/kernel_internal.h"

namespace {

constexpr ULONG kUrbTag = ZARN_POOL_TAG('U', 's', 'b', 'D');

ULONG InterfaceInformationSize(ULONG pipes) {
    ULONG extra = pipes > 1 ? pipes - 1 : 0;
    return static_cast<ULONG>(sizeof(USBD_INTERFACE_INFORMATION) +
                              extra * sizeof(USBD_PIPE_INFORMATION));
}

} // namespace

USB_COMMON_DESCRIPTOR* USBD_ParseDescriptors(PVOID buffer, ULONG total_length, PVOID start,
                                             LONG descriptor_type) {
    auto* first = static_cast<UCHAR*>(buffer);
    auto* end = first + total_length;
    auto* at = static_cast<UCHAR*>(start);
    while (at >= first && at + sizeof(USB_COMMON_DESCRIPTOR) <= end) {
        auto* common = reinterpret_cast<USB_COMMON_DESCRIPTOR*>(at);
        if (common->bLength < sizeof(USB_COMMON_DESCRIPTOR) || at + common->bLength > end) {
            return nullptr;
        }
        if (common->bDescriptorType == descriptor_type) {
            return common;
        }
        at += common->bLength;
    }
    return nullptr;
}

USB_INTERFACE_DESCRIPTOR*
USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* configuration, PVOID start,
                                    LONG interface_number, LONG alternate_setting,
                                    LONG interface_class, LONG interface_subclass,
                                    LONG interface_protocol) {
    auto matches = [](LONG wanted, UCHAR value) { return wanted == -1 || wanted == value; };
    ULONG total = configuration->wTotalLength;
    auto* end = reinterpret_cast<UCHAR*>(configuration) + total;
    auto* at = static_cast<UCHAR*>(start);
    while (USB_COMMON_DESCRIPTOR* found =
               USBD_ParseDescriptors(configuration, total, at, USB_INTERFACE_DESCRIPTOR_TYPE)) {
        auto* candidate = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(found);
        if (found->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
            reinterpret_cast<UCHAR*>(found) + sizeof(USB_INTERFACE_DESCRIPTOR) <= end &&
            matches(interface_number, candidate->bInterfaceNumber) &&
            matches(alternate_setting, candidate->bAlternateSetting) &&
            matches(interface_class, candidate->bInterfaceClass) &&
            matches(interface_subclass, candidate->bInterfaceSubClass) &&
            matches(interface_protocol, candidate->bInterfaceProtocol)) {
            return candidate;
        }
        at = reinterpret_cast<UCHAR*>(found) + found->bLength;
    }
    return nullptr;
}

URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                       USBD_INTERFACE_LIST_ENTRY* interface_list) {
    ULONG bytes = static_cast<ULONG>(offsetof(_URB_SELECT_CONFIGURATION, Interface));
    for (USBD_INTERFACE_LIST_ENTRY* entry = interface_list; entry->InterfaceDescriptor != nullptr;
         ++entry) {
        bytes += InterfaceInformationSize(entry->InterfaceDescriptor->bNumEndpoints);
    }
    if (bytes < sizeof(URB)) {
        bytes = sizeof(URB);
    }
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kUrbTag));
    if (urb == nullptr) {
        return nullptr;
    }
    RtlZeroMemory(urb, bytes);
    auto* at = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
    for (USBD_INTERFACE_LIST_ENTRY* entry = interface_list; entry->InterfaceDescriptor != nullptr;
         ++entry) {
        USB_INTERFACE_DESCRIPTOR* descriptor = entry->InterfaceDescriptor;
        auto* information = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(at);
        ULONG size = InterfaceInformationSize(descriptor->bNumEndpoints);
        information->Length = static_cast<USHORT>(size);
        information->InterfaceNumber = descriptor->bInterfaceNumber;
        information->AlternateSetting = descriptor->bAlternateSetting;
        information->NumberOfPipes = descriptor->bNumEndpoints;
        for (ULONG pipe = 0; pipe < information->NumberOfPipes; ++pipe) {
            information->Pipes[pipe].MaximumTransferSize = PAGE_SIZE;
        }
        entry->Interface = information;
        at += size;
    }
    UsbBuildSelectConfigurationRequest(urb, static_cast<USHORT>(bytes), configuration);
    return urb;
}
