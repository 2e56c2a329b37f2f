/*
 * Implements a small function driver on the zarnbase library for the kernel simulation.
 * DriverEntry installs AddDevice and the dispatch routines. AddDevice builds a device whose
 * extension is a TestDevice with the library's GenericExtension right behind it, and fills a
 * GenericInit from TestDriver::config. Reads and writes take the remove lock, wait in a
 * per-direction queue and are either completed at once or forwarded to the lower device. The two
 * test control codes park and release one request. Plug and Play, power and power control codes go
 * to the library. The callbacks append short strings to a mutex-guarded log that tests drain with
 * TakeLog.
 */
#include "driver/zarnbase/tests/test_driver.h"

#include "driver/kernel/simulation.h"

#include <cstring>
#include <new>

TestDriverConfig TestDriver::config;
std::mutex TestDriver::lock_;
std::vector<std::string> TestDriver::log_;

namespace {

// Index 0 ("D?") stands for PowerDeviceUnspecified and for any value above PowerDeviceMaximum, so
// PowerDeviceD3 gives "D3" and PowerDeviceMaximum gives "Dmax".
const char* StateName(DEVICE_POWER_STATE state) {
    static const char* const names[] = {"D?", "D0", "D1", "D2", "D3", "Dmax"};
    return names[state <= PowerDeviceMaximum ? state : 0];
}

TestDevice* Device(DEVICE_OBJECT* device) {
    return TestDriver::DeviceOf(device);
}

NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information = 0) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The answer is read from config on each start, so a test can make only a later start fail.
NTSTATUS OnStartDevice(DEVICE_OBJECT*, CM_PARTIAL_RESOURCE_LIST*, CM_PARTIAL_RESOURCE_LIST*) {
    TestDriver::Log("start");
    return TestDriver::config.start_status;
}

void OnStopDevice(DEVICE_OBJECT*, BOOLEAN was_started) {
    TestDriver::Log(was_started ? "stop 1" : "stop 0");
}

// The device is detached from the lower device before it is deleted, and only after that deletion
// is the device object gone.
void OnRemoveDevice(DEVICE_OBJECT* device) {
    TestDriver::Log("remove");
    TestDevice* test = Device(device);
    IoDetachDevice(test->lower);
    IoDeleteDevice(device);
}

BOOLEAN CanStop(DEVICE_OBJECT*) {
    return TestDriver::config.can_stop != 0;
}

BOOLEAN CanRemove(DEVICE_OBJECT*) {
    return TestDriver::config.can_remove != 0;
}

// Logs each query, e.g. "can change D0->D3", even when the configured answer is FALSE.
BOOLEAN CanChangePower(DEVICE_OBJECT*, DEVICE_POWER_STATE from, DEVICE_POWER_STATE to) {
    TestDriver::Log(std::string("can change ") + StateName(from) + "->" + StateName(to));
    return TestDriver::config.can_change_power != 0;
}

// Completes the library's save step synchronously, before returning; RestoreContext does the same
// for the restore step.
void SaveContext(DEVICE_OBJECT*, DEVICE_POWER_STATE from, DEVICE_POWER_STATE to, PVOID context) {
    TestDriver::Log(std::string("save ") + StateName(from) + "->" + StateName(to));
    GenericSaveRestoreComplete(context);
}

void RestoreContext(DEVICE_OBJECT*, DEVICE_POWER_STATE from, DEVICE_POWER_STATE to, PVOID context) {
    TestDriver::Log(std::string("restore ") + StateName(from) + "->" + StateName(to));
    GenericSaveRestoreComplete(context);
}

// Every stack location this driver fills is a copy of the first one, so the major function read
// here is the same at dispatch, in StartIo and in the completion routines.
RequestQueue* QueueFor(TestDevice* test, IRP* irp) {
    return IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE ? &test->writes
                                                                            : &test->reads;
}

// Runs when the lower device finishes a forwarded transfer and starts the next queued request of
// the same direction. Returning STATUS_SUCCESS lets completion go on up to ReleaseHold, which then
// drops the remove lock.
NTSTATUS TransferDone(DEVICE_OBJECT* device, IRP* irp, PVOID) {
    TestDevice* test = Device(device);
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    StartNextPacket(QueueFor(test, irp), device);
    return STATUS_SUCCESS;
}

// Runs however a transfer completes (done, cancelled, aborted): the
// request's hold on the device ends with it.
NTSTATUS ReleaseHold(DEVICE_OBJECT* device, IRP* irp, PVOID) {
    // Propagates the pending mark that DispatchTransfer returned STATUS_PENDING for.
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    GenericReleaseRemoveLock(&Device(device)->remove_lock, irp);
    return STATUS_SUCCESS;
}

// Runs with the IRP's current location being the copy that DispatchTransfer made. Without
// forwarding, the next request is started before this one completes, so completion reaches
// ReleaseHold with the queue already moving.
void StartIo(DEVICE_OBJECT* device, IRP* irp) {
    TestDevice* test = Device(device);
    bool write = IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_WRITE;
    TestDriver::Log(write ? "startio write" : "startio read");
    if (!TestDriver::config.forward_reads) {
        StartNextPacket(QueueFor(test, irp), device);
        Complete(irp, STATUS_SUCCESS);
        return;
    }
    // Forwarding uses a second copy below, whose completion routine TransferDone starts the next
    // packet before ReleaseHold runs.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, TransferDone, nullptr, TRUE, TRUE, TRUE);
    IoCallDriver(test->lower, irp);
}

// Called with the cancel spin lock held, as the library's CancelRequest expects.
void CancelQueued(DEVICE_OBJECT* device, IRP* irp) {
    CancelRequest(QueueFor(Device(device), irp), irp);
}

// Takes the remove lock with the IRP as tag; if that fails (e.g. during removal), the request
// completes at once with that status.
NTSTATUS DispatchTransfer(DEVICE_OBJECT* device, IRP* irp) {
    TestDevice* test = Device(device);
    NTSTATUS status = GenericAcquireRemoveLock(&test->remove_lock, irp);
    if (!NT_SUCCESS(status)) {
        return Complete(irp, status);
    }
    // The request is marked pending before it is queued because STATUS_PENDING is returned
    // whatever StartPacket does with it.
    IoMarkIrpPending(irp);
    // The spare stack location below carries the routine that ends the hold.
    IoCopyCurrentIrpStackLocationToNext(irp);
    // The routine is set on the spare location that AddDevice reserved. IoSetNextIrpStackLocation
    // then makes that location current, so StartIo and the lower device see the same parameters.
    // Any completion from there on, whether done, cancelled or aborted, passes through
    // ReleaseHold.
    IoSetCompletionRoutine(irp, ReleaseHold, nullptr, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    // The new current location needs this device object so that ReleaseHold and StartIo receive
    // it.
    IoGetCurrentIrpStackLocation(irp)->DeviceObject = device;
    StartPacket(QueueFor(test, irp), device, irp, CancelQueued);
    return STATUS_PENDING;
}

NTSTATUS DispatchControl(DEVICE_OBJECT* device, IRP* irp) {
    TestDevice* test = Device(device);
    ULONG code = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.IoControlCode;
    switch (code) {
    case IOCTL_TEST_WAIT_FOR_EVENT: {
        // If the library parks the request, it is left pending; any other status completes it
        // here.
        NTSTATUS status = GenericCacheControlRequest(test->generic, irp, &test->parked);
        if (status == STATUS_PENDING) {
            return status;
        }
        return Complete(irp, status);
    }
    case IOCTL_TEST_SIGNAL_EVENT: {
        // Unparks at most one request. The signalling request itself fails with
        // STATUS_UNSUCCESSFUL when nothing was parked.
        IRP* parked = GenericUncacheControlRequest(test->generic, &test->parked);
        if (parked != nullptr) {
            Complete(parked, STATUS_SUCCESS);
        }
        return Complete(irp, parked != nullptr ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL);
    }
    default: {
        // The library only fills in the status and information, so the request is completed here.
        NTSTATUS status = GenericHandlePowerIoctl(test->generic, irp);
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    }
}

NTSTATUS DispatchCleanup(DEVICE_OBJECT* device, IRP* irp) {
    TestDevice* test = Device(device);
    // Requests of the closing file that are still queued or parked end with STATUS_CANCELLED.
    GenericCleanupAllRequests(test->generic, IoGetCurrentIrpStackLocation(irp)->FileObject,
                              STATUS_CANCELLED);
    return Complete(irp, STATUS_SUCCESS);
}

NTSTATUS DispatchPnp(DEVICE_OBJECT* device, IRP* irp) {
    return GenericDispatchPnp(Device(device)->generic, irp);
}

NTSTATUS DispatchPower(DEVICE_OBJECT* device, IRP* irp) {
    return GenericDispatchPower(Device(device)->generic, irp);
}

NTSTATUS DispatchOpenClose(DEVICE_OBJECT*, IRP* irp) {
    return Complete(irp, STATUS_SUCCESS);
}

// The record with room for the two queue pairs after it.
struct InitWithQueues {
    GenericInit init;
    GenericQueueInit queues[2];
};

NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical_device) {
    const TestDriverConfig& config = TestDriver::config;
    DEVICE_OBJECT* device;
    // The single allocation holds the TestDevice with the library's GenericExtension behind it,
    // which is why generic is set to test + 1.
    ULONG size = sizeof(TestDevice) + GetSizeofGenericExtension();
    NTSTATUS status = IoCreateDevice(driver, size, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    auto* test = static_cast<TestDevice*>(device->DeviceExtension);
    test->device = device;
    test->parked = nullptr;
    test->generic = reinterpret_cast<GenericExtension*>(test + 1);
    test->lower = IoAttachDeviceToDeviceStack(device, physical_device);
    device->StackSize++; // a spare location: remove-lock holds and cached requests

    InitWithQueues record;
    // Zeroing leaves every callback, queue and count that is not set below null or 0.
    memset(&record, 0, sizeof record);
    GenericInit& init = record.init;
    // A non-zero config.init_size overrides the size so shorter records can be tested. Otherwise
    // the size covers two queue pairs when queue_count is above 1 and none otherwise, e.g. 2 gives
    // GenericInitSize(2).
    init.size =
        config.init_size != 0 ? config.init_size : GenericInitSize(config.queue_count > 1 ? 2 : 0);
    init.device_object = device;
    init.physical_device = physical_device;
    init.lower_device = test->lower;
    init.remove_lock = &test->remove_lock;
    if (config.queue_count == 1) {
        init.queue = &test->reads;
        init.start_routine = StartIo;
    } else if (config.queue_count == 2) {
        init.queue_count = 2;
        record.queues[0] = GenericQueueInit{&test->reads, StartIo};
        record.queues[1] = GenericQueueInit{&test->writes, StartIo};
    }
    init.on_start_device = OnStartDevice;
    init.on_stop_device = OnStopDevice;
    init.on_remove_device = OnRemoveDevice;
    RtlInitUnicodeString(&init.debug_name, u"TESTCAM");
    init.flags = config.flags;
    // A config value of -1 passes no routine; 0 or any other value installs one that answers FALSE
    // or TRUE respectively.
    init.can_stop = config.can_stop >= 0 ? CanStop : nullptr;
    init.can_remove = config.can_remove >= 0 ? CanRemove : nullptr;
    init.can_change_power = config.can_change_power >= 0 ? CanChangePower : nullptr;
    init.save_context = config.save_restore ? SaveContext : nullptr;
    init.restore_context = config.save_restore ? RestoreContext : nullptr;
    init.power_sequence_boundary = config.boundary;
    status = InitializeGenericExtension(test->generic, &init);
    if (!NT_SUCCESS(status)) {
        // A failed library setup undoes the attach and the creation in reverse order.
        IoDetachDevice(test->lower);
        IoDeleteDevice(device);
        return status;
    }
    // Cleared only once the extension is fully set up.
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    return STATUS_SUCCESS;
}

NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    driver->DriverExtension->AddDevice = AddDevice;
    driver->MajorFunction[IRP_MJ_CREATE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_CLOSE] = DispatchOpenClose;
    driver->MajorFunction[IRP_MJ_READ] = DispatchTransfer;
    driver->MajorFunction[IRP_MJ_WRITE] = DispatchTransfer;
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchControl;
    driver->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    driver->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    driver->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    return STATUS_SUCCESS;
}

} // namespace

DRIVER_OBJECT* TestDriver::Load() {
    return ksim::LoadDriver(DriverEntry);
}

TestDevice* TestDriver::DeviceOf(DEVICE_OBJECT* device) {
    return static_cast<TestDevice*>(device->DeviceExtension);
}

// Guarded by lock_ because the callbacks may run on threads other than the test's.
void TestDriver::Log(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock_);
    log_.push_back(what);
}

std::vector<std::string> TestDriver::TakeLog() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> taken;
    // Swapping empties the log under the lock, so each call returns exactly the entries since the
    // previous call.
    taken.swap(log_);
    return taken;
}
