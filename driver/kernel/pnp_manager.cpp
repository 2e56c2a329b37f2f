// The Plug and Play manager's side: loading drivers, adding devices, sending
// Plug and Play requests one at a time, re-querying device state.
#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

namespace {

// Held as major << 8 | minor and accessed atomically, so SetWdmVersion can change it while drivers
// query it.
int wdm_version = 0x0110;

// The Plug and Play manager sends one request at a time to the system.
std::mutex& PnpLock() {
    // SendPnp holds this lock for a whole request; SendPower does not take it.
    static std::mutex lock;
    return lock;
}

NTSTATUS SignalDone(DEVICE_OBJECT*, IRP*, PVOID context) {
    KeSetEvent(static_cast<KEVENT*>(context), IO_NO_INCREMENT, FALSE);
    // Stopping completion here keeps the request alive, so SendAndWait can read IoStatus and free
    // it; the event wakes that waiter.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Allocated by IoInvalidateDeviceState and deleted by QueryDeviceState; number is taken at queue
// time to tell whether the device was deleted meanwhile.
struct StateQuery {
    WORK_QUEUE_ITEM item;
    DEVICE_OBJECT* physical_device;
    int number;
};

void QueryDeviceState(PVOID context) {
    auto* query = static_cast<StateQuery*>(context);
    // The query is skipped when the device no longer exists with the same number.
    if (DeviceExists(query->physical_device, query->number)) {
        ksim::Outcome outcome =
            ksim::SendPnp(query->physical_device, IRP_MN_QUERY_PNP_DEVICE_STATE);
        std::lock_guard<std::mutex> hold(DeviceRecordLock());
        DEVOBJ_EXTENSION* record = query->physical_device->DeviceObjectExtension;
        // Every query sent is counted, but the state bits in Information are stored only on
        // success.
        record->state_queries++;
        if (NT_SUCCESS(outcome.status)) {
            record->reported_state = static_cast<ULONG>(outcome.information);
        }
    }
    delete query;
}

DEVOBJ_EXTENSION* Record(DEVICE_OBJECT* device) {
    return device->DeviceObjectExtension;
}

} // namespace

void IoInvalidateDeviceState(DEVICE_OBJECT* physical_device) {
    auto* query = new StateQuery{{}, physical_device, 0};
    {
        std::lock_guard<std::mutex> hold(DeviceRecordLock());
        // Read under the lock at call time, so a deletion before the work runs is detected.
        query->number = Record(physical_device)->number;
    }
    ExInitializeWorkItem(&query->item, QueryDeviceState, query);
    QueuePnpManagerWork(&query->item);
}

BOOLEAN IoIsWdmVersionAvailable(UCHAR major_version, UCHAR minor_version) {
    // For example, asking 1.0x20 gives 0x0120, which is more than 0x0110 and answers FALSE.
    int asked = major_version << 8 | minor_version;
    return asked <= __atomic_load_n(&wdm_version, __ATOMIC_RELAXED) ? TRUE : FALSE;
}

namespace ksim {

void SetWdmVersion(UCHAR major_version, UCHAR minor_version) {
    __atomic_store_n(&wdm_version, major_version << 8 | minor_version, __ATOMIC_RELAXED);
}

DRIVER_OBJECT* LoadDriver(DriverEntry entry) {
    auto* driver = new DRIVER_OBJECT{};
    driver->DriverExtension = new DRIVER_EXTENSION{driver, nullptr};
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) {
        // Every major function defaults to completing with STATUS_INVALID_DEVICE_REQUEST, so
        // requests the driver does not handle still complete.
        dispatch = [](DEVICE_OBJECT*, IRP* irp) {
            irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            return STATUS_INVALID_DEVICE_REQUEST;
        };
    }
    UNICODE_STRING path;
    RtlInitUnicodeString(&path, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\sim");
    // On failure the objects are deleted without calling DriverUnload, and null is returned.
    if (!NT_SUCCESS(entry(driver, &path))) {
        delete driver->DriverExtension;
        delete driver;
        return nullptr;
    }
    return driver;
}

void UnloadDriver(DRIVER_OBJECT* driver) {
    if (driver->DriverUnload != nullptr) {
        driver->DriverUnload(driver);
    }
    if (driver->DeviceObject != nullptr) {
        // The fault is reported, but the driver objects are still deleted.
        KernelFault("driver unloaded with devices left");
    }
    delete driver->DriverExtension;
    delete driver;
}

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical_device) {
    // DriverEntry must have set AddDevice; it is called without a check.
    return driver->DriverExtension->AddDevice(driver, physical_device);
}

BusDevice CreateBusDevice(void* owner, PDRIVER_DISPATCH dispatch) {
    BusDevice bus;
    bus.driver = LoadDriver([](DRIVER_OBJECT*, UNICODE_STRING*) { return STATUS_SUCCESS; });
    for (PDRIVER_DISPATCH& major : bus.driver->MajorFunction) {
        major = dispatch;
    }
    IoCreateDevice(bus.driver, sizeof(void*), nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE,
                   &bus.physical_device);
    *static_cast<void**>(bus.physical_device->DeviceExtension) = owner;
    // Cleared so that drivers can attach above the physical device.
    bus.physical_device->Flags &= ~DO_DEVICE_INITIALIZING;
    return bus;
}

bool IsPnpStateChange(UCHAR minor) {
    switch (minor) {
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
        return true;
    default:
        return false;
    }
}

// Working maps to D0 and every state from Sleeping1 on to D3; other entries are left as they were.
void MapSystemPowerStates(DEVICE_CAPABILITIES* capabilities) {
    capabilities->DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int state = PowerSystemSleeping1; state < PowerSystemMaximum; ++state) {
        capabilities->DeviceState[state] = PowerDeviceD3;
    }
}

void DeleteBusDevice(const BusDevice& bus) {
    // The device goes first so that UnloadDriver does not find it left over.
    IoDeleteDevice(bus.physical_device);
    UnloadDriver(bus.driver);
}

Outcome SendAndWait(DEVICE_OBJECT* device, UCHAR major, UCHAR minor,
                    const std::function<void(IRP*, IO_STACK_LOCATION*)>& fill) {
    DEVICE_OBJECT* top = IoGetAttachedDevice(device);
    // Sized from the top device of the stack, where the request enters.
    IRP* irp = IoAllocateIrp(top->StackSize, FALSE);
    if (irp == nullptr) {
        return Outcome{STATUS_INSUFFICIENT_RESOURCES, 0};
    }
    // A Plug and Play or power request that no driver handles completes with STATUS_NOT_SUPPORTED.
    irp->IoStatus.Status =
        (major == IRP_MJ_PNP || major == IRP_MJ_POWER) ? STATUS_NOT_SUPPORTED : STATUS_SUCCESS;
    // The sender fills the next location, which becomes the top driver's current one.
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->MinorFunction = minor;
    if (fill) {
        fill(irp, stack);
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(irp, SignalDone, &done, TRUE, TRUE, TRUE);
    if (major == IRP_MJ_POWER) {
        PoCallDriver(top, irp);
    } else {
        IoCallDriver(top, irp);
    }
    // The event lives on this stack; waiting before returning keeps it valid until SignalDone sets
    // it.
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    Outcome outcome{irp->IoStatus.Status, irp->IoStatus.Information};
    // Freed here because completion stopped at SignalDone.
    IoFreeIrp(irp);
    return outcome;
}

Outcome SendPnp(DEVICE_OBJECT* physical_device, UCHAR minor,
                const std::function<void(IRP*, IO_STACK_LOCATION*)>& fill) {
    // Serializes Plug and Play requests, including the state queries.
    std::lock_guard<std::mutex> hold(PnpLock());
    return SendAndWait(physical_device, IRP_MJ_PNP, minor, fill);
}

Outcome SendPower(DEVICE_OBJECT* physical_device, UCHAR minor, POWER_STATE_TYPE type,
                  POWER_STATE state) {
    // Power requests go through PoCallDriver in SendAndWait and are not serialized by PnpLock.
    return SendAndWait(physical_device, IRP_MJ_POWER, minor,
                       [type, state](IRP*, IO_STACK_LOCATION* stack) {
                           stack->Parameters.Power.Type = type;
                           stack->Parameters.Power.State = state;
                       });
}

void ReportDeviceGone(DEVICE_OBJECT* physical_device) {
    SendPnp(physical_device, IRP_MN_SURPRISE_REMOVAL);
}

ULONG ReportedDeviceState(DEVICE_OBJECT* physical_device) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    // Read under the lock because QueryDeviceState writes these fields from the Plug and Play
    // manager's thread.
    return Record(physical_device)->reported_state;
}

int DeviceStateQueries(DEVICE_OBJECT* physical_device) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    return Record(physical_device)->state_queries;
}

} // namespace ksim
