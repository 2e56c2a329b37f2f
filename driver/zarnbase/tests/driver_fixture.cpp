/*
 * Builds requests the way the I/O manager would and records their outcome in Tracked entries.
 * NewTracked attaches TrackedDone to each request. TrackedDone copies out status, information and
 * output, frees the system buffer, signals the tracker, and keeps the request alive so TearDown
 * can check completion counts and free it. DriverTest drives the simulated bus: Plug loads the
 * driver and adds its device, the Pnp and power helpers send to the PDO, and Send and Control
 * enter the stack at its top.
 */
#include "driver/zarnbase/tests/driver_fixture.h"

#include <cstring>

namespace {

// Returns STATUS_MORE_PROCESSING_REQUIRED so completion stops here and the request is not freed.
// The bytes copied are the smaller of the tracker's buffer and Information: 16 bytes of output
// with an Information of 32 copies 16.
NTSTATUS TrackedDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* tracked = static_cast<Tracked*>(context);
    tracked->status = irp->IoStatus.Status;
    tracked->information = irp->IoStatus.Information;
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        size_t bytes = tracked->output.size() < irp->IoStatus.Information
                           ? tracked->output.size()
                           : irp->IoStatus.Information;
        if (bytes > 0) {
            memcpy(tracked->output.data(), irp->AssociatedIrp.SystemBuffer, bytes);
        }
        // The buffer came from Control; it is freed here and nulled so the request keeps no
        // dangling pointer.
        ExFreePool(irp->AssociatedIrp.SystemBuffer);
        irp->AssociatedIrp.SystemBuffer = nullptr;
    }
    InterlockedIncrement(&tracked->completions);
    KeSetEvent(&tracked->done, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// IoSetCompletionRoutine writes the next stack location, which on a new request is the top one.
// All three invoke flags are TRUE, so success, failure and cancellation are all recorded.
IRP* NewTracked(Tracked* tracked, CCHAR stack_size) {
    KeInitializeEvent(&tracked->done, NotificationEvent, FALSE);
    IRP* irp = IoAllocateIrp(stack_size, FALSE);
    tracked->irp = irp;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSetCompletionRoutine(irp, TrackedDone, tracked, TRUE, TRUE, TRUE);
    return irp;
}

} // namespace

IRP* NewQueueRequest(Tracked* tracked, FILE_OBJECT* file) {
    IRP* irp = NewTracked(tracked, 1);
    // Making the location current lets queue code read MajorFunction and FileObject there;
    // TakeRequestsOf compares that FileObject against a file.
    IoSetNextIrpStackLocation(irp);
    IoGetCurrentIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IoGetCurrentIrpStackLocation(irp)->FileObject = file;
    return irp;
}

void DriverTest::SetUp() {
    // Config is reset and the log emptied, so no earlier test leaks into this one.
    TestDriver::config = TestDriverConfig{};
    TestDriver::TakeLog();
    ksim::SetWdmVersion(1, 0x10);
}

void DriverTest::TearDown() {
    // A test that did not remove the device gets a removal here, which fails the requests still
    // queued.
    if (fdo_ != nullptr && !removed_) {
        Remove();
    }
    // Deferred work runs before the trackers are checked and freed.
    ksim::DrainWorkQueue();
    for (Tracked& tracked : tracked_) {
        EXPECT_LE(tracked.completions, 1) << "a request completed more than once";
        if (tracked.irp != nullptr) {
            // Freeing is possible only because TrackedDone kept the request.
            IoFreeIrp(tracked.irp);
        }
    }
    if (driver_ != nullptr) {
        ksim::UnloadDriver(driver_);
    }
    bus_.reset();
    KernelTest::TearDown();
}

NTSTATUS DriverTest::Plug() {
    bus_ = std::make_unique<SimulatedBus>();
    driver_ = TestDriver::Load();
    NTSTATUS status = ksim::AddDevice(driver_, Pdo());
    if (NT_SUCCESS(status)) {
        // The FDO is whatever sits on top of the PDO after AddDevice.
        fdo_ = IoGetAttachedDevice(Pdo());
    }
    return status;
}

NTSTATUS DriverTest::Pnp(UCHAR minor) {
    return ksim::SendPnp(Pdo(), minor).status;
}

NTSTATUS DriverTest::Remove() {
    removed_ = true;
    return Pnp(IRP_MN_REMOVE_DEVICE);
}

NTSTATUS DriverTest::SetDevicePower(DEVICE_POWER_STATE state, UCHAR minor) {
    POWER_STATE power;
    power.DeviceState = state;
    return ksim::SendPower(Pdo(), minor, DevicePowerState, power).status;
}

NTSTATUS DriverTest::SetSystemPower(SYSTEM_POWER_STATE state, UCHAR minor) {
    POWER_STATE power;
    power.SystemState = state;
    return ksim::SendPower(Pdo(), minor, SystemPowerState, power).status;
}

NTSTATUS DriverTest::QueryCapabilities(const DEVICE_CAPABILITIES& reported) {
    bus_->SetCapabilities(reported);
    DEVICE_CAPABILITIES asked{};
    // Version 1 gets the record marked; pnp_test shows that version 0 records pass untouched.
    asked.Size = sizeof asked;
    asked.Version = 1;
    return ksim::SendPnp(Pdo(), IRP_MN_QUERY_CAPABILITIES,
                         [&asked](IRP*, IO_STACK_LOCATION* stack) {
                             stack->Parameters.DeviceCapabilities.Capabilities = &asked;
                         })
        .status;
}

Tracked* DriverTest::Send(UCHAR major, FILE_OBJECT* file) {
    // tracked_ is a deque, so appending keeps pointers to earlier Tracked entries valid.
    Tracked* tracked = &tracked_.emplace_back();
    DEVICE_OBJECT* top = IoGetAttachedDevice(Pdo());
    IRP* irp = NewTracked(tracked, top->StackSize);
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major;
    stack->FileObject = file;
    // The 64-byte length is set whatever the major function is.
    stack->Parameters.Read.Length = 64;
    IoCallDriver(top, irp);
    return tracked;
}

Tracked* DriverTest::Control(ULONG code, const std::vector<uint8_t>& input, ULONG output_length,
                             FILE_OBJECT* file) {
    Tracked* tracked = &tracked_.emplace_back();
    tracked->output.assign(output_length, 0);
    DEVICE_OBJECT* top = IoGetAttachedDevice(Pdo());
    IRP* irp = NewTracked(tracked, top->StackSize);
    // One buffer serves input and output and is sized to the larger. Input of 4 and output of 16
    // bytes give 16 zeroed bytes that start with the input; with both empty, no buffer is
    // attached.
    size_t bytes = input.size() > output_length ? input.size() : output_length;
    if (bytes > 0) {
        void* buffer =
            ExAllocatePoolWithTag(NonPagedPool, bytes, ZARN_POOL_TAG('T', 'e', 's', 't'));
        memset(buffer, 0, bytes);
        if (!input.empty()) {
            memcpy(buffer, input.data(), input.size());
        }
        irp->AssociatedIrp.SystemBuffer = buffer;
    }
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->FileObject = file;
    stack->Parameters.DeviceIoControl.IoControlCode = code;
    stack->Parameters.DeviceIoControl.InputBufferLength = static_cast<ULONG>(input.size());
    stack->Parameters.DeviceIoControl.OutputBufferLength = output_length;
    IoCallDriver(top, irp);
    return tracked;
}

void DriverTest::Wait(Tracked* tracked) {
    // The event is a notification event, so it stays set, and waiting after completion returns at
    // once.
    KeWaitForSingleObject(&tracked->done, Executive, KernelMode, FALSE, nullptr);
}
