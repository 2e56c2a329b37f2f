// Wake-up (the standing wait-wake request), idle detection and requests for
// a device power state.
#include "driver/zarnbase/generic_internal.h"

namespace {

// The waiter's stack owns this record; the completion callback fills status and sets done.
struct WaitedRequest {
    KEVENT done;
    NTSTATUS status;
};

void WaitedRequestDone(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context,
                       IO_STATUS_BLOCK* io_status) {
    auto* waited = static_cast<WaitedRequest*>(context);
    waited->status = io_status->Status;
    KeSetEvent(&waited->done, IO_NO_INCREMENT, FALSE);
}

// Without wait, the status of PoRequestPowerIrp is returned as it stands and no callback runs.
// With wait, a pending request blocks until WaitedRequestDone reports the final status.
NTSTATUS RequestDevicePower(GenericExtension* extension, DEVICE_POWER_STATE state, bool wait) {
    POWER_STATE power;
    power.DeviceState = state;
    if (!wait) {
        return PoRequestPowerIrp(extension->physical_device, IRP_MN_SET_POWER, power, nullptr,
                                 nullptr, nullptr);
    }
    WaitedRequest waited;
    KeInitializeEvent(&waited.done, NotificationEvent, FALSE);
    waited.status = STATUS_SUCCESS;
    NTSTATUS status = PoRequestPowerIrp(extension->physical_device, IRP_MN_SET_POWER, power,
                                        WaitedRequestDone, &waited, nullptr);
    // Any status other than pending means the request was not issued, so there is nothing to wait
    // for.
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&waited.done, Executive, KernelMode, FALSE, nullptr);
        status = waited.status;
    }
    return status;
}

// Clears the pending flag so a new wait-wake can be issued. On success it asks for D0 without
// waiting and re-arms through GENERIC_MANAGE_WAKEUP; on failure nothing is re-armed.
void WakeCallback(DEVICE_OBJECT*, UCHAR, POWER_STATE, PVOID context, IO_STATUS_BLOCK* io_status) {
    auto* extension = static_cast<GenericExtension*>(context);
    InterlockedExchange(&extension->wait_wake_pending, 0);
    if (NT_SUCCESS(io_status->Status)) {
        RequestDevicePower(extension, PowerDeviceD0, false);
        GenericWakeupControl(extension, GENERIC_MANAGE_WAKEUP);
    }
}

void SetWakeEnabled(GenericExtension* extension, bool enabled) {
    __atomic_store_n(&extension->wake_enabled, BOOLEAN(enabled), __ATOMIC_RELEASE);
}

} // namespace

// Completion of the wait-wake request on its way up through this device:
// exactly one of this routine and the canceller lets it go on.
NTSTATUS WaitWakeComplete(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    // The side that swaps the request pointer to null first owns it. If this routine wins, the
    // canceller finds null and completion goes on. If the canceller won, both sides set the
    // handshake: the second one to arrive finishes the request, so PoStartNextPowerIrp and
    // completion happen once.
    auto* extension = static_cast<GenericExtension*>(context);
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    if (InterlockedExchangePointer(&extension->wait_wake_request, static_cast<IRP*>(nullptr)) !=
        nullptr) {
        PoStartNextPowerIrp(irp);
        return STATUS_SUCCESS;
    }
    if (InterlockedExchange(&extension->wake_cancel_handshake, 1) != 0) {
        return STATUS_SUCCESS;
    }
    return STATUS_MORE_PROCESSING_REQUIRED; // the canceller completes it
}

NTSTATUS GenericWakeupControl(GenericExtension* extension, ULONG operation) {
    // Without both a system and a device wake state in the capabilities, every operation is
    // refused.
    if (extension->capabilities.SystemWake == PowerSystemUnspecified ||
        extension->capabilities.DeviceWake == PowerDeviceUnspecified) {
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    switch (operation) {
    case GENERIC_ENABLE_WAKEUP:
    case GENERIC_DISABLE_WAKEUP:
        SetWakeEnabled(extension, operation == GENERIC_ENABLE_WAKEUP);
        [[fallthrough]];
    case GENERIC_MANAGE_WAKEUP:
        if (WakeEnabled(extension)) {
            // The pending flag keeps a single wait-wake outstanding; later callers succeed without
            // issuing another.
            if (InterlockedExchange(&extension->wait_wake_pending, 1) != 0) {
                return STATUS_SUCCESS;
            }
            // Reset before issuing so the new request's handshake starts from 0 for both
            // WaitWakeComplete and the canceller.
            InterlockedExchange(&extension->wake_cancel_handshake, 0);
            POWER_STATE power;
            power.SystemState = extension->capabilities.SystemWake;
            NTSTATUS status =
                PoRequestPowerIrp(extension->physical_device, IRP_MN_WAIT_WAKE, power, WakeCallback,
                                  extension, &extension->wait_wake_request);
            // A failed issue disables wake-up and clears the pending flag, so a later enable can
            // try again.
            if (!NT_SUCCESS(status)) {
                SetWakeEnabled(extension, false);
                InterlockedExchange(&extension->wait_wake_pending, 0);
            }
            return status;
        }
        [[fallthrough]];
    case GENERIC_CANCEL_WAKEUP: {
        // Disabled wake-up falls through to here and drops any outstanding request. A null pointer
        // means none is outstanding or the completion routine already claimed it.
        IRP* irp =
            InterlockedExchangePointer(&extension->wait_wake_request, static_cast<IRP*>(nullptr));
        if (irp != nullptr) {
            IoCancelIrp(irp);
            // If WaitWakeComplete already ran and returned STATUS_MORE_PROCESSING_REQUIRED, this
            // side finishes the request; otherwise that routine does when it runs.
            if (InterlockedExchange(&extension->wake_cancel_handshake, 1) != 0) {
                PoStartNextPowerIrp(irp);
                IoCompleteRequest(irp, IO_NO_INCREMENT);
            }
        }
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_DEVICE_REQUEST;
    }
}

ULONG* GenericRegisterForIdleDetection(GenericExtension* extension, ULONG conservation,
                                       ULONG performance, DEVICE_POWER_STATE state) {
    extension->idle_conservation = conservation;
    extension->idle_performance = performance;
    extension->idle_state = state;
    ULONG* counter = PoRegisterDeviceForIdleDetection(extension->physical_device, conservation,
                                                      performance, state);
    // Published with release so GenericMarkDeviceBusy, which loads it with acquire, sees a
    // complete registration. A null counter makes marking busy do nothing.
    __atomic_store_n(&extension->idle_counter, counter, __ATOMIC_RELEASE);
    return counter;
}

void GenericMarkDeviceBusy(GenericExtension* extension) {
    ULONG* counter = __atomic_load_n(&extension->idle_counter, __ATOMIC_ACQUIRE);
    if (counter != nullptr) {
        PoSetDeviceBusy(counter);
    }
}

NTSTATUS GenericIdleDevice(GenericExtension* extension, DEVICE_POWER_STATE state, BOOLEAN wait) {
    LONG pnp_state = PnpState(extension);
    // Outside the stopped and working states, idling is skipped and reported as success.
    if (pnp_state != GENERIC_STOPPED && pnp_state != GENERIC_WORKING) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = RequestDevicePower(extension, state, wait);
    // A request issued without waiting reports STATUS_PENDING, which callers see as success.
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

NTSTATUS GenericWakeupFromIdle(GenericExtension* extension, BOOLEAN wait) {
    // Already in D0: no request is issued.
    if (DevicePower(extension) == PowerDeviceD0) {
        return STATUS_SUCCESS;
    }
    NTSTATUS status = RequestDevicePower(extension, PowerDeviceD0, wait);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}
