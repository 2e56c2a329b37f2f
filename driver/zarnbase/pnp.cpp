// GenericDispatchPnp: the device's Plug and Play state machine.
#include "driver/zarnbase/generic_internal.h"

namespace {

// Every minor code that Dispatch handles is numbered at or below this one. Higher minor codes are
// passed straight down.
constexpr UCHAR kLastHandledMinor = IRP_MN_SURPRISE_REMOVAL;

// The previous state is saved first for HandleCancelRemove. The new state is then published with
// an interlocked write that PnpState reads with acquire.
void SetState(GenericExtension* extension, GenericPnpState state) {
    extension->previous_pnp_state = extension->pnp_state;
    InterlockedExchange(&extension->pnp_state, state);
}

// Nonzero while the device is on a paging, dump or hibernation path. Stop and remove queries are
// refused in that case.
bool InUse(const GenericExtension* extension) {
    return extension->paging_count != 0 || extension->dump_count != 0 ||
           extension->hibernation_count != 0;
}

// The queues stop taking requests, and what is queued or cached fails.
void AbortEverything(GenericExtension* extension) {
    AbortAllRequests(extension->queues, extension->queue_count, STATUS_DELETE_PENDING);
    CloseControlCache(extension, STATUS_DELETE_PENDING);
}

void StopDevice(GenericExtension* extension) {
    // started tells the callback whether a start succeeded. Stop, surprise removal and removal can
    // all call this, and any later call passes FALSE.
    extension->on_stop_device(extension->device_object, extension->started);
    extension->started = FALSE;
}

CM_PARTIAL_RESOURCE_LIST* FirstPartialList(CM_RESOURCE_LIST* resources) {
    // Only the first full resource list is handed on. Null comes back when the request carries no
    // resources.
    return resources != nullptr ? &resources->List[0].PartialResourceList : nullptr;
}

// Lower drivers start first. The driver's start routine runs only if they succeed. On success the
// saved timeouts are applied and the interfaces enabled; then the state becomes working, the
// queues reopen, and wake-up management begins. On failure the state stays as it was.
NTSTATUS HandleStartDevice(GenericExtension* extension, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    NTSTATUS status = ForwardAndWait(extension, irp);
    if (NT_SUCCESS(status)) {
        IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
        status = extension->on_start_device(
            extension->device_object,
            FirstPartialList(stack->Parameters.StartDevice.AllocatedResources),
            FirstPartialList(stack->Parameters.StartDevice.AllocatedResourcesTranslated));
        if (NT_SUCCESS(status)) {
            extension->started = TRUE;
            GenericPowerInfo settings{};
            if (!NT_SUCCESS(ReadPowerSettings(extension, &settings.conservation_timeout,
                                              &settings.performance_timeout))) {
                // A failed read yields zero timeouts, so the idle-detection part of
                // ApplyPowerSettings gets 0 and 0.
                settings.conservation_timeout = settings.performance_timeout = 0;
            }
            ApplyPowerSettings(extension, &settings);
            EnableAllInterfaces(extension, TRUE);
            SetState(extension, GENERIC_WORKING);
            // The queues take requests again before the requests held while stopped are restarted.
            AllowAllRequests(extension->queues, extension->queue_count);
            RestartAllRequests(extension->queues, extension->queue_count, extension->device_object);
            GenericWakeupControl(extension, GENERIC_MANAGE_WAKEUP);
        }
    }
    return CompleteRequest(irp, status, irp->IoStatus.Information);
}

// The query is refused while the device is on a special path or the can_stop routine refuses.
// Otherwise new requests are held, the current ones are allowed to finish, and the state becomes
// stop-pending. Outside the working state the request only passes down.
NTSTATUS HandleQueryStop(GenericExtension* extension, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (PnpState(extension) == GENERIC_WORKING) {
        if (InUse(extension) ||
            (extension->can_stop != nullptr && !extension->can_stop(extension->device_object))) {
            return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        }
        StallAllRequests(extension->queues, extension->queue_count);
        WaitForCurrentIrps(extension->queues, extension->queue_count);
        SetState(extension, GENERIC_STOP_PENDING);
    }
    return PassDown(extension, irp);
}

NTSTATUS HandleCancelStop(GenericExtension* extension, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (PnpState(extension) != GENERIC_STOP_PENDING) {
        return PassDown(extension, irp);
    }
    // Lower drivers cancel first. Held requests restart only after they succeed.
    NTSTATUS status = ForwardAndWait(extension, irp);
    if (NT_SUCCESS(status)) {
        SetState(extension, GENERIC_WORKING);
        RestartAllRequests(extension->queues, extension->queue_count, extension->device_object);
    }
    return CompleteRequest(irp, status, irp->IoStatus.Information);
}

NTSTATUS HandleStop(GenericExtension* extension, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (PnpState(extension) != GENERIC_STOP_PENDING) {
        // After a query-stop the queues are already stalled and keep their requests for a later
        // restart. Without one, queued and cached requests fail with STATUS_DELETE_PENDING.
        AbortEverything(extension);
    }
    GenericWakeupControl(extension, GENERIC_CANCEL_WAKEUP);
    StopDevice(extension);
    SetState(extension, GENERIC_STOPPED);
    return PassDown(extension, irp);
}

NTSTATUS HandleQueryRemove(GenericExtension* extension, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (PnpState(extension) == GENERIC_WORKING) {
        // This check is made only when win98 is set: any reference on the device object
        // (ReferenceCount above zero) refuses the query with STATUS_DEVICE_BUSY.
        if (extension->win98 && ReadLongAcquire(&extension->device_object->ReferenceCount) > 0) {
            return CompleteRequest(irp, STATUS_DEVICE_BUSY);
        }
        if (InUse(extension) || (extension->can_remove != nullptr &&
                                 !extension->can_remove(extension->device_object))) {
            return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
        }
        StallAllRequests(extension->queues, extension->queue_count);
        WaitForCurrentIrps(extension->queues, extension->queue_count);
    }
    // Set even outside the working state, so HandleCancelRemove can return to whatever state came
    // before.
    SetState(extension, GENERIC_REMOVE_PENDING);
    return PassDown(extension, irp);
}

NTSTATUS HandleCancelRemove(GenericExtension* extension, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    if (PnpState(extension) != GENERIC_REMOVE_PENDING) {
        return PassDown(extension, irp);
    }
    NTSTATUS status = ForwardAndWait(extension, irp);
    if (NT_SUCCESS(status)) {
        // For example, a query-remove that arrived while stopped returns to stopped here, and its
        // queues are not restarted.
        LONG remembered = extension->previous_pnp_state;
        SetState(extension, static_cast<GenericPnpState>(remembered));
        if (remembered == GENERIC_WORKING) {
            RestartAllRequests(extension->queues, extension->queue_count, extension->device_object);
        }
    }
    return CompleteRequest(irp, status, irp->IoStatus.Information);
}

NTSTATUS HandleSurpriseRemoval(GenericExtension* extension, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    // Queued and cached requests are failed before the state changes and before the interfaces are
    // disabled.
    AbortEverything(extension);
    SetState(extension, GENERIC_SURPRISE_REMOVED);
    EnableAllInterfaces(extension, FALSE);
    GenericWakeupControl(extension, GENERIC_CANCEL_WAKEUP);
    StopDevice(extension);
    return PassDown(extension, irp);
}

NTSTATUS HandleRemove(GenericExtension* extension, IRP* irp) {
    irp->IoStatus.Status = STATUS_SUCCESS;
    AbortEverything(extension);
    DeregisterAllInterfaces(extension);
    GenericWakeupControl(extension, GENERIC_CANCEL_WAKEUP);
    StopDevice(extension);
    SetState(extension, GENERIC_REMOVED);
    NTSTATUS status = PassDown(extension, irp);
    if (extension->remove_lock != nullptr) {
        // Waits until every other holder of the lock has released it. GenericDispatchPnp does not
        // release the lock again for this minor code.
        GenericReleaseRemoveLockAndWait(extension->remove_lock, irp);
    }
    // The driver's remove routine normally deletes the device and with it
    // the extension: take the queue array out first and free it afterwards.
    RequestQueue** queues = extension->queues;
    extension->queues = nullptr;
    extension->queue_count = 0;
    extension->on_remove_device(extension->device_object);
    if (queues != nullptr) {
        ExFreePool(queues);
    }
    return status;
}

NTSTATUS HandleQueryCapabilities(GenericExtension* extension, IRP* irp) {
    DEVICE_CAPABILITIES* capabilities =
        IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceCapabilities.Capabilities;
    // Records below version 1 are passed down without waiting and are not copied into the
    // extension.
    if (capabilities->Version < 1) {
        return PassDown(extension, irp);
    }
    NTSTATUS status = ForwardAndWait(extension, irp);
    if (NT_SUCCESS(status)) {
        if (extension->flags & GENERIC_SURPRISE_REMOVAL_OK) {
            capabilities->SurpriseRemovalOK = 1;
        }
        // The copy is taken after the lower drivers have filled the record and SurpriseRemovalOK
        // has been applied.
        extension->capabilities = *capabilities;
    }
    return CompleteRequest(irp, status, irp->IoStatus.Information);
}

NTSTATUS HandleQueryDeviceState(GenericExtension* extension, IRP* irp) {
    // The changed bits are consumed, so each change is reported once. For example, changed 0x02
    // with device_state_bits 0x22 sets bit 0x02 in Information and leaves its other bits as they
    // were. With no change, the request passes down untouched.
    ULONG changed = static_cast<ULONG>(InterlockedExchange(&extension->changed_state_bits, 0));
    if (changed != 0) {
        irp->IoStatus.Status = STATUS_SUCCESS;
        irp->IoStatus.Information = (irp->IoStatus.Information & ~ULONG_PTR{changed}) |
                                    (extension->device_state_bits & changed);
    }
    return PassDown(extension, irp);
}

// The count of one kind of usage, and the flag that allows it.
struct Usage {
    // One of the extension's paging, dump or hibernation counts.
    LONG* count;
    // The GENERIC_USAGE_ flag that must be set for this usage to be accepted.
    ULONG allowed_by;
};

// Compares the combined count of all three usages before and after the change. When the last use
// ends, idle detection is registered again if both saved timeouts are nonzero, and the state bits
// are cleared. When the first use begins, idle detection is switched off and the device is marked
// as not disableable. For example, dump 1 plus paging entering gives a total of 2, and nothing
// else changes.
void AdjustUsage(GenericExtension* extension, LONG* count, bool entering) {
    LONG total_before =
        extension->paging_count + extension->dump_count + extension->hibernation_count;
    if (entering) {
        InterlockedIncrement(count);
    } else {
        InterlockedDecrement(count);
    }
    LONG total = extension->paging_count + extension->dump_count + extension->hibernation_count;
    if (total == 0 && total_before != 0) {
        if (extension->idle_conservation != 0 && extension->idle_performance != 0) {
            GenericRegisterForIdleDetection(extension, extension->idle_conservation,
                                            extension->idle_performance, extension->idle_state);
        }
        // Clears all state bits, not only PNP_DEVICE_NOT_DISABLEABLE.
        GenericSetDeviceState(extension, 0);
    } else if (entering && total == 1) {
        // Idle detection off, keeping the saved timeouts for when the use ends.
        PoRegisterDeviceForIdleDetection(extension->physical_device, 0, 0, PowerDeviceD3);
        extension->idle_counter = nullptr;
        GenericSetDeviceState(extension, extension->device_state_bits | PNP_DEVICE_NOT_DISABLEABLE);
    }
}

void MarkPageable(GenericExtension* extension) {
    DEVICE_OBJECT* device = extension->device_object;
    // Power-pageable is set again only when no paging use remains and the device is not an inrush
    // device.
    if (extension->paging_count == 0 && !(device->Flags & DO_POWER_INRUSH)) {
        device->Flags |= DO_POWER_PAGABLE;
    }
}

// The counts were changed before the request went down. A failure reverses that change with the
// opposite adjustment. Power-pageable is cleared only after the lower drivers succeed with paging
// use present. The paging event is set again to admit the next paging notification. Only paging,
// hibernation or dump requests reach this routine, so the dump count is the remaining case.
NTSTATUS UsageNotificationDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* extension = static_cast<GenericExtension*>(context);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    DEVICE_USAGE_NOTIFICATION_TYPE type = stack->Parameters.UsageNotification.Type;
    bool entering = stack->Parameters.UsageNotification.InPath != FALSE;
    LONG* count = type == DeviceUsageTypePaging        ? &extension->paging_count
                  : type == DeviceUsageTypeHibernation ? &extension->hibernation_count
                                                       : &extension->dump_count;
    if (!NT_SUCCESS(irp->IoStatus.Status)) {
        AdjustUsage(extension, count, !entering);
        if (type == DeviceUsageTypePaging) {
            MarkPageable(extension);
        }
    } else if (extension->paging_count != 0) {
        extension->device_object->Flags &= ~DO_POWER_PAGABLE;
    }
    if (type == DeviceUsageTypePaging) {
        KeSetEvent(&extension->paging_path_event, IO_NO_INCREMENT, FALSE);
    }
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    return STATUS_SUCCESS;
}

NTSTATUS HandleUsageNotification(GenericExtension* extension, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    DEVICE_USAGE_NOTIFICATION_TYPE type = stack->Parameters.UsageNotification.Type;
    bool entering = stack->Parameters.UsageNotification.InPath != FALSE;
    Usage usage;
    switch (type) {
    case DeviceUsageTypePaging:
        usage = Usage{&extension->paging_count, GENERIC_USAGE_PAGING};
        break;
    case DeviceUsageTypeHibernation:
        usage = Usage{&extension->hibernation_count, GENERIC_USAGE_HIBERNATE};
        break;
    case DeviceUsageTypeDumpFile:
        usage = Usage{&extension->dump_count, GENERIC_USAGE_DUMP};
        break;
    default:
        return PassDown(extension, irp);
    }
    // A usage type that the flags do not enable fails here and is not passed down.
    if (!(extension->flags & usage.allowed_by)) {
        return CompleteRequest(irp, STATUS_UNSUCCESSFUL);
    }
    if (type == DeviceUsageTypePaging) {
        // Entering the paging path requires the working state. Leaving it is allowed in any state.
        if (entering && PnpState(extension) != GENERIC_WORKING) {
            return CompleteRequest(irp, STATUS_DEVICE_NOT_READY);
        }
        // Waits for the previous paging notification's completion routine. The event exists
        // because GENERIC_USAGE_PAGING passed the check above.
        KeWaitForSingleObject(&extension->paging_path_event, Executive, KernelMode, FALSE, nullptr);
    }
    AdjustUsage(extension, usage.count, entering);
    if (type == DeviceUsageTypePaging) {
        MarkPageable(extension);
    }
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The routine runs on success, error and cancel, so a failure always undoes the count change.
    IoSetCompletionRoutine(irp, UsageNotificationDone, extension, TRUE, TRUE, TRUE);
    return IoCallDriver(extension->lower_device, irp);
}

NTSTATUS Dispatch(GenericExtension* extension, IRP* irp, UCHAR minor) {
    switch (minor) {
    case IRP_MN_START_DEVICE:
        return HandleStartDevice(extension, irp);
    case IRP_MN_QUERY_STOP_DEVICE:
        return HandleQueryStop(extension, irp);
    case IRP_MN_CANCEL_STOP_DEVICE:
        return HandleCancelStop(extension, irp);
    case IRP_MN_STOP_DEVICE:
        return HandleStop(extension, irp);
    case IRP_MN_QUERY_REMOVE_DEVICE:
        return HandleQueryRemove(extension, irp);
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        return HandleCancelRemove(extension, irp);
    case IRP_MN_SURPRISE_REMOVAL:
        return HandleSurpriseRemoval(extension, irp);
    case IRP_MN_REMOVE_DEVICE:
        return HandleRemove(extension, irp);
    case IRP_MN_QUERY_CAPABILITIES:
        return HandleQueryCapabilities(extension, irp);
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
        return HandleQueryDeviceState(extension, irp);
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
        return HandleUsageNotification(extension, irp);
    default:
        return PassDown(extension, irp);
    }
}

} // namespace

// Every Plug and Play request holds the remove lock while it is handled, and a failure to acquire
// it completes the request with that status. The lock pointer is copied first, because removal may
// free the extension.
NTSTATUS GenericDispatchPnp(GenericExtension* extension, IRP* irp) {
    PAGED_CODE();
    if (extension->remove_lock != nullptr) {
        NTSTATUS status = GenericAcquireRemoveLock(extension->remove_lock, irp);
        if (!NT_SUCCESS(status)) {
            return CompleteRequest(irp, status);
        }
    }
    UCHAR minor = IoGetCurrentIrpStackLocation(irp)->MinorFunction;
    RemoveLock* remove_lock = extension->remove_lock;
    NTSTATUS status =
        minor <= kLastHandledMinor ? Dispatch(extension, irp, minor) : PassDown(extension, irp);
    // After removal the extension may be gone; the lock was released there.
    if (minor != IRP_MN_REMOVE_DEVICE && remove_lock != nullptr) {
        GenericReleaseRemoveLock(remove_lock, irp);
    }
    return status;
}

// The changed bits are the XOR of the old and new bits. For example, old 0x20 and new 0x22 give
// 0x02. IoInvalidateDeviceState leads the Plug and Play manager to send a device-state query,
// which HandleQueryDeviceState answers from these bits.
void GenericSetDeviceState(GenericExtension* extension, ULONG bits) {
    ULONG old = extension->device_state_bits;
    extension->device_state_bits = bits;
    InterlockedExchange(&extension->changed_state_bits, static_cast<LONG>(old ^ bits));
    IoInvalidateDeviceState(extension->physical_device);
}
