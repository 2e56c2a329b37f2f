// The simulated lower driver: later completion from its own thread, failures
// on demand, and disappearance.
#include "driver/kernel/tests/kernel_test.h"
#include "driver/simbus/simulated_bus.h"

namespace {

using SimulatedBusTest = KernelTest;

// What the completion routine records for one read; done is set only after irql and status are
// written, so a test that waits on it reads both safely.
struct Sent {
    KEVENT done;
    KIRQL irql;
    NTSTATUS status;
};

// Frees the request itself and returns STATUS_MORE_PROCESSING_REQUIRED so completion goes no
// further with the freed request. The IRQL it saw lets a test check which level the bus completed
// at.
NTSTATUS RecordDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* sent = static_cast<Sent*>(context);
    sent->irql = KeGetCurrentIrql();
    sent->status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    KeSetEvent(&sent->done, 0, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Builds a one-location read whose completion routine runs on success, error and cancel alike. It
// returns IoCallDriver's status, which is STATUS_PENDING when the bus completes later.
NTSTATUS SendRead(SimulatedBus& bus, Sent* sent) {
    KeInitializeEvent(&sent->done, NotificationEvent, FALSE);
    IRP* irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IoSetCompletionRoutine(irp, RecordDone, sent, TRUE, TRUE, TRUE);
    return IoCallDriver(bus.PhysicalDevice(), irp);
}

TEST_F(SimulatedBusTest, LaterCompletionComesFromTheBusThreadAtDispatchLevel) {
    SimulatedBus bus;
    bus.CompleteLater(true);
    Sent sent{};
    EXPECT_EQ(SendRead(bus, &sent), STATUS_PENDING);
    KeWaitForSingleObject(&sent.done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(sent.status, STATUS_SUCCESS);
    EXPECT_EQ(sent.irql, DISPATCH_LEVEL);
}

TEST_F(SimulatedBusTest, FailsTheChosenRequestsThenSucceeds) {
    SimulatedBus bus;
    bus.FailNext(IRP_MJ_READ, SimulatedBus::kAnyMinor, STATUS_UNSUCCESSFUL, 2);
    NTSTATUS statuses[3];
    for (NTSTATUS& status : statuses) {
        Sent sent{};
        // The status is read without waiting on done, because the bus completes at once by default
        // and RecordDone has already run.
        SendRead(bus, &sent);
        status = sent.status;
    }
    EXPECT_EQ(statuses[0], STATUS_UNSUCCESSFUL);
    EXPECT_EQ(statuses[1], STATUS_UNSUCCESSFUL);
    EXPECT_EQ(statuses[2], STATUS_SUCCESS);
    EXPECT_EQ(bus.CountSeen(IRP_MJ_READ, SimulatedBus::kAnyMinor), 3);
}

TEST_F(SimulatedBusTest, VanishedDeviceFailsPendingAndLaterRequests) {
    SimulatedBus bus;
    bus.CompleteLater(true);
    Sent pending{};
    SendRead(bus, &pending);
    bus.Disappear();
    ksim::SendPnp(bus.PhysicalDevice(), IRP_MN_REMOVE_DEVICE);
    KeWaitForSingleObject(&pending.done, Executive, KernelMode, FALSE, nullptr);
    // Either status is accepted: the bus thread may complete the read before Disappear fails what
    // is pending.
    EXPECT_TRUE(pending.status == STATUS_NO_SUCH_DEVICE || pending.status == STATUS_SUCCESS);
    Sent after{};
    // A read after the device vanished fails inside IoCallDriver, so the returned status already
    // carries the failure.
    EXPECT_EQ(SendRead(bus, &after), STATUS_NO_SUCH_DEVICE);
    EXPECT_EQ(bus.CountSeen(IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL), 1);
    EXPECT_EQ(bus.CountSeen(IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE), 1);
}

} // namespace
