/*
 * Simulates the kernel's device objects, each one pool block holding the object and its extension,
 * numbered and recorded so that a deleted device can be told from a new one at a reused address.
 * Created devices go on the front of their driver's list and stay there until IoDeleteDevice
 * unlinks them. Attaching puts a device on top of another's whole stack and raises its StackSize.
 * DeviceRecordLock guards the numbers, the record, the driver lists and the attachment links, and
 * the interface registry takes it to read a device's number.
 */
#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

#include <cstring>

namespace {

// Only ever incremented, so a number names one device even when its address comes back for
// another.
int next_device_number = 0;
// Devices that exist, with their numbers (an address may be reused).
std::map<DEVICE_OBJECT*, int> live_devices;

} // namespace

// A function-local static, so it is constructed on first use whichever file asks first.
std::mutex& DeviceRecordLock() {
    static std::mutex lock;
    return lock;
}

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extension_size, const UNICODE_STRING*,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN, DEVICE_OBJECT** device) {
    PAGED_CODE();
    size_t bytes = sizeof(DEVICE_OBJECT) + extension_size;
    auto* created =
        static_cast<DEVICE_OBJECT*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kDeviceTag));
    if (created == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    memset(static_cast<void*>(created), 0, bytes);
    created->DriverObject = driver;
    created->Flags = DO_DEVICE_INITIALIZING;
    // The extension sits right after the object in the same block, so created + 1 points at it; an
    // extension_size of 0 leaves DeviceExtension null.
    created->DeviceExtension = extension_size > 0 ? created + 1 : nullptr;
    created->DeviceType = type;
    created->StackSize = 1;
    created->Characteristics = characteristics;
    created->DeviceObjectExtension = new DEVOBJ_EXTENSION;
    // Held to the end of the function, so the number, the record and the driver's list change
    // together.
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    created->DeviceObjectExtension->number = next_device_number++;
    live_devices[created] = created->DeviceObjectExtension->number;
    created->NextDevice = driver->DeviceObject;
    driver->DeviceObject = created;
    *device = created;
    return STATUS_SUCCESS;
}

void IoDeleteDevice(DEVICE_OBJECT* device) {
    ForgetDeviceInterfaces(device);
    {
        std::lock_guard<std::mutex> hold(DeviceRecordLock());
        if (device->DeviceObjectExtension->AttachedTo != nullptr) {
            KernelFault("device deleted while still attached to a lower device");
        }
        // Walks by the pointer that links to each entry, so the list head and a middle entry are
        // unlinked the same way.
        DEVICE_OBJECT** link = &device->DriverObject->DeviceObject;
        while (*link != nullptr && *link != device) {
            link = &(*link)->NextDevice;
        }
        // A device not on its driver's list is reported and nothing is freed.
        if (*link == nullptr) {
            KernelFault("device deleted twice or never created");
            return;
        }
        *link = device->NextDevice;
        live_devices.erase(device);
    }
    // The object and its extension go in one free, as they were allocated in one block.
    delete device->DeviceObjectExtension;
    ExFreePool(device);
}

DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    // The source goes on the top of target's stack, not necessarily on target itself; its
    // StackSize is one more than the device under it, so one on a size-1 device gets 2.
    DEVICE_OBJECT* top = target;
    while (top->AttachedDevice != nullptr) {
        top = top->AttachedDevice;
    }
    top->AttachedDevice = source;
    source->DeviceObjectExtension->AttachedTo = top;
    source->StackSize = static_cast<CCHAR>(top->StackSize + 1);
    return top;
}

// target is the lower device; whatever sits directly on it is unhooked.
void IoDetachDevice(DEVICE_OBJECT* target) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    DEVICE_OBJECT* source = target->AttachedDevice;
    if (source == nullptr) {
        KernelFault("IoDetachDevice on a device with nothing attached");
        return;
    }
    target->AttachedDevice = nullptr;
    source->DeviceObjectExtension->AttachedTo = nullptr;
}

DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    while (device->AttachedDevice != nullptr) {
        device = device->AttachedDevice;
    }
    return device;
}

std::vector<DEVICE_OBJECT*> LiveDevices() {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    std::vector<DEVICE_OBJECT*> devices;
    for (const auto& [device, number] : live_devices) {
        devices.push_back(device);
    }
    return devices;
}

// Both address and number must match: a new device at a deleted one's address has a new number, so
// the stale pair answers false.
bool DeviceExists(DEVICE_OBJECT* device, int number) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    auto found = live_devices.find(device);
    return found != live_devices.end() && found->second == number;
}
