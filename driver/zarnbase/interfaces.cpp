/*
 * Keeps each device's list of registered device interfaces, one entry per interface class, guarded
 * by the extension's interface_lock fast mutex. Registration stores the symbolic link name that
 * IoRegisterDeviceInterface returns, and the other functions look the entry up by class. Enabling
 * switches the interface state through that link name. Deregistering disables the interface, frees
 * the name, unlinks the entry and frees it. The Plug and Play code enables every interface at
 * start and disables them at surprise removal. It deregisters them all at removal.
 */
#include "driver/zarnbase/generic_internal.h"

namespace {

// link_name is allocated by IoRegisterDeviceInterface and freed in Forget.
struct RegisteredInterface {
    LIST_ENTRY links;
    GUID interface_class;
    UNICODE_STRING link_name;
};

// A linear search by class that answers the first match. Registration refuses duplicates, so there
// is at most one match. The caller holds interface_lock.
RegisteredInterface* Find(GenericExtension* extension, const GUID* interface_class) {
    for (LIST_ENTRY* entry = extension->interfaces.Flink; entry != &extension->interfaces;
         entry = entry->Flink) {
        auto* known = CONTAINING_RECORD(entry, RegisteredInterface, links);
        if (known->interface_class == *interface_class) {
            return known;
        }
    }
    return nullptr;
}

// The interface is disabled before its link name is freed, since the name is needed to disable it.
// The caller holds interface_lock.
void Forget(RegisteredInterface* known) {
    IoSetDeviceInterfaceState(&known->link_name, FALSE);
    RtlFreeUnicodeString(&known->link_name);
    RemoveEntryList(&known->links);
    ExFreePool(known);
}

} // namespace

NTSTATUS GenericRegisterInterface(GenericExtension* extension, const GUID* interface_class) {
    PAGED_CODE();
    ExAcquireFastMutex(&extension->interface_lock);
    // A class that is already registered answers STATUS_INVALID_PARAMETER and changes nothing.
    NTSTATUS status = STATUS_INVALID_PARAMETER;
    if (Find(extension, interface_class) == nullptr) {
        auto* known = static_cast<RegisteredInterface*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(RegisteredInterface), GENERIC_POOL_TAG));
        if (known == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            status = IoRegisterDeviceInterface(extension->physical_device, interface_class, nullptr,
                                               &known->link_name);
            if (NT_SUCCESS(status)) {
                known->interface_class = *interface_class;
                InsertTailList(&extension->interfaces, &known->links);
            } else {
                // A failed registration frees the entry and leaves the list as it was.
                ExFreePool(known);
            }
        }
    }
    ExReleaseFastMutex(&extension->interface_lock);
    return status;
}

NTSTATUS GenericEnableInterface(GenericExtension* extension, const GUID* interface_class,
                                BOOLEAN enable) {
    PAGED_CODE();
    ExAcquireFastMutex(&extension->interface_lock);
    RegisteredInterface* known = Find(extension, interface_class);
    NTSTATUS status = known == nullptr ? STATUS_INVALID_PARAMETER
                                       : IoSetDeviceInterfaceState(&known->link_name, enable);
    ExReleaseFastMutex(&extension->interface_lock);
    return status;
}

NTSTATUS GenericDeregisterInterface(GenericExtension* extension, const GUID* interface_class) {
    PAGED_CODE();
    ExAcquireFastMutex(&extension->interface_lock);
    RegisteredInterface* known = Find(extension, interface_class);
    if (known != nullptr) {
        Forget(known);
    }
    ExReleaseFastMutex(&extension->interface_lock);
    // known is compared only against null here, after the entry has been freed.
    return known != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

void EnableAllInterfaces(GenericExtension* extension, BOOLEAN enable) {
    ExAcquireFastMutex(&extension->interface_lock);
    for (LIST_ENTRY* entry = extension->interfaces.Flink; entry != &extension->interfaces;
         entry = entry->Flink) {
        // The status of each call is not collected, so this function reports nothing.
        IoSetDeviceInterfaceState(&CONTAINING_RECORD(entry, RegisteredInterface, links)->link_name,
                                  enable);
    }
    ExReleaseFastMutex(&extension->interface_lock);
}

void DeregisterAllInterfaces(GenericExtension* extension) {
    ExAcquireFastMutex(&extension->interface_lock);
    // Each Forget unlinks the head, so the loop ends when the list is empty.
    while (!IsListEmpty(&extension->interfaces)) {
        Forget(CONTAINING_RECORD(extension->interfaces.Flink, RegisteredInterface, links));
    }
    ExReleaseFastMutex(&extension->interface_lock);
}
