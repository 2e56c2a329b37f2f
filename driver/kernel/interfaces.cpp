/*
 * Keeps a process-wide list of device interfaces, each named by a link built from its physical
 * device's number and the interface class GUID. Registration adds an entry disabled,
 * IoSetDeviceInterfaceState turns it on or off by the link's text, and only enabled entries are
 * listed by EnabledInterfaces or opened by OpenDeviceInterface, which hands out the top of the
 * device's stack with its reference count raised. IoDeleteDevice drops a device's entries through
 * ForgetDeviceInterfaces. interface_lock guards the list; OpenDeviceInterface takes
 * DeviceRecordLock inside it, and registration releases DeviceRecordLock before taking
 * interface_lock.
 */
#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

#include <cctype>
#include <cstdio>

namespace {

struct DeviceInterface {
    GUID interface_class;
    DEVICE_OBJECT* physical_device;
    // The full link text, as handed back to the driver and compared on every lookup.
    std::u16string link;
    bool enabled;
};

std::mutex interface_lock;
std::vector<DeviceInterface> interfaces;

// The number is zero-padded to four digits and the GUID written in upper-case hex, so device 7
// gives a link with DEV_0007; each ASCII char is then widened one to one into UTF-16.
std::u16string LinkName(int device_number, const GUID& interface_class) {
    char text[96];
    snprintf(text, sizeof text,
             "\\??\\SIMBUS#DEV_%04d#{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
             device_number, interface_class.Data1, interface_class.Data2, interface_class.Data3,
             interface_class.Data4[0], interface_class.Data4[1], interface_class.Data4[2],
             interface_class.Data4[3], interface_class.Data4[4], interface_class.Data4[5],
             interface_class.Data4[6], interface_class.Data4[7]);
    std::u16string link;
    for (const char* c = text; *c != 0; ++c) {
        link += static_cast<char16_t>(*c);
    }
    return link;
}

// Length is in bytes and the buffer need not end in a zero, so the length alone bounds the copy.
std::u16string Text(const UNICODE_STRING* string) {
    return std::u16string(string->Buffer, string->Length / sizeof(WCHAR));
}

} // namespace

NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physical_device, const GUID* interface_class,
                                   const UNICODE_STRING*, UNICODE_STRING* symbolic_link_name) {
    PAGED_CODE();
    int number;
    {
        // The number is read under the device lock, which is released before interface_lock is
        // taken below.
        std::lock_guard<std::mutex> hold(DeviceRecordLock());
        number = physical_device->DeviceObjectExtension->number;
    }
    std::u16string link = LinkName(number, *interface_class);
    // One more WCHAR for the terminator: Length counts only the characters while MaximumLength
    // includes it.
    size_t bytes = (link.size() + 1) * sizeof(WCHAR);
    auto* buffer = static_cast<WCHAR*>(ExAllocatePoolWithTag(PagedPool, bytes, kStringTag));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlCopyMemory(buffer, link.c_str(), bytes);
    symbolic_link_name->Buffer = buffer;
    symbolic_link_name->Length = static_cast<USHORT>(link.size() * sizeof(WCHAR));
    symbolic_link_name->MaximumLength = static_cast<USHORT>(bytes);
    std::lock_guard<std::mutex> hold(interface_lock);
    // Registering the same class on the same device again still returns a fresh buffer but adds no
    // second entry, so the existing entry's enabled state is kept.
    for (const DeviceInterface& known : interfaces) {
        if (known.link == link) {
            return STATUS_SUCCESS;
        }
    }
    interfaces.push_back(DeviceInterface{*interface_class, physical_device, link, false});
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(const UNICODE_STRING* symbolic_link_name, BOOLEAN enable) {
    PAGED_CODE();
    std::u16string link = Text(symbolic_link_name);
    std::lock_guard<std::mutex> hold(interface_lock);
    for (DeviceInterface& known : interfaces) {
        if (known.link == link) {
            // Enabling twice answers STATUS_OBJECT_NAME_EXISTS and leaves the entry enabled;
            // disabling always succeeds, even when already disabled.
            if (enable && known.enabled) {
                return STATUS_OBJECT_NAME_EXISTS;
            }
            known.enabled = enable != FALSE;
            return STATUS_SUCCESS;
        }
    }
    // No registered link has exactly this text, case included.
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

void ForgetDeviceInterfaces(DEVICE_OBJECT* physical_device) {
    std::lock_guard<std::mutex> hold(interface_lock);
    // Rebuilds the list without the device's entries, keeping the others in order.
    std::vector<DeviceInterface> kept;
    for (DeviceInterface& known : interfaces) {
        if (known.physical_device != physical_device) {
            kept.push_back(known);
        }
    }
    interfaces.swap(kept);
}

namespace ksim {

std::vector<std::string> EnabledInterfaces(const GUID& interface_class) {
    std::lock_guard<std::mutex> hold(interface_lock);
    std::vector<std::string> links;
    for (const DeviceInterface& known : interfaces) {
        if (known.enabled && known.interface_class == interface_class) {
            // Wraps the stored text without copying so Utf8 can convert it; MaximumLength stays 0
            // as nothing writes through it.
            UNICODE_STRING link{static_cast<USHORT>(known.link.size() * sizeof(WCHAR)), 0,
                                const_cast<WCHAR*>(known.link.data())};
            links.push_back(Utf8(link));
        }
    }
    return links;
}

DEVICE_OBJECT* OpenDeviceInterface(const std::string& link) {
    // Links match case-insensitively, byte by byte with ASCII tolower on the UTF-8 text.
    auto lower = [](std::string text) {
        for (char& c : text) {
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        }
        return text;
    };
    std::lock_guard<std::mutex> hold(interface_lock);
    for (const DeviceInterface& known : interfaces) {
        UNICODE_STRING name{static_cast<USHORT>(known.link.size() * sizeof(WCHAR)), 0,
                            const_cast<WCHAR*>(known.link.data())};
        if (known.enabled && lower(Utf8(name)) == lower(link)) {
            // Requests then start at the highest driver attached over the physical device; each
            // success needs one CloseDeviceReference on the returned pointer.
            DEVICE_OBJECT* top = IoGetAttachedDevice(known.physical_device);
            InterlockedIncrement(&top->ReferenceCount);
            return top;
        }
    }
    return nullptr;
}

void CloseDeviceReference(DEVICE_OBJECT* device) {
    InterlockedDecrement(&device->ReferenceCount);
}

// Counts a device's entries whether enabled or not.
size_t RegisteredInterfaces(DEVICE_OBJECT* physical_device) {
    std::lock_guard<std::mutex> hold(interface_lock);
    size_t count = 0;
    for (const DeviceInterface& known : interfaces) {
        count += known.physical_device == physical_device;
    }
    return count;
}

} // namespace ksim
