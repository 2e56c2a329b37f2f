/*
 * Simulates the power manager. PoRequestPowerIrp builds a power request for the top of a physical
 * device's stack, records it, and queues a work item; SendPowerRequest then passes the request
 * down with PoCallDriver on the worker thread. PowerRequestDone runs the caller's callback and
 * frees the IRP and its bookkeeping. PoSetPowerState and the idle-detection calls keep their state
 * in the device's DEVOBJ_EXTENSION under DeviceRecordLock, and the ksim functions let tests read
 * that state back and advance idle counters.
 */
#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

namespace {

long start_next_calls = 0;
std::mutex requested_lock;
std::vector<ksim::RequestedPower> requested;

// A power request the power manager sends on a driver's behalf.
struct PowerRequest {
    WORK_QUEUE_ITEM item;
    DEVICE_OBJECT* physical_device;
    DEVICE_OBJECT* top;
    IRP* irp;
    UCHAR minor_function;
    POWER_STATE state;
    PREQUEST_POWER_COMPLETE callback;
    PVOID context;
};

// Completion routine for every requested power IRP. It returns STATUS_MORE_PROCESSING_REQUIRED
// because it has just freed the IRP, so completion must not touch the IRP again; the callback sees
// the final IoStatus before the free.
NTSTATUS PowerRequestDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* request = static_cast<PowerRequest*>(context);
    if (request->callback != nullptr) {
        request->callback(request->physical_device, request->minor_function, request->state,
                          request->context, &irp->IoStatus);
    }
    IoFreeIrp(irp);
    delete request;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void SendPowerRequest(PVOID context) {
    auto* request = static_cast<PowerRequest*>(context);
    PoCallDriver(request->top, request->irp);
}

} // namespace

NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    if (IoGetNextIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER) {
        KernelFault("PoCallDriver with a request that is not a power request");
    }
    return IofCallDriver(device, irp);
}

void PoStartNextPowerIrp(IRP*) {
    __atomic_add_fetch(&start_next_calls, 1, __ATOMIC_RELAXED);
}

NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* physical_device, UCHAR minor_function, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE callback, PVOID context, IRP** irp_out) {
    // Only set, query and wait-wake are accepted; any other minor fails before anything is
    // allocated.
    if (minor_function != IRP_MN_SET_POWER && minor_function != IRP_MN_QUERY_POWER &&
        minor_function != IRP_MN_WAIT_WAKE) {
        return STATUS_INVALID_PARAMETER;
    }
    DEVICE_OBJECT* top = IoGetAttachedDevice(physical_device);
    IRP* irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    auto* request =
        new PowerRequest{{}, physical_device, top, irp, minor_function, state, callback, context};
    // Starts as STATUS_NOT_SUPPORTED, so a request that no driver handles completes with that
    // status.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_POWER;
    stack->MinorFunction = minor_function;
    // Wait-wake carries only a system state, while set and query are marked DevicePowerState, so
    // those read state.DeviceState.
    if (minor_function == IRP_MN_WAIT_WAKE) {
        stack->Parameters.WaitWake.PowerState = state.SystemState;
    } else {
        stack->Parameters.Power.Type = DevicePowerState;
        stack->Parameters.Power.State = state;
    }
    // Invoked on success, error and cancel alike, so the request and IRP are freed on every path.
    IoSetCompletionRoutine(irp, PowerRequestDone, request, TRUE, TRUE, TRUE);
    {
        std::lock_guard<std::mutex> hold(requested_lock);
        // Recorded before the request is sent, so RequestedPowerIrps lists it even before any
        // driver has seen it.
        requested.push_back(ksim::RequestedPower{physical_device, minor_function, state});
    }
    if (irp_out != nullptr) {
        // Drivers exchange this slot with interlocked operations on other processors.
        __atomic_store_n(irp_out, irp, __ATOMIC_RELEASE);
    }
    // Queued last: from here the worker may send, complete and delete the request, so nothing
    // touches it after ExQueueWorkItem.
    ExInitializeWorkItem(&request->item, SendPowerRequest, request);
    ExQueueWorkItem(&request->item, CriticalWorkQueue);
    return STATUS_PENDING;
}

// Swaps in the new state and answers the previous state of the same type; only the matching member
// of the answer is set.
POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    DEVOBJ_EXTENSION* record = device->DeviceObjectExtension;
    POWER_STATE previous;
    if (type == DevicePowerState) {
        previous.DeviceState = record->device_power;
        record->device_power = state.DeviceState;
    } else {
        previous.SystemState = record->system_power;
        record->system_power = state.SystemState;
    }
    return previous;
}

ULONG* PoRegisterDeviceForIdleDetection(DEVICE_OBJECT* physical_device,
                                        ULONG conservation_idle_time, ULONG performance_idle_time,
                                        DEVICE_POWER_STATE state) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    DEVOBJ_EXTENSION* record = physical_device->DeviceObjectExtension;
    // Both timeouts 0 unregisters and answers null. Any other pair registers again, resets the
    // counter and clears idle_requested, so a fresh registration can trigger once more.
    if (conservation_idle_time == 0 && performance_idle_time == 0) {
        record->idle_registered = false;
        record->idle_conservation = record->idle_performance = 0;
        record->idle_state = PowerDeviceUnspecified;
        return nullptr;
    }
    record->idle_registered = true;
    record->idle_requested = false;
    record->idle_conservation = conservation_idle_time;
    record->idle_performance = performance_idle_time;
    record->idle_state = state;
    // Atomic because drivers reset the counter through PoSetDeviceBusy without taking
    // DeviceRecordLock.
    __atomic_store_n(&record->idle_counter, 0, __ATOMIC_RELAXED);
    return &record->idle_counter;
}

namespace ksim {

long StartNextPowerIrpCalls() {
    return __atomic_load_n(&start_next_calls, __ATOMIC_RELAXED);
}

std::vector<RequestedPower> RequestedPowerIrps() {
    std::lock_guard<std::mutex> hold(requested_lock);
    return requested;
}

DEVICE_POWER_STATE RecordedDevicePowerState(DEVICE_OBJECT* device) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    return device->DeviceObjectExtension->device_power;
}

IdleRegistration IdleDetection(DEVICE_OBJECT* physical_device) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    DEVOBJ_EXTENSION* record = physical_device->DeviceObjectExtension;
    if (!record->idle_registered) {
        return IdleRegistration{0, 0, PowerDeviceUnspecified, nullptr};
    }
    return IdleRegistration{record->idle_conservation, record->idle_performance, record->idle_state,
                            &record->idle_counter};
}

// Example with conservation 30: advancing 20 and then 20 reaches 40 and sends one set-power
// request for the idle state. A further 20 sends nothing, because idle_requested stays set until
// an advance leaves the counter below 30, as after PoSetDeviceBusy resets it.
void AdvanceIdleTime(ULONG seconds) {
    std::vector<std::pair<DEVICE_OBJECT*, DEVICE_POWER_STATE>> idle;
    for (DEVICE_OBJECT* device : LiveDevices()) {
        std::lock_guard<std::mutex> hold(DeviceRecordLock());
        DEVOBJ_EXTENSION* record = device->DeviceObjectExtension;
        if (!record->idle_registered) {
            continue;
        }
        ULONG counter = __atomic_add_fetch(&record->idle_counter, seconds, __ATOMIC_RELAXED);
        if (counter >= record->idle_conservation && !record->idle_requested) {
            record->idle_requested = true;
            idle.emplace_back(device, record->idle_state);
        } else if (counter < record->idle_conservation) {
            record->idle_requested = false;
        }
    }
    // Requests go out after the scan, with no DeviceRecordLock held; each one completes later on
    // the worker thread and has no callback.
    for (auto& [device, state] : idle) {
        POWER_STATE power;
        power.DeviceState = state;
        PoRequestPowerIrp(device, IRP_MN_SET_POWER, power, nullptr, nullptr, nullptr);
    }
}

} // namespace ksim
