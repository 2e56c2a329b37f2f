/*
 * Simulates a bus beneath a driver: it records every request sent down, can fail chosen requests,
 * hold transfers pending, park a wait-wake request or vanish, and otherwise completes requests
 * with success. Dispatch maps the device back to this object, and Handle records the request and
 * consumes any queued failure under state_lock_ before routing to PnP, power or transfer handling.
 * With CompleteLater(true), transfers go on pending_ under the spin lock queue_lock_, and the
 * completer thread finishes them in order at DISPATCH_LEVEL. Cancel routines and the code that
 * takes requests race through IoSetCancelRoutine, so only the side that gets a non-null routine
 * back completes a given IRP.
 */
#include "driver/simbus/simulated_bus.h"

#include "driver/kernel/simulation.h"

#include <chrono>

namespace {

SimulatedBus* BusOf(DEVICE_OBJECT* device) {
    return ksim::BusOwner<SimulatedBus>(device);
}

} // namespace

SimulatedBus::SimulatedBus() {
    InitializeListHead(&pending_);
    KeInitializeSpinLock(&queue_lock_);
    // Dispatch is static; BusOf maps the device object back to this instance.
    bus_ = ksim::CreateBusDevice(this, Dispatch);
    capabilities_.Size = sizeof(DEVICE_CAPABILITIES);
    capabilities_.Version = 1;
    capabilities_.DeviceD2 = 1;
    // The Size and Version set here are replaced by the caller's own values when
    // IRP_MN_QUERY_CAPABILITIES copies these capabilities out.
    ksim::MapSystemPowerStates(&capabilities_);
    capabilities_.SystemWake = PowerSystemUnspecified;
    capabilities_.DeviceWake = PowerDeviceUnspecified;
    // The thread starts last, once the list and lock it uses are initialized.
    completer_ = std::thread([this] { RunCompletions(); });
}

SimulatedBus::~SimulatedBus() {
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        // Setting gone_ makes requests that arrive during teardown fail with STATUS_NO_SUCH_DEVICE
        // instead of being queued.
        stopping_ = true;
        gone_ = true;
    }
    work_.notify_all();
    // After the join, the completer takes no more IRPs, so FailAllPending is the only taker left.
    completer_.join();
    FailAllPending();
    // Work queued by the completions above runs to the end before the bus device is deleted.
    ksim::DrainWorkQueue();
    ksim::DeleteBusDevice(bus_);
}

void SimulatedBus::CompleteLater(bool later) {
    std::lock_guard<std::mutex> hold(state_lock_);
    later_ = later;
}

void SimulatedBus::FailNext(UCHAR major, UCHAR minor, NTSTATUS status, int count) {
    std::lock_guard<std::mutex> hold(state_lock_);
    // Matching requests use entries in the order they were added, and an entry is erased when its
    // count reaches zero.
    failures_.push_back(Failure{major, minor, status, count});
}

void SimulatedBus::SetCapabilities(const DEVICE_CAPABILITIES& capabilities) {
    std::lock_guard<std::mutex> hold(state_lock_);
    capabilities_ = capabilities;
}

std::vector<SimulatedBus::Seen> SimulatedBus::SeenRequests() const {
    std::lock_guard<std::mutex> hold(state_lock_);
    return seen_;
}

int SimulatedBus::CountSeen(UCHAR major, UCHAR minor) const {
    std::lock_guard<std::mutex> hold(state_lock_);
    int count = 0;
    for (const Seen& request : seen_) {
        // kAnyMinor as the argument counts every minor function of the major.
        count += request.major == major && (minor == kAnyMinor || request.minor == minor);
    }
    return count;
}

size_t SimulatedBus::PendingCount() {
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    size_t count = 0;
    for (LIST_ENTRY* entry = pending_.Flink; entry != &pending_; entry = entry->Flink) {
        ++count;
    }
    KfReleaseSpinLock(&queue_lock_, irql);
    return count;
}

bool SimulatedBus::WaitWakePending() {
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    bool pending = wait_wake_ != nullptr;
    KfReleaseSpinLock(&queue_lock_, irql);
    return pending;
}

void SimulatedBus::Wake(NTSTATUS status) {
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    IRP* irp = wait_wake_;
    wait_wake_ = nullptr;
    KfReleaseSpinLock(&queue_lock_, irql);
    // Taking the cancel routine back decides the race with CancelWaitWake: if it returns null, the
    // cancel routine owns the IRP and completes it.
    if (irp != nullptr && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        irp->IoStatus.Status = status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

void SimulatedBus::Disappear() {
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        gone_ = true;
    }
    FailAllPending();
    // Pending requests and the wait-wake are failed before the device is reported gone.
    ksim::ReportDeviceGone(bus_.physical_device);
}

void SimulatedBus::FailAllPending() {
    // The parked wait-wake request fails with the same status as the queued transfers.
    Wake(STATUS_NO_SUCH_DEVICE);
    while (IRP* irp = TakeOldestPending()) {
        irp->IoStatus.Status = STATUS_NO_SUCH_DEVICE;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }
}

NTSTATUS SimulatedBus::Dispatch(DEVICE_OBJECT* device, IRP* irp) {
    return BusOf(device)->Handle(irp);
}

NTSTATUS SimulatedBus::Complete(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Runs under state_lock_, held by Handle. For example, an entry with count 2 fails the next two
// matching requests and is then erased.
bool SimulatedBus::TakeFailure(UCHAR major, UCHAR minor, NTSTATUS* status) {
    for (auto failure = failures_.begin(); failure != failures_.end(); ++failure) {
        if (failure->major == major && (failure->minor == kAnyMinor || failure->minor == minor)) {
            *status = failure->status;
            if (--failure->count == 0) {
                // Erasing invalidates the iterator, which is why the return follows at once.
                failures_.erase(failure);
            }
            return true;
        }
    }
    return false;
}

NTSTATUS SimulatedBus::Handle(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS failure = STATUS_SUCCESS;
    bool fail;
    bool gone;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        // Each request is recorded, including those failed below.
        seen_.push_back(Seen{stack->MajorFunction, stack->MinorFunction});
        fail = TakeFailure(stack->MajorFunction, stack->MinorFunction, &failure);
        gone = gone_;
    }
    bool removal =
        stack->MajorFunction == IRP_MJ_PNP && (stack->MinorFunction == IRP_MN_SURPRISE_REMOVAL ||
                                               stack->MinorFunction == IRP_MN_REMOVE_DEVICE);
    if (gone && !removal) {
        fail = true;
        failure = STATUS_NO_SUCH_DEVICE;
    }
    if (fail) {
        // A power IRP gets PoStartNextPowerIrp on the failure path too, as in HandlePower.
        if (stack->MajorFunction == IRP_MJ_POWER) {
            PoStartNextPowerIrp(irp);
        }
        return Complete(irp, failure, 0);
    }
    switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
        return HandlePnp(irp);
    case IRP_MJ_POWER:
        return HandlePower(irp);
    default:
        return HandleTransfer(irp);
    }
}

NTSTATUS SimulatedBus::HandlePnp(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* asked = stack->Parameters.DeviceCapabilities.Capabilities;
        std::lock_guard<std::mutex> hold(state_lock_);
        // The caller's Size and Version are kept, and everything else comes from the configured
        // capabilities.
        USHORT size = asked->Size;
        USHORT version = asked->Version;
        *asked = capabilities_;
        asked->Size = size;
        asked->Version = version;
        break;
    }
    case IRP_MN_DEVICE_USAGE_NOTIFICATION:
        break;
    default:
        if (!ksim::IsPnpStateChange(stack->MinorFunction)) {
            // Requests the bus does not handle keep the status they came with.
            return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
        }
        break;
    }
    // Handled requests and state changes succeed and keep any Information already set.
    return Complete(irp, STATUS_SUCCESS, irp->IoStatus.Information);
}

NTSTATUS SimulatedBus::HandlePower(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // PoStartNextPowerIrp is called up front, before any path below completes or pends the IRP.
    PoStartNextPowerIrp(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
        // Only device power transitions advance the counts that IRP_MN_POWER_SEQUENCE reports; for
        // example, two sets to D3 raise SequenceD3 by two.
        if (stack->Parameters.Power.Type == DevicePowerState) {
            std::lock_guard<std::mutex> hold(state_lock_);
            switch (stack->Parameters.Power.State.DeviceState) {
            case PowerDeviceD1:
                sequence_.SequenceD1++;
                break;
            case PowerDeviceD2:
                sequence_.SequenceD2++;
                break;
            case PowerDeviceD3:
                sequence_.SequenceD3++;
                break;
            default:
                break;
            }
        }
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_QUERY_POWER:
        return Complete(irp, STATUS_SUCCESS, 0);
    case IRP_MN_POWER_SEQUENCE: {
        std::lock_guard<std::mutex> hold(state_lock_);
        *stack->Parameters.PowerSequence.PowerSequence = sequence_;
        break;
    }
    case IRP_MN_WAIT_WAKE: {
        KIRQL irql = KfAcquireSpinLock(&queue_lock_);
        // Only one wait-wake can be parked; a second is refused with STATUS_DEVICE_BUSY.
        if (wait_wake_ != nullptr) {
            KfReleaseSpinLock(&queue_lock_, irql);
            return Complete(irp, STATUS_DEVICE_BUSY, 0);
        }
        IoMarkIrpPending(irp);
        IoSetCancelRoutine(irp, CancelWaitWake);
        // If the IRP was already cancelled and the routine can still be taken back, it is
        // completed here. Otherwise CancelWaitWake completes it once queue_lock_ is released.
        if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            KfReleaseSpinLock(&queue_lock_, irql);
            Complete(irp, STATUS_CANCELLED, 0);
            return STATUS_PENDING;
        }
        wait_wake_ = irp;
        KfReleaseSpinLock(&queue_lock_, irql);
        return STATUS_PENDING;
    }
    default:
        return Complete(irp, irp->IoStatus.Status, irp->IoStatus.Information);
    }
    return Complete(irp, STATUS_SUCCESS, 0);
}

NTSTATUS SimulatedBus::HandleTransfer(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    ULONG_PTR bytes = 0;
    switch (stack->MajorFunction) {
    case IRP_MJ_READ:
        // Information reports the full requested length, so reads, writes and I/O controls appear
        // to move every byte.
        bytes = stack->Parameters.Read.Length;
        break;
    case IRP_MJ_WRITE:
        bytes = stack->Parameters.Write.Length;
        break;
    case IRP_MJ_DEVICE_CONTROL:
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        bytes = stack->Parameters.DeviceIoControl.OutputBufferLength;
        break;
    default:
        break;
    }
    bool later;
    {
        std::lock_guard<std::mutex> hold(state_lock_);
        later = later_;
    }
    if (!later) {
        return Complete(irp, STATUS_SUCCESS, bytes);
    }
    // Information is set before queuing because the completer sets only Status.
    irp->IoStatus.Information = bytes;
    IoMarkIrpPending(irp);
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    IoSetCancelRoutine(irp, CancelPending);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        KfReleaseSpinLock(&queue_lock_, irql);
        Complete(irp, STATUS_CANCELLED, 0);
        return STATUS_PENDING;
    }
    // Tail.Overlay.ListEntry links the IRP into pending_, and ksim::QueuedRequest maps an entry
    // back to its IRP.
    InsertTailList(&pending_, &irp->Tail.Overlay.ListEntry);
    KfReleaseSpinLock(&queue_lock_, irql);
    // The notify wakes the completer instead of leaving the request to wait for its 1 ms poll.
    work_.notify_all();
    return STATUS_PENDING;
}

void SimulatedBus::CancelPending(DEVICE_OBJECT* device, IRP* irp) {
    // The cancel spin lock is released first; queue_lock_ then guards the list.
    IoReleaseCancelSpinLock(irp->CancelIrql);
    SimulatedBus* bus = BusOf(device);
    KIRQL irql = KfAcquireSpinLock(&bus->queue_lock_);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KfReleaseSpinLock(&bus->queue_lock_, irql);
    bus->Complete(irp, STATUS_CANCELLED, 0);
}

void SimulatedBus::CancelWaitWake(DEVICE_OBJECT* device, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    SimulatedBus* bus = BusOf(device);
    KIRQL irql = KfAcquireSpinLock(&bus->queue_lock_);
    // wait_wake_ is cleared only if it still holds this IRP, since Wake may already have taken it.
    if (bus->wait_wake_ == irp) {
        bus->wait_wake_ = nullptr;
    }
    KfReleaseSpinLock(&bus->queue_lock_, irql);
    bus->Complete(irp, STATUS_CANCELLED, 0);
}

// Takes the oldest pending request whose cancel routine can still be taken
// back; a request being cancelled is left to its cancel routine.
IRP* SimulatedBus::TakeOldestPending() {
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    IRP* taken = nullptr;
    // The loop moves past requests that are being cancelled until it takes one or the list is
    // empty.
    while (taken == nullptr && !IsListEmpty(&pending_)) {
        LIST_ENTRY* entry = RemoveHeadList(&pending_);
        IRP* irp = ksim::QueuedRequest(entry);
        if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
            taken = irp;
        } else {
            // The entry is left pointing at itself, so the RemoveEntryList in CancelPending does
            // not disturb pending_.
            InitializeListHead(entry);
        }
    }
    KfReleaseSpinLock(&queue_lock_, irql);
    return taken;
}

// The bus hardware: completes pending transfers one after the other, as
// its interrupt's DPC would, at DISPATCH_LEVEL.
void SimulatedBus::RunCompletions() {
    std::unique_lock<std::mutex> hold(state_lock_);
    // stopping_ is read under state_lock_, which is dropped while a request is being completed.
    while (!stopping_) {
        hold.unlock();
        IRP* irp = TakeOldestPending();
        if (irp != nullptr) {
            KIRQL irql = KfRaiseIrql(DISPATCH_LEVEL);
            // Only Status is set here; Information still holds the length recorded when the
            // request was queued.
            irp->IoStatus.Status = STATUS_SUCCESS;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            KfLowerIrql(irql);
        }
        hold.lock();
        if (irp == nullptr) {
            // With nothing pending, the thread waits up to 1 ms or until HandleTransfer or the
            // destructor notifies it, then checks stopping_ again.
            work_.wait_for(hold, std::chrono::milliseconds(1));
        }
    }
}
