/*
 * Keeps per-device queues of requests that start one at a time through a start routine. Each
 * queue's list, stall count, abort status, current request and one-shot notify routine are shared
 * under its spin lock. StartPacket either starts a request at once or parks it in the list with a
 * cancel routine. StartNextPacket, called when the current request ends, clears current_request,
 * signals idle_event and starts the next one through StartFromQueue. A queue begins stalled at
 * count 1 and runs only once RestartRequests brings the count to 0 or below; the stall functions
 * raise it and can register a routine that StartNextPacket calls when the busy request ends.
 */
#include "driver/zarnbase/generic_internal.h"

namespace {

// Starts the oldest startable request while the queue is neither stalled
// nor aborted. Called with the lock held at DISPATCH_LEVEL; when it starts
// one it releases the lock, runs the start routine, lowers the IRQL to
// old_irql and answers true.
bool StartFromQueue(RequestQueue* queue, DEVICE_OBJECT* device, KIRQL old_irql) {
    // The loop repeats only when the head's cancel routine was already taken; a stalled, aborted
    // or busy queue starts nothing, and the caller keeps the lock.
    while (ReadLongAcquire(&queue->stall_count) <= 0 &&
           ReadLongAcquire(&queue->abort_status) == 0 &&
           ReadPointerAcquire(&queue->current_request) == nullptr && !IsListEmpty(&queue->head)) {
        LIST_ENTRY* entry = RemoveHeadList(&queue->head);
        IRP* irp = RequestOf(entry);
        // Taking the cancel routine back decides ownership: a non-null result means no cancel
        // routine has run, so the request now belongs to the queue and can be started.
        if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
            InterlockedExchangePointer(&queue->current_request, irp);
            // The lock is released without lowering the IRQL, so the start routine runs at
            // DISPATCH_LEVEL; old_irql is restored only after it returns.
            KeReleaseSpinLockFromDpcLevel(&queue->lock);
            queue->start_routine(device, irp);
            KfLowerIrql(old_irql);
            return true;
        }
        // Its cancel routine is running and will unlink it: make that harmless.
        InitializeListHead(entry);
    }
    // False leaves the lock held and the IRQL raised, and the caller releases both.
    return false;
}

// The countdown of StallAllRequestsAndNotify when several queues are busy.
struct NotifyCountdown {
    PQNOTIFYFUNC routine;
    PVOID context;
    // Number of busy queues still to finish; the caller's routine runs when it reaches zero.
    LONG count;
};

// Installed as the notify routine of each busy queue, where StartNextPacket calls it once. The
// call that takes count to zero runs the caller's routine and frees the countdown, which must not
// be touched afterwards. With two busy queues, count goes from 2 to 1 on the first call, then to 0
// on the second, which notifies.
void CountdownStep(PVOID context) {
    auto* countdown = static_cast<NotifyCountdown*>(context);
    if (InterlockedDecrement(&countdown->count) == 0) {
        countdown->routine(countdown->context);
        ExFreePool(countdown);
    }
}

} // namespace

// A stall_count of 1 leaves a new queue stalled: requests are parked until a RestartRequests drops
// it to 0.
void InitializeQueue(RequestQueue* queue, PDRIVER_STARTIO start_routine) {
    InitializeListHead(&queue->head);
    KeInitializeSpinLock(&queue->lock);
    queue->start_routine = start_routine;
    queue->stall_count = 1;
    queue->current_request = nullptr;
    // A notification event stays signalled until WaitForCurrentIrp clears it.
    KeInitializeEvent(&queue->idle_event, NotificationEvent, FALSE);
    queue->notify_routine = nullptr;
    queue->notify_context = nullptr;
    queue->abort_status = STATUS_SUCCESS;
}

// The request is completed at once, started at once, or parked in the list with the given cancel
// routine.
void StartPacket(RequestQueue* queue, DEVICE_OBJECT* device, IRP* irp, PDRIVER_CANCEL cancel) {
    KIRQL old_irql = KfAcquireSpinLock(&queue->lock);
    NTSTATUS abort_status = ReadLongAcquire(&queue->abort_status);
    // An aborted queue completes new requests with the abort status instead of parking them.
    if (abort_status != STATUS_SUCCESS) {
        KfReleaseSpinLock(&queue->lock, old_irql);
        CompleteRequest(irp, abort_status);
        return;
    }
    // Starts directly only when the queue is idle and not stalled. current_request is set before
    // the lock drops, so a concurrent StartPacket parks its request instead.
    if (ReadPointerAcquire(&queue->current_request) == nullptr &&
        ReadLongAcquire(&queue->stall_count) <= 0) {
        InterlockedExchangePointer(&queue->current_request, irp);
        KeReleaseSpinLockFromDpcLevel(&queue->lock);
        queue->start_routine(device, irp);
        KfLowerIrql(old_irql);
        return;
    }
    IoSetCancelRoutine(irp, cancel);
    // The cancel routine is set first and Cancel checked afterwards to catch a cancel that came
    // earlier and found no routine. Taking the routine back non-null proves it was never called,
    // so the request is completed here. A null result means the cancel routine is already running.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        KfReleaseSpinLock(&queue->lock, old_irql);
        CompleteRequest(irp, STATUS_CANCELLED);
        return;
    }
    // The insert happens under the lock, so a cancel routine that goes through CancelRequest,
    // which takes the same lock before unlinking, finds the entry linked.
    InsertTailList(&queue->head, &irp->Tail.Overlay.ListEntry);
    KfReleaseSpinLock(&queue->lock, old_irql);
}

// Returns the request that just ended, or null if none was current.
IRP* StartNextPacket(RequestQueue* queue, DEVICE_OBJECT* device) {
    KIRQL old_irql = KfAcquireSpinLock(&queue->lock);
    IRP* finished = InterlockedExchangePointer(&queue->current_request, static_cast<IRP*>(nullptr));
    if (finished != nullptr) {
        // Wakes WaitForCurrentIrp; current_request is already null, so a waiter that rechecks sees
        // the queue idle.
        KeSetEvent(&queue->idle_event, IO_NO_INCREMENT, FALSE);
    }
    // The notify routine is taken and cleared here, so a later StallRequestsAndNotify may register
    // again.
    PQNOTIFYFUNC notify = queue->notify_routine;
    PVOID notify_context = queue->notify_context;
    queue->notify_routine = nullptr;
    queue->notify_context = nullptr;
    if (StartFromQueue(queue, device, old_irql)) {
        return finished;
    }
    KfReleaseSpinLock(&queue->lock, old_irql);
    // The routine is called after the lock is released, so it may call back into this queue.
    if (notify != nullptr) {
        notify(notify_context);
    }
    return finished;
}

void CancelRequest(RequestQueue* queue, IRP* irp) {
    // Runs from a cancel routine that holds the cancel spin lock. That lock is released first, at
    // the IRQL saved in the request, before the queue lock is taken, so the two are never held
    // together here.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KIRQL old_irql = KfAcquireSpinLock(&queue->lock);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KfReleaseSpinLock(&queue->lock, old_irql);
    CompleteRequest(irp, STATUS_CANCELLED);
}

// Returns the new count. From the initial 1, a first stall gives 2, and two restarts are then
// needed before requests run.
LONG StallRequests(RequestQueue* queue) {
    return InterlockedIncrement(&queue->stall_count);
}

// Returns the count of the last queue, or 0 for an empty array.
LONG StallAllRequests(RequestQueue** queues, ULONG count) {
    LONG stall_count = 0;
    for (ULONG i = 0; i < count; ++i) {
        stall_count = StallRequests(queues[i]);
    }
    return stall_count;
}

void RestartRequests(RequestQueue* queue, DEVICE_OBJECT* device) {
    KIRQL old_irql = KfAcquireSpinLock(&queue->lock);
    // The decrement always happens, but the list is started only at 0 or below. From 2, one
    // restart gives 1 and the lock is simply released.
    if (InterlockedDecrement(&queue->stall_count) < 1 && StartFromQueue(queue, device, old_irql)) {
        return;
    }
    KfReleaseSpinLock(&queue->lock, old_irql);
}

void RestartAllRequests(RequestQueue** queues, ULONG count, DEVICE_OBJECT* device) {
    for (ULONG i = 0; i < count; ++i) {
        RestartRequests(queues[i], device);
    }
}

// Stalls only an idle queue and answers whether it was busy; a busy queue's count is left
// untouched.
BOOLEAN CheckBusyAndStall(RequestQueue* queue) {
    KIRQL old_irql = KfAcquireSpinLock(&queue->lock);
    bool busy = ReadPointerAcquire(&queue->current_request) != nullptr;
    if (!busy) {
        InterlockedIncrement(&queue->stall_count);
    }
    KfReleaseSpinLock(&queue->lock, old_irql);
    return busy;
}

// Stops at the first busy queue and restarts the i queues already stalled, so a TRUE answer leaves
// every count as it was. With A idle and B busy: A is stalled, B is found busy, A is restarted,
// and the answer is TRUE.
BOOLEAN CheckAnyBusyAndStall(RequestQueue** queues, ULONG count, DEVICE_OBJECT* device) {
    for (ULONG i = 0; i < count; ++i) {
        if (CheckBusyAndStall(queues[i])) {
            RestartAllRequests(queues, i, device);
            return TRUE;
        }
    }
    return FALSE;
}

// Answers STATUS_INVALID_DEVICE_REQUEST when a notification is already pending, and stalls nothing
// then. Otherwise it stalls the queue and answers STATUS_PENDING if busy, with the routine called
// later by StartNextPacket. If idle it answers STATUS_SUCCESS, and the routine is not called.
NTSTATUS StallRequestsAndNotify(RequestQueue* queue, PQNOTIFYFUNC routine, PVOID context) {
    KIRQL old_irql = KfAcquireSpinLock(&queue->lock);
    NTSTATUS status = STATUS_SUCCESS;
    if (queue->notify_routine != nullptr) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else {
        InterlockedIncrement(&queue->stall_count);
        if (ReadPointerAcquire(&queue->current_request) != nullptr) {
            queue->notify_routine = routine;
            queue->notify_context = context;
            status = STATUS_PENDING;
        }
    }
    KfReleaseSpinLock(&queue->lock, old_irql);
    return status;
}

NTSTATUS StallAllRequestsAndNotify(RequestQueue** queues, ULONG count, PQNOTIFYFUNC routine,
                                   PVOID context) {
    // All locks are taken in array order and released in reverse, at DISPATCH_LEVEL throughout, so
    // the busy count and the registrations see one consistent state of every queue.
    KIRQL old_irql = KfRaiseIrql(DISPATCH_LEVEL);
    for (ULONG i = 0; i < count; ++i) {
        KeAcquireSpinLockAtDpcLevel(&queues[i]->lock);
    }

    NTSTATUS status = STATUS_SUCCESS;
    ULONG stalled = 0;
    ULONG busy = 0;
    RequestQueue* busy_queue = nullptr;
    for (; stalled < count; ++stalled) {
        RequestQueue* queue = queues[stalled];
        // stalled counts only the queues incremented so far, so the undo below leaves the refusing
        // queue and later ones alone.
        if (queue->notify_routine != nullptr) {
            status = STATUS_INVALID_DEVICE_REQUEST;
            break;
        }
        InterlockedIncrement(&queue->stall_count);
        if (ReadPointerAcquire(&queue->current_request) != nullptr) {
            ++busy;
            busy_queue = queue;
        }
    }

    // On refusal only the queues stalled so far are undone. With no busy queue the stalls stay,
    // and STATUS_SUCCESS is returned without the routine being called.
    if (status != STATUS_SUCCESS) {
        for (ULONG i = 0; i < stalled; ++i) {
            InterlockedDecrement(&queues[i]->stall_count);
        }
    } else if (busy == 1) {
        busy_queue->notify_routine = routine;
        busy_queue->notify_context = context;
        status = STATUS_PENDING;
    } else if (busy > 1) {
        // Several busy queues share one countdown set to their number: 3 queues with 2 busy give a
        // count of 2.
        auto* countdown = static_cast<NotifyCountdown*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(NotifyCountdown), GENERIC_POOL_TAG));
        if (countdown == nullptr) {
            // Every queue was stalled by this point, so all counts are undone.
            for (ULONG i = 0; i < count; ++i) {
                InterlockedDecrement(&queues[i]->stall_count);
            }
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            countdown->routine = routine;
            countdown->context = context;
            countdown->count = static_cast<LONG>(busy);
            for (ULONG i = 0; i < count; ++i) {
                // current_request cannot change while the locks are held, so this picks the same
                // queues that were counted in busy.
                if (ReadPointerAcquire(&queues[i]->current_request) != nullptr) {
                    queues[i]->notify_routine = CountdownStep;
                    queues[i]->notify_context = countdown;
                }
            }
            status = STATUS_PENDING;
        }
    }

    for (ULONG i = count; i > 0; --i) {
        KeReleaseSpinLockFromDpcLevel(&queues[i - 1]->lock);
    }
    KfLowerIrql(old_irql);
    return status;
}

// Clearing before the check matters. StartNextPacket nulls current_request before setting the
// event, so either the check sees null or the set comes after the clear; clearing after the check
// could lose a set and leave the wait unending. The wait has no timeout, so callers must be below
// DISPATCH_LEVEL.
void WaitForCurrentIrp(RequestQueue* queue) {
    KeClearEvent(&queue->idle_event);
    if (ReadPointerAcquire(&queue->current_request) != nullptr) {
        KeWaitForSingleObject(&queue->idle_event, Executive, KernelMode, FALSE, nullptr);
    }
}

void WaitForCurrentIrps(RequestQueue** queues, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        WaitForCurrentIrp(queues[i]);
    }
}

// Read without the lock, so the answer may be stale by the time it is used.
IRP* GetCurrentIrp(RequestQueue* queue) {
    return ReadPointerAcquire(&queue->current_request);
}

// The status is stored first, so StartPacket and StartFromQueue refuse requests while the parked
// ones are completed with it. The current request is left running.
void AbortRequests(RequestQueue* queue, NTSTATUS status) {
    InterlockedExchange(&queue->abort_status, status);
    CleanupRequests(queue, nullptr, status);
}

void AbortAllRequests(RequestQueue** queues, ULONG count, NTSTATUS status) {
    for (ULONG i = 0; i < count; ++i) {
        AbortRequests(queues[i], status);
    }
}

// Clears the abort only; nothing is started here.
void AllowRequests(RequestQueue* queue) {
    InterlockedExchange(&queue->abort_status, STATUS_SUCCESS);
}

void AllowAllRequests(RequestQueue** queues, ULONG count) {
    for (ULONG i = 0; i < count; ++i) {
        AllowRequests(queues[i]);
    }
}

// Returns STATUS_SUCCESS when not aborting, otherwise the stored abort status.
NTSTATUS AreRequestsBeingAborted(RequestQueue* queue) {
    return ReadLongAcquire(&queue->abort_status);
}

// Moves into taken each entry that matches file (any entry when file is null) and whose cancel
// routine it can take back.
void TakeRequestsOf(LIST_ENTRY* list, FILE_OBJECT* file, LIST_ENTRY* taken) {
    LIST_ENTRY* next;
    for (LIST_ENTRY* entry = list->Flink; entry != list; entry = next) {
        // next is saved first because the entry may move to taken.
        next = entry->Flink;
        IRP* irp = RequestOf(entry);
        if (file != nullptr && IoGetCurrentIrpStackLocation(irp)->FileObject != file) {
            continue;
        }
        // A null result means a cancel routine already has the request, so the entry stays for
        // that routine to unlink.
        if (IoSetCancelRoutine(irp, nullptr) == nullptr) {
            continue;
        }
        RemoveEntryList(entry);
        InsertTailList(taken, entry);
    }
}

// Runs without the queue lock; every taken request is completed with the same status.
void CompleteTaken(LIST_ENTRY* taken, NTSTATUS status) {
    while (!IsListEmpty(taken)) {
        CompleteRequest(RequestOf(RemoveHeadList(taken)), status);
    }
}

void CleanupRequests(RequestQueue* queue, FILE_OBJECT* file, NTSTATUS status) {
    LIST_ENTRY taken;
    InitializeListHead(&taken);
    // Only the unlinking happens under the lock; completion follows the release, so nothing it
    // calls runs with the queue lock held.
    KIRQL old_irql = KfAcquireSpinLock(&queue->lock);
    TakeRequestsOf(&queue->head, file, &taken);
    KfReleaseSpinLock(&queue->lock, old_irql);
    CompleteTaken(&taken, status);
}

void CleanupAllRequests(RequestQueue** queues, ULONG count, FILE_OBJECT* file, NTSTATUS status) {
    for (ULONG i = 0; i < count; ++i) {
        CleanupRequests(queues[i], file, status);
    }
}
