#include "driver/zarnbase/generic_internal.h"

namespace {

// One lock for the caches of all devices, made once.
KSPIN_LOCK cache_lock;
bool cache_lock_ready = false;

void CancelCachedRequest(DEVICE_OBJECT*, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KIRQL old_irql = KfAcquireSpinLock(&cache_lock);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KfReleaseSpinLock(&cache_lock, old_irql);
    CompleteRequest(irp, STATUS_CANCELLED);
}

// Runs whenever a cached request completes, by any path: empties its slot
// if the slot still holds it.
NTSTATUS CachedRequestCompleted(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto** slot = static_cast<IRP**>(context);
    KIRQL old_irql = KfAcquireSpinLock(&cache_lock);
    if (*slot == irp) {
        *slot = nullptr;
    }
    KfReleaseSpinLock(&cache_lock, old_irql);
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    return STATUS_SUCCESS;
}

bool Caching(const GenericExtension* extension) {
    return (extension->flags & GENERIC_CACHE_CONTROL) != 0;
}

} // namespace

void InitializeCacheLock() {
    KIRQL old_irql;
    IoAcquireCancelSpinLock(&old_irql);
    if (!cache_lock_ready) {
        KeInitializeSpinLock(&cache_lock);
        cache_lock_ready = true;
    }
    IoReleaseCancelSpinLock(old_irql);
}

NTSTATUS GenericCacheControlRequest(GenericExtension* extension, IRP* irp, IRP** slot) {
    if (!Caching(extension)) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (irp->CurrentLocation <= 1) {
        return STATUS_INVALID_PARAMETER; // no spare stack location for the completion routine
    }
    KIRQL old_irql = KfAcquireSpinLock(&cache_lock);
    if (*slot != nullptr) {
        KfReleaseSpinLock(&cache_lock, old_irql);
        return STATUS_UNSUCCESSFUL;
    }
    if (extension->cache_status != STATUS_SUCCESS) {
        NTSTATUS status = extension->cache_status;
        KfReleaseSpinLock(&cache_lock, old_irql);
        return status;
    }
    // The spare location below becomes current, so the routine runs when the
    // driver completes the request however that happens. The move comes
    // before the cancel routine is published: a canceller reads the location.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, CachedRequestCompleted, slot, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->DeviceObject = extension->device_object;
    IoSetCancelRoutine(irp, CancelCachedRequest);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        IoSkipCurrentIrpStackLocation(irp); // back where the driver had it
        KfReleaseSpinLock(&cache_lock, old_irql);
        return STATUS_CANCELLED;
    }
    IoMarkIrpPending(irp); // carried upwards when it completes
    *slot = irp;
    InsertTailList(&extension->cached_requests, &irp->Tail.Overlay.ListEntry);
    KfReleaseSpinLock(&cache_lock, old_irql);
    return STATUS_PENDING;
}

IRP* GenericUncacheControlRequest(GenericExtension* extension, IRP** slot) {
    if (!Caching(extension)) {
        return nullptr;
    }
    KIRQL old_irql = KfAcquireSpinLock(&cache_lock);
    IRP* irp = InterlockedExchangePointer(slot, static_cast<IRP*>(nullptr));
    if (irp != nullptr) {
        if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
            RemoveEntryList(&irp->Tail.Overlay.ListEntry);
        } else {
            irp = nullptr; // its cancel routine owns it
        }
    }
    KfReleaseSpinLock(&cache_lock, old_irql);
    return irp;
}

void GenericCleanupControlRequests(GenericExtension* extension, NTSTATUS, FILE_OBJECT* file) {
    if (!Caching(extension)) {
        return;
    }
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    KIRQL old_irql = KfAcquireSpinLock(&cache_lock);
    TakeRequestsOf(&extension->cached_requests, file, &taken);
    KfReleaseSpinLock(&cache_lock, old_irql);
    CompleteTaken(&taken, STATUS_CANCELLED);
}

void GenericCleanupAllRequests(GenericExtension* extension, FILE_OBJECT* file, NTSTATUS status) {
    CleanupAllRequests(extension->queues, extension->queue_count, file, status);
    GenericCleanupControlRequests(extension, status, file);
}

void CloseControlCache(GenericExtension* extension, NTSTATUS status) {
    if (!Caching(extension)) {
        return;
    }
    KIRQL old_irql = KfAcquireSpinLock(&cache_lock);
    extension->cache_status = status;
    KfReleaseSpinLock(&cache_lock, old_irql);
    GenericCleanupControlRequests(extension, status, nullptr);
}
