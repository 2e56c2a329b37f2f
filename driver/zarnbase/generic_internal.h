// Helpers the library's own sources share.
#ifndef DRIVER_ZARNBASE_GENERIC_INTERNAL_H
#define DRIVER_ZARNBASE_GENERIC_INTERNAL_H

#include "driver/zarnbase/zarnbase.h"

// Sets the status and completes the request; answers the status.
NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information = 0);
// Sends the request down and waits until the lower driver completes it; the
// request then belongs to the caller again. Answers its status.
NTSTATUS ForwardAndWait(GenericExtension* extension, IRP* irp);
// Hands the request to the lower driver; answers the lower driver's status.
NTSTATUS PassDown(GenericExtension* extension, IRP* irp);

inline IRP* RequestOf(LIST_ENTRY* entry) {
    return CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
}
// Moves the requests of file (all when null) from list to taken, except
// those whose cancel routine is already running (it completes them). The
// caller holds the list's lock.
void TakeRequestsOf(LIST_ENTRY* list, FILE_OBJECT* file, LIST_ENTRY* taken);
// Completes every request of taken with status.
void CompleteTaken(LIST_ENTRY* taken, NTSTATUS status);

// The library-wide lock of every device's control-request cache.
void InitializeCacheLock();
// Fails every cached request from now on with status and completes those cached.
void CloseControlCache(GenericExtension* extension, NTSTATUS status);

void EnableAllInterfaces(GenericExtension* extension, BOOLEAN enable);
void DeregisterAllInterfaces(GenericExtension* extension);

// Reads the saved idle timeouts ("PowerSettings"); writes them.
NTSTATUS ReadPowerSettings(GenericExtension* extension, ULONG* conservation, ULONG* performance);
NTSTATUS WritePowerSettings(GenericExtension* extension, ULONG conservation, ULONG performance);
// Idle detection from the record (with GENERIC_IDLE_DETECT), then wake-up
// enabled or disabled by its wake byte.
void ApplyPowerSettings(GenericExtension* extension, const GenericPowerInfo* settings);

inline LONG PnpState(const GenericExtension* extension) {
    return ReadLongAcquire(&extension->pnp_state);
}

// The device power state changes in power requests while control requests
// and idle handling read it.
inline DEVICE_POWER_STATE DevicePower(const GenericExtension* extension) {
    return __atomic_load_n(&extension->device_power, __ATOMIC_ACQUIRE);
}

// Wake-up is enabled from device-control requests while power requests read it.
inline bool WakeEnabled(const GenericExtension* extension) {
    return __atomic_load_n(&extension->wake_enabled, __ATOMIC_ACQUIRE) != FALSE;
}

#endif
