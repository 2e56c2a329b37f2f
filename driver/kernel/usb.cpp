/*
 * Walks a configuration descriptor's bytes as a device sends them, stepping by each descriptor's
 * own bLength, to find descriptors of one type or interfaces that match optional criteria; it also
 * builds a select-configuration URB sized from the endpoint counts of the chosen interfaces.
 * USBD_ParseConfigurationDescriptorEx calls USBD_ParseDescriptors repeatedly, bounded by
 * wTotalLength, and resumes just past each interface it rejects. USBD_CreateConfigurationRequestEx
 * walks the null-terminated list twice: first to total the size, then to fill each interface's
 * information back to back and point the list entry at it.
 */
#include "driver/kernel/usb.h"
#include "driver/kernel/kernel_internal.h"

namespace {

constexpr ULONG kUsbdTag = ZARN_POOL_TAG('U', 's', 'b', 'd');

// -1 is a wildcard; any other criterion must equal the byte exactly, so a value such as 256 never
// matches.
bool Matches(LONG wanted, UCHAR value) {
    return wanted == -1 || wanted == value;
}

} // namespace

USB_COMMON_DESCRIPTOR* USBD_ParseDescriptors(PVOID buffer, ULONG total_length, PVOID start,
                                             LONG descriptor_type) {
    const UCHAR* begin = static_cast<const UCHAR*>(buffer);
    const UCHAR* end = begin + total_length;
    const UCHAR* at = static_cast<const UCHAR*>(start);
    // A start before the buffer finds nothing, and a start at or past end leaves end - at below 2,
    // so the loop never runs.
    if (at < begin) {
        return nullptr;
    }
    // Two bytes are needed to read bLength and bDescriptorType.
    while (end - at >= 2) {
        UCHAR length = at[0];
        // A length of 0 would never advance, and 1 would overlap the next header; a length longer
        // than what remains would step past end. Either case ends the whole search instead of
        // skipping ahead.
        if (length < 2 || length > end - at) {
            return nullptr;
        }
        if (at[1] == descriptor_type) {
            return reinterpret_cast<USB_COMMON_DESCRIPTOR*>(const_cast<UCHAR*>(at));
        }
        at += length;
    }
    return nullptr;
}

USB_INTERFACE_DESCRIPTOR*
USBD_ParseConfigurationDescriptorEx(USB_CONFIGURATION_DESCRIPTOR* configuration, PVOID start,
                                    LONG interface_number, LONG alternate_setting,
                                    LONG interface_class, LONG interface_subclass,
                                    LONG interface_protocol) {
    // wTotalLength alone bounds the search, so the caller's buffer must hold at least that many
    // bytes.
    ULONG total = configuration->wTotalLength;
    auto* at = static_cast<UCHAR*>(start);
    while (USB_COMMON_DESCRIPTOR* found =
               USBD_ParseDescriptors(configuration, total, at, USB_INTERFACE_DESCRIPTOR_TYPE)) {
        auto* interface = reinterpret_cast<USB_INTERFACE_DESCRIPTOR*>(found);
        // Requiring nine bytes keeps the field reads inside this descriptor, which
        // USBD_ParseDescriptors has already checked fits within total.
        if (found->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
            Matches(interface_number, interface->bInterfaceNumber) &&
            Matches(alternate_setting, interface->bAlternateSetting) &&
            Matches(interface_class, interface->bInterfaceClass) &&
            Matches(interface_subclass, interface->bInterfaceSubClass) &&
            Matches(interface_protocol, interface->bInterfaceProtocol)) {
            return interface;
        }
        // The search resumes after the rejected interface; resuming at it would find it again and
        // never end.
        at = reinterpret_cast<UCHAR*>(found) + found->bLength;
    }
    return nullptr;
}

URB* USBD_CreateConfigurationRequestEx(USB_CONFIGURATION_DESCRIPTOR* configuration,
                                       USBD_INTERFACE_LIST_ENTRY* interface_list) {
    // Size starts with the fixed part before the first interface. GET_USBD_INTERFACE_SIZE then
    // adds each interface, whose first pipe is already inside USBD_INTERFACE_INFORMATION.
    size_t size = offsetof(URB_SELECT_CONFIGURATION, Interface);
    size_t interfaces = 0;
    for (USBD_INTERFACE_LIST_ENTRY* entry = interface_list; entry->InterfaceDescriptor != nullptr;
         ++entry) {
        size += GET_USBD_INTERFACE_SIZE(entry->InterfaceDescriptor->bNumEndpoints);
        ++interfaces;
    }
    // UrbHeader.Length is a USHORT, so a size above 0xFFFF could not be recorded.
    if (interfaces == 0 || size > 0xFFFF) {
        return nullptr;
    }
    auto* urb = static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdTag));
    if (urb == nullptr) {
        return nullptr;
    }
    // Zeroing leaves the handles, class fields and pipe details at zero; only MaximumTransferSize
    // is preset below.
    RtlZeroMemory(urb, size);
    urb->UrbHeader.Length = static_cast<USHORT>(size);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
    urb->UrbSelectConfiguration.ConfigurationDescriptor = configuration;
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (USBD_INTERFACE_LIST_ENTRY* entry = interface_list; entry->InterfaceDescriptor != nullptr;
         ++entry) {
        const USB_INTERFACE_DESCRIPTOR* descriptor = entry->InterfaceDescriptor;
        info->Length = static_cast<USHORT>(GET_USBD_INTERFACE_SIZE(descriptor->bNumEndpoints));
        info->InterfaceNumber = descriptor->bInterfaceNumber;
        info->AlternateSetting = descriptor->bAlternateSetting;
        info->NumberOfPipes = descriptor->bNumEndpoints;
        for (ULONG pipe = 0; pipe < info->NumberOfPipes; ++pipe) {
            info->Pipes[pipe].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
        }
        // entry->Interface lets the caller find its interface's information inside the URB.
        entry->Interface = info;
        // The step uses the Length just written, which is the same amount the first pass added, so
        // the interfaces sit back to back and end exactly at size.
        info = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(reinterpret_cast<char*>(info) +
                                                             info->Length);
    }
    return urb;
}
