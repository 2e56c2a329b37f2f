/*
 * Counts holds on a device so that removal can wait for them: the count starts at 1, acquire adds
 * one, release subtracts one, and reaching zero signals the event. Once removal begins, acquires
 * back out with STATUS_DELETE_PENDING.
 */
#include "driver/zarnbase/generic_internal.h"

// The tag, time and high-water arguments are kept for the callers' sake only.
void GenericInitializeRemoveLock(RemoveLock* lock, ULONG, ULONG, ULONG) {
    KeInitializeEvent(&lock->zero_count_event, NotificationEvent, FALSE);
    __atomic_store_n(&lock->removing, FALSE, __ATOMIC_RELEASE);
    lock->use_count = 1;
}

NTSTATUS GenericAcquireRemoveLock(RemoveLock* lock, PVOID tag) {
    // The count is raised before removing is checked, so a concurrent wait cannot reach zero while
    // this hold is counted.
    InterlockedIncrement(&lock->use_count);
    if (__atomic_load_n(&lock->removing, __ATOMIC_ACQUIRE)) {
        GenericReleaseRemoveLock(lock, tag);
        return STATUS_DELETE_PENDING;
    }
    return STATUS_SUCCESS;
}

void GenericReleaseRemoveLock(RemoveLock* lock, PVOID) {
    if (InterlockedDecrement(&lock->use_count) == 0) {
        KeSetEvent(&lock->zero_count_event, IO_NO_INCREMENT, FALSE);
    }
}

void GenericReleaseRemoveLockAndWait(RemoveLock* lock, PVOID tag) {
    PAGED_CODE();
    __atomic_store_n(&lock->removing, TRUE, __ATOMIC_SEQ_CST);
    GenericReleaseRemoveLock(lock, tag); // this request's hold
    GenericReleaseRemoveLock(lock, tag); // the initial count
    KeWaitForSingleObject(&lock->zero_count_event, Executive, KernelMode, FALSE, nullptr);
}
