// GenericDispatchPower: the state machine that carries every set-power and
// query-power request through the device.
#include "driver/zarnbase/generic_internal.h"

namespace {

// Where a request waits. Each Pending value names the asynchronous step whose completion the next
// event reports. HandlePowerEvent stores the value in PowerContext::state, and Lookup turns it and
// the event into the next action.
enum MachineState : LONG {
    kNew = 0,
    kSysPowerUpPending = 1,     // system request to a more powered state sent down
    kSubPowerUpPending = 2,     // system request held, device request for waking pending
    kSubPowerDownPending = 3,   // system request to a less powered state: device request pending
    kSysPowerDownPending = 4,   // system request to a less powered state sent down
    kDevPowerUpPending = 5,     // device set to a more powered state sent down
    kDevPowerDownPending = 6,   // device set to a less powered state sent down
    kContextSavePending = 7,    // waiting for save_context
    kContextRestorePending = 8, // waiting for restore_context
    kDevQueryUpPending = 9,     // device query for a more powered state sent down
    kDevQueryDownPending = 10,  // device query for a less powered state sent down
    kQueueStallPending = 11,    // device request waiting for the queues to become idle
    kSaveSeqPending = 12,       // power-sequence query before powering down
    kRestoreSeqPending = 13,    // power-sequence query after powering up
    kFinal = 14
};

// kNewIrp comes from GenericDispatchPower. kMainIrpComplete comes from MainIrpComplete when the
// request returns from the lower drivers. kAsyncDone comes from the device power request, the
// power-sequence query, the queue stall and the save/restore callbacks.
enum MachineEvent { kNewIrp = 0, kMainIrpComplete = 1, kAsyncDone = 2 };

// Steps of HandlePowerEvent. Each one either picks the next step or returns after starting
// asynchronous work. kInvalid marks an event that arrived in a state not waiting for it.
enum Action {
    A1,
    A2,
    A3,
    A4,
    A5,
    A6,
    A7,
    A8,
    A9,
    A10,
    A11,
    A12,
    A13,
    A14,
    A15,
    A16,
    A17,
    A18,
    A19,
    A20,
    A21,
    A22,
    A23,
    kInvalid
};

// Per-request record, allocated in GenericDispatchPower and freed only in A9. It is the
// remove-lock tag and the context of every completion routine and callback, so it must outlive the
// request's completion.
struct PowerContext {
    // Numbered in arrival order from context_counter with an interlocked increment.
    LONG sequence_number;
    GenericExtension* extension;
    IRP* irp;
    // A MachineState value; Lookup reads it when the next event arrives.
    LONG state;
    // Latest status from the lower drivers, the device request, the stall or a locally failed
    // step; A8 completes the request with it.
    NTSTATUS status;
    // Device state chosen by A6 for the device request that follows a system request.
    DEVICE_POWER_STATE device_state;
    POWER_SEQUENCE sequence;
    // Device power before this change, used by A8 to roll back a failed power-down and passed to
    // restore_context.
    DEVICE_POWER_STATE old_device_state;
    // Minor function of the system request, reused for the device request so a query asks a query
    // and a set asks a set.
    UCHAR minor_function;
    // When TRUE, A8 clears the save-in-progress flag and restarts the queues.
    BOOLEAN unstall;
    WORK_QUEUE_ITEM send_item; // the send from PASSIVE_LEVEL on Windows 98
};

LONG context_counter = 0;
constexpr NTSTATUS kUnset = -1;

// kNewIrp is accepted only in kNew. Each Pending state accepts just the event that ends its wait:
// for example kAsyncDone in kContextSavePending gives A14, and any other pairing gives kInvalid.
Action Lookup(LONG state, MachineEvent event) {
    switch (event) {
    case kNewIrp:
        return state == kNew ? A1 : kInvalid;
    case kMainIrpComplete:
        switch (state) {
        case kSysPowerUpPending:
            return A4;
        case kSysPowerDownPending:
            return A5;
        case kDevPowerUpPending:
            return A12;
        case kDevPowerDownPending:
            return A8;
        case kDevQueryUpPending:
            return A16;
        case kDevQueryDownPending:
            return A18;
        default:
            return kInvalid;
        }
    case kAsyncDone:
        switch (state) {
        case kSubPowerUpPending:
            return A10;
        case kSubPowerDownPending:
            return A11;
        case kContextSavePending:
            return A14;
        case kContextRestorePending:
            return A15;
        case kQueueStallPending:
            return A2;
        case kSaveSeqPending:
            return A20;
        case kRestoreSeqPending:
            return A22;
        default:
            return kInvalid;
        }
    }
    return kInvalid;
}

// The flag is shared by all requests on the device. A1 stalls the queues only while it is clear,
// so a second request does not stall them again.
bool SaveInProgress(GenericExtension* extension) {
    return __atomic_load_n(&extension->power_save_in_progress, __ATOMIC_ACQUIRE) != FALSE;
}

void SetSaveInProgress(GenericExtension* extension, bool value) {
    __atomic_store_n(&extension->power_save_in_progress, BOOLEAN(value), __ATOMIC_RELEASE);
}

// Records the state in the extension first, then reports it to the power manager.
void SetDevicePower(GenericExtension* extension, DEVICE_POWER_STATE state) {
    __atomic_store_n(&extension->device_power, state, __ATOMIC_RELEASE);
    POWER_STATE power;
    power.DeviceState = state;
    PoSetPowerState(extension->device_object, DevicePowerState, power);
}

NTSTATUS HandlePowerEvent(PowerContext* context, MachineEvent event);

// Completion routine for the power request after the lower drivers. It returns HandlePowerEvent's
// result: STATUS_MORE_PROCESSING_REQUIRED keeps the request while device or sequence steps
// continue, and any other status lets completion go on.
NTSTATUS MainIrpComplete(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* power = static_cast<PowerContext*>(context);
    power->status = irp->IoStatus.Status;
    return HandlePowerEvent(power, kMainIrpComplete);
}

// Callback for the device request made with PoRequestPowerIrp; its status drives the kAsyncDone
// step.
void DeviceIrpComplete(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context,
                       IO_STATUS_BLOCK* io_status) {
    auto* power = static_cast<PowerContext*>(context);
    power->status = io_status->Status;
    HandlePowerEvent(power, kAsyncDone);
}

// A19 allocated this sequence request, so it is freed here before resuming.
// STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from touching it again.
NTSTATUS SequenceIrpComplete(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* power = static_cast<PowerContext*>(context);
    power->status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    HandlePowerEvent(power, kAsyncDone);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Work-item target used by A3 when the send has to happen at PASSIVE_LEVEL.
void SendFromWorkItem(PVOID context) {
    auto* power = static_cast<PowerContext*>(context);
    PoCallDriver(power->extension->lower_device, power->irp);
}

// The power-sequence counter the boundary names.
ULONG SequenceAt(const POWER_SEQUENCE& sequence, DEVICE_POWER_STATE boundary) {
    // Any boundary other than D1 or D2, D3 included, reads SequenceD3.
    switch (boundary) {
    case PowerDeviceD1:
        return sequence.SequenceD1;
    case PowerDeviceD2:
        return sequence.SequenceD2;
    default:
        return sequence.SequenceD3;
    }
}

// Runs actions until one starts asynchronous work or the request ends; the completion of that work
// calls back in with a new event. result is what the current caller returns: STATUS_PENDING from
// dispatch, STATUS_MORE_PROCESSING_REQUIRED from a completion routine that must keep the request,
// or the final status.
NTSTATUS HandlePowerEvent(PowerContext* context, MachineEvent event) {
    GenericExtension* extension = context->extension;
    IRP* irp = context->irp;
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const bool is_set = stack->MinorFunction == IRP_MN_SET_POWER;
    const bool system_request = stack->Parameters.Power.Type == SystemPowerState;
    const DEVICE_POWER_STATE new_device_state = stack->Parameters.Power.State.DeviceState;
    const SYSTEM_POWER_STATE new_system_state = stack->Parameters.Power.State.SystemState;
    const ULONG queue_count = extension->queue_count;
    // kUnset means no step in this call has chosen a return value yet.
    NTSTATUS result = kUnset;

    Action action = Lookup(context->state, event);
    for (;;) {
        switch (action) {
        // The request is marked pending first because later steps may finish it on another thread.
        // The remove lock, tagged with the context, is held until A8.
        case A1:
            IoMarkIrpPending(irp);
            if (extension->remove_lock != nullptr) {
                GenericAcquireRemoveLock(extension->remove_lock, context);
            }
            result = STATUS_PENDING;
            // Lower numbers mean more power. Going up, the lower drivers get the system request
            // first and the device request follows (A4). Going down, or for a query, the device
            // request goes first (A6) and the system request is sent afterwards (A11).
            if (system_request) {
                if (new_system_state < extension->system_power) {
                    context->state = kSysPowerUpPending;
                    action = A3;
                } else {
                    // A system query for equal or less power calls GenericWakeupControl with
                    // GENERIC_MANAGE_WAKEUP before the device is asked.
                    if (!is_set) {
                        GenericWakeupControl(extension, GENERIC_MANAGE_WAKEUP);
                    }
                    context->state = kSubPowerDownPending;
                    action = A6;
                }
                continue;
            }
            // Device requests stall every queue before power changes. If there are no queues, or a
            // stall is already in force, A2 runs at once.
            context->state = kQueueStallPending;
            if (queue_count > 0 && !SaveInProgress(extension)) {
                context->unstall = TRUE;
                SetSaveInProgress(extension, true);
                NTSTATUS stalled = StallAllRequestsAndNotify(extension->queues, queue_count,
                                                             GenericSaveRestoreComplete, context);
                // A failed stall ends the request with that status and leaves the flag clear.
                if (!NT_SUCCESS(stalled)) {
                    context->unstall = FALSE;
                    SetSaveInProgress(extension, false);
                    context->status = stalled;
                    action = A8;
                    continue;
                }
                // A pending stall resumes through GenericSaveRestoreComplete as kAsyncDone in
                // kQueueStallPending, which maps to A2.
                if (stalled == STATUS_PENDING) {
                    return result;
                }
            }
            action = A2;
            continue;

        case A2:
            // Powering up sends the request to the lower drivers first. A set to a lower or equal
            // state is handled here first (A13); a query for one goes to A17.
            if (is_set) {
                if (new_device_state < DevicePower(extension)) {
                    context->state = kDevPowerUpPending;
                    action = A3;
                } else {
                    action = A13;
                }
            } else if (new_device_state < DevicePower(extension)) {
                context->state = kDevQueryUpPending;
                action = A3;
            } else {
                action = A17;
            }
            continue;

        case A3:
            // MainIrpComplete is attached for success, error and cancel.
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, MainIrpComplete, context, TRUE, TRUE, TRUE);
            // At raised IRQL on Windows 98 the send is deferred to a work item, and this call
            // returns STATUS_PENDING.
            if (extension->win98 && KeGetCurrentIrql() > PASSIVE_LEVEL) {
                ExInitializeWorkItem(&context->send_item, SendFromWorkItem, context);
                ExQueueWorkItem(&context->send_item, DelayedWorkQueue);
                return STATUS_PENDING;
            }
            PoCallDriver(extension->lower_device, irp);
            return result;

        case A4:
            // The system request came back up. On success, a set records the new system state and
            // the device request is made. STATUS_MORE_PROCESSING_REQUIRED holds the system request
            // until A10 ends it.
            if (!NT_SUCCESS(context->status)) {
                action = A8;
                continue;
            }
            if (is_set) {
                extension->system_power = new_system_state;
            }
            context->state = kSubPowerUpPending;
            result = STATUS_MORE_PROCESSING_REQUIRED;
            action = A6;
            continue;

        case A5:
            // The system request came back down; the request ends with the lower drivers' status.
            if (is_set) {
                extension->system_power = new_system_state;
            }
            action = A8;
            continue;

        case A6: {
            DEVICE_POWER_STATE device_state;
            // Working maps to D0. Otherwise the capabilities table gives the state, e.g. Sleeping1
            // -> D2. With wake enabled and DeviceWake D1, D2 > D1, so D1 is used; with wake
            // disabled, D3 is used.
            if (new_system_state == PowerSystemWorking) {
                device_state = PowerDeviceD0;
            } else {
                device_state = extension->capabilities.DeviceState[new_system_state];
                if (WakeEnabled(extension)) {
                    if (device_state > extension->capabilities.DeviceWake) {
                        device_state = extension->capabilities.DeviceWake;
                    }
                } else {
                    device_state = PowerDeviceD3;
                }
            }
            context->device_state = device_state;
            context->minor_function = stack->MinorFunction;
            action = A7;
            continue;
        }

        case A7: {
            // On Windows 98, a request for the state the device is already in is skipped, and the
            // step that its completion would start runs now with success.
            if (extension->win98 && context->device_state == DevicePower(extension)) {
                context->status = STATUS_SUCCESS;
                action = Lookup(context->state, kAsyncDone);
                continue;
            }
            POWER_STATE power;
            power.DeviceState = context->device_state;
            NTSTATUS requested =
                PoRequestPowerIrp(extension->physical_device, context->minor_function, power,
                                  DeviceIrpComplete, context, nullptr);
            // On success, DeviceIrpComplete resumes later. If the device request cannot be made,
            // the original request fails with that status.
            if (NT_SUCCESS(requested)) {
                return result;
            }
            context->status = requested;
            action = A8;
            continue;
        }

        case A8:
            if (context->state == kDevPowerDownPending && !NT_SUCCESS(context->status)) {
                // The device did not go down: it stays in its old state, and
                // queues stalled for this change run again once that is D0.
                SetDevicePower(extension, context->old_device_state);
                if (context->old_device_state == PowerDeviceD0 && queue_count > 0) {
                    context->unstall = TRUE;
                }
            }
            // PoStartNextPowerIrp comes before completion. For kMainIrpComplete the request is
            // already completing, so its status is returned from the completion routine instead of
            // completing it again.
            PoStartNextPowerIrp(irp);
            irp->IoStatus.Status = context->status;
            if (event == kMainIrpComplete) {
                result = context->status;
            } else {
                IoCompleteRequest(irp, IO_NO_INCREMENT);
            }
            // Restart before letting go of the hold: removal may free the
            // extension as soon as the hold is released.
            if (context->unstall) {
                SetSaveInProgress(extension, false);
                RestartAllRequests(extension->queues, queue_count, extension->device_object);
            }
            if (extension->remove_lock != nullptr) {
                GenericReleaseRemoveLock(extension->remove_lock, context);
            }
            action = A9;
            continue;

        case A9:
            // Nothing may read the context after this point; result is a local and stays valid.
            context->state = kFinal;
            ExFreePool(context);
            return result;

        case A10:
            // The device request that followed a system power-up is done, so the system request
            // held since A4 ends with its status.
            if (result == kUnset) {
                result = STATUS_SUCCESS;
            }
            action = A8;
            continue;

        case A11:
            // From a callback, kUnset becomes success. When the Windows 98 shortcut runs this
            // inside A1, result is already STATUS_PENDING and is kept. On success the system
            // request is sent down and ends in A5.
            if (result == kUnset) {
                result = STATUS_SUCCESS;
            }
            if (!NT_SUCCESS(context->status)) {
                action = A8;
                continue;
            }
            context->state = kSysPowerDownPending;
            action = A3;
            continue;

        case A12:
            // The device came up through the lower drivers and its new state is recorded. If the
            // old state was at or past the sequence boundary, the counters are read (A19, then
            // A22) to decide whether context must be restored.
            if (!NT_SUCCESS(context->status) || !is_set) {
                action = A8;
                continue;
            }
            context->old_device_state = DevicePower(extension);
            SetDevicePower(extension, new_device_state);
            result = STATUS_MORE_PROCESSING_REQUIRED;
            if (context->old_device_state >= extension->power_sequence_boundary) {
                context->state = kRestoreSeqPending;
                action = A19;
            } else {
                action = A23;
            }
            continue;

        case A13:
            // Powering down: save_context runs before the lower drivers see the request, and it
            // resumes through GenericSaveRestoreComplete into A14.
            if (extension->save_context != nullptr && new_device_state > DevicePower(extension)) {
                context->state = kContextSavePending;
                extension->save_context(extension->device_object, DevicePower(extension),
                                        new_device_state, context);
                return result;
            }
            action = A14;
            continue;

        case A14:
            // From a callback the call returns success; reached directly, the earlier result is
            // kept. At or past the boundary the counters are read first (A20) so that A22 can
            // compare them later.
            if (event == kAsyncDone) {
                result = STATUS_SUCCESS;
            }
            if (new_device_state >= extension->power_sequence_boundary) {
                context->state = kSaveSeqPending;
                action = A19;
            } else {
                action = A21;
            }
            continue;

        case A15:
            if (event == kAsyncDone) {
                result = STATUS_SUCCESS;
            }
            if (!NT_SUCCESS(context->status)) {
                action = A8;
                continue;
            }
            // Once the device is back in D0 and has queues, A8 lifts the stall.
            if (DevicePower(extension) == PowerDeviceD0 && queue_count > 0) {
                context->unstall = TRUE;
            }
            action = A8;
            continue;

        case A16:
            // A query up that the lower drivers accepted can still be refused by can_change_power.
            if (NT_SUCCESS(context->status) && extension->can_change_power != nullptr &&
                !extension->can_change_power(extension->device_object, DevicePower(extension),
                                             new_device_state)) {
                context->status = STATUS_UNSUCCESSFUL;
            }
            action = A8;
            continue;

        case A17:
            // A query for less power is refused locally when can_change_power says no; only
            // otherwise is it sent down.
            if (new_device_state > DevicePower(extension) &&
                extension->can_change_power != nullptr &&
                !extension->can_change_power(extension->device_object, DevicePower(extension),
                                             new_device_state)) {
                context->status = STATUS_UNSUCCESSFUL;
                action = A18;
                continue;
            }
            context->state = kDevQueryDownPending;
            action = A3;
            continue;

        case A18:
            // STATUS_INVALID_PARAMETER from below counts as success. A successful query leaves the
            // queues stalled; a failed one lets A8 restart them.
            if (context->status == STATUS_INVALID_PARAMETER) {
                context->status = STATUS_SUCCESS;
            }
            if (NT_SUCCESS(context->status)) {
                context->unstall = FALSE;
            }
            action = A8;
            continue;

        case A19: {
            // Asks the lower drivers for the power-sequence counters. Without an IRP the query is
            // skipped: a save goes to A21 without recording counters, and a restore goes to A23
            // and restores context.
            DEVICE_OBJECT* lower = extension->lower_device;
            IRP* sequence_irp = IoAllocateIrp(lower->StackSize, FALSE);
            if (sequence_irp == nullptr) {
                action = context->state == kSaveSeqPending ? A21 : A23;
                continue;
            }
            IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(sequence_irp);
            next->MajorFunction = IRP_MJ_POWER;
            next->MinorFunction = IRP_MN_POWER_SEQUENCE;
            next->Parameters.PowerSequence.PowerSequence = &context->sequence;
            // Preset so that a request no driver handles comes back as a failure.
            sequence_irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
            IoSetCompletionRoutine(sequence_irp, SequenceIrpComplete, context, TRUE, TRUE, TRUE);
            PoCallDriver(lower, sequence_irp);
            return result;
        }

        case A20:
            // Saves the counters for the comparison in A22; a failed query stores zeros. The
            // query's own status never fails the power change.
            if (NT_SUCCESS(context->status)) {
                extension->last_power_sequence = context->sequence;
            } else {
                extension->last_power_sequence = POWER_SEQUENCE{0, 0, 0};
            }
            context->status = STATUS_SUCCESS;
            result = STATUS_MORE_PROCESSING_REQUIRED;
            action = A21;
            continue;

        case A21:
            // The device state is lowered before the request goes down, with the old value kept
            // for rollback in A8. For any target but D0, the stall is not lifted at the end.
            context->state = kDevPowerDownPending;
            context->old_device_state = DevicePower(extension);
            if (new_device_state > DevicePower(extension)) {
                SetDevicePower(extension, new_device_state);
                if (new_device_state != PowerDeviceD0) {
                    context->unstall = FALSE;
                }
            }
            action = A3;
            continue;

        case A22: {
            action = A23;
            // If the counter at the boundary has not moved since the save (e.g. SequenceD3 was 5
            // and is still 5), the device kept its context and the restore is skipped. A value of
            // 6 sends it to A23, and a failed query always does.
            if (NT_SUCCESS(context->status)) {
                DEVICE_POWER_STATE boundary = extension->power_sequence_boundary;
                if (SequenceAt(context->sequence, boundary) <=
                    SequenceAt(extension->last_power_sequence, boundary)) {
                    action = A15; // the device kept its context
                }
            }
            context->status = STATUS_SUCCESS;
            result = STATUS_MORE_PROCESSING_REQUIRED;
            continue;
        }

        case A23:
            // restore_context resumes through GenericSaveRestoreComplete into A15; with no
            // callback, A15 runs at once.
            if (extension->restore_context != nullptr) {
                context->state = kContextRestorePending;
                extension->restore_context(extension->device_object, context->old_device_state,
                                           DevicePower(extension), context);
                return result;
            }
            action = A15;
            continue;

        // Returned for an event the current state is not waiting for.
        case kInvalid:
            return STATUS_UNSUCCESSFUL;
        }
    }
}

} // namespace

void GenericSaveRestoreComplete(PVOID context) {
    HandlePowerEvent(static_cast<PowerContext*>(context), kAsyncDone);
}

NTSTATUS WaitWakeComplete(DEVICE_OBJECT* device, IRP* irp, PVOID context);

NTSTATUS GenericDispatchPower(GenericExtension* extension, IRP* irp) {
    // This hold, tagged with the request, lasts only for this call; the state machine takes its
    // own hold for the request's lifetime.
    if (extension->remove_lock != nullptr) {
        NTSTATUS status = GenericAcquireRemoveLock(extension->remove_lock, irp);
        if (!NT_SUCCESS(status)) {
            PoStartNextPowerIrp(irp);
            return CompleteRequest(irp, status);
        }
    }
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status;
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_POWER:
    case IRP_MN_SET_POWER: {
        // With wake enabled, a query for a state deeper than the one the device can wake from is
        // refused.
        if (stack->MinorFunction == IRP_MN_QUERY_POWER && WakeEnabled(extension) &&
            ((stack->Parameters.Power.Type == SystemPowerState &&
              stack->Parameters.Power.State.SystemState > extension->capabilities.SystemWake) ||
             (stack->Parameters.Power.Type == DevicePowerState &&
              stack->Parameters.Power.State.DeviceState > extension->capabilities.DeviceWake))) {
            PoStartNextPowerIrp(irp);
            status = CompleteRequest(irp, STATUS_INVALID_DEVICE_STATE);
            break;
        }
        auto* context = static_cast<PowerContext*>(
            ExAllocatePoolWithTag(NonPagedPool, sizeof(PowerContext), GENERIC_POOL_TAG));
        if (context == nullptr) {
            PoStartNextPowerIrp(irp);
            status = CompleteRequest(irp, STATUS_INSUFFICIENT_RESOURCES);
            break;
        }
        // Zeroing leaves unstall FALSE and the sequence counters at zero.
        RtlZeroMemory(context, sizeof(PowerContext));
        context->sequence_number = InterlockedIncrement(&context_counter);
        context->extension = extension;
        context->irp = irp;
        context->state = kNew;
        context->status = STATUS_SUCCESS;
        status = HandlePowerEvent(context, kNewIrp);
        break;
    }
    case IRP_MN_WAIT_WAKE:
        // Wait-wake goes straight down with WaitWakeComplete attached. PoStartNextPowerIrp lets
        // the next power request start while this one stays pending.
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, WaitWakeComplete, extension, TRUE, TRUE, TRUE);
        PoStartNextPowerIrp(irp);
        status = PoCallDriver(extension->lower_device, irp);
        break;
    default:
        PoStartNextPowerIrp(irp);
        status = PassDown(extension, irp);
        break;
    }
    if (extension->remove_lock != nullptr) {
        GenericReleaseRemoveLock(extension->remove_lock, irp);
    }
    return status;
}
