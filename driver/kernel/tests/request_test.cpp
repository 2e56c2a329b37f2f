// Requests through a two-driver stack: an upper driver with completion
// routines above the simulated bus.
#include "driver/kernel/tests/kernel_test.h"
#include "driver/simbus/simulated_bus.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// What the upper driver's completion routine saw and answers.
struct UpperLog {
    std::vector<std::string> calls;
    DEVICE_OBJECT* device_seen = nullptr;
    bool pending_seen = false;
    NTSTATUS answer = STATUS_SUCCESS;
};
// Global because completion routines only receive a context pointer, which UpperDispatch passes as
// null; SetUp resets it before each test.
UpperLog upper_log;

NTSTATUS UpperCompletion(DEVICE_OBJECT* device, IRP* irp, PVOID) {
    upper_log.calls.push_back("upper");
    upper_log.device_seen = device;
    upper_log.pending_seen = irp->PendingReturned;
    // Marks the IRP pending when the lower driver returned pending, except when it returns
    // STATUS_MORE_PROCESSING_REQUIRED to keep the IRP.
    if (irp->PendingReturned && upper_log.answer != STATUS_MORE_PROCESSING_REQUIRED) {
        IoMarkIrpPending(irp);
    }
    return upper_log.answer;
}

NTSTATUS UpperDispatch(DEVICE_OBJECT* device, IRP* irp) {
    // The bus sees the same parameters. The routine is set to run on success only: error and
    // cancel are FALSE.
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, UpperCompletion, nullptr, TRUE, FALSE, FALSE);
    // The extension holds only the lower device, stored by SetUp from IoAttachDeviceToDeviceStack.
    auto* lower = *static_cast<DEVICE_OBJECT**>(device->DeviceExtension);
    return IoCallDriver(lower, irp);
}

NTSTATUS UpperEntry(DRIVER_OBJECT* driver, UNICODE_STRING*) {
    // Every major function goes through UpperDispatch.
    for (PDRIVER_DISPATCH& dispatch : driver->MajorFunction) {
        dispatch = UpperDispatch;
    }
    return STATUS_SUCCESS;
}

class RequestTest : public KernelTest {
  protected:
    void SetUp() override {
        upper_log = UpperLog{};
        bus_ = std::make_unique<SimulatedBus>();
        driver_ = ksim::LoadDriver(UpperEntry);
        // The extension is sized for one DEVICE_OBJECT pointer, filled right after with the device
        // the upper one attaches to.
        ASSERT_EQ(IoCreateDevice(driver_, sizeof(DEVICE_OBJECT*), nullptr, FILE_DEVICE_UNKNOWN, 0,
                                 FALSE, &upper_),
                  STATUS_SUCCESS);
        *static_cast<DEVICE_OBJECT**>(upper_->DeviceExtension) =
            IoAttachDeviceToDeviceStack(upper_, bus_->PhysicalDevice());
    }
    void TearDown() override {
        // The stack is detached, deleted and unloaded, and the bus destroyed, before the base
        // checks run, so what this teardown frees is not reported as left over.
        IoDetachDevice(bus_->PhysicalDevice());
        IoDeleteDevice(upper_);
        ksim::UnloadDriver(driver_);
        bus_.reset();
        KernelTest::TearDown();
    }

    std::unique_ptr<SimulatedBus> bus_;
    DRIVER_OBJECT* driver_ = nullptr;
    DEVICE_OBJECT* upper_ = nullptr;
};

TEST_F(RequestTest, AttachingStacksTheDevicesAndSizesTheRequests) {
    EXPECT_EQ(IoGetAttachedDevice(bus_->PhysicalDevice()), upper_);
    // Two locations: one for the upper driver and one for the bus below it.
    EXPECT_EQ(upper_->StackSize, 2);
    EXPECT_EQ(upper_->DeviceExtension != nullptr, true);
}

TEST_F(RequestTest, CompletionRunsUpwardsWithTheUpperDeviceAndStatus) {
    ksim::Outcome outcome =
        ksim::SendAndWait(upper_, IRP_MJ_READ, 0, [](IRP*, IO_STACK_LOCATION* stack) {
            stack->Parameters.Read.Length = 512;
        });
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    // The information returned equals the 512 bytes the read asked for.
    EXPECT_EQ(outcome.information, 512u);
    ASSERT_EQ(upper_log.calls.size(), 1u);
    EXPECT_EQ(upper_log.device_seen, upper_);
    // Completed synchronously, so PendingReturned is false.
    EXPECT_FALSE(upper_log.pending_seen);
}

TEST_F(RequestTest, CompletionFromTheBusThreadReportsPendingReturned) {
    // The bus thread completes the request after IoCallDriver returns, so the upper routine sees
    // PendingReturned.
    bus_->CompleteLater(true);
    ksim::Outcome outcome = ksim::SendAndWait(upper_, IRP_MJ_WRITE, 0);
    EXPECT_EQ(outcome.status, STATUS_SUCCESS);
    EXPECT_TRUE(upper_log.pending_seen);
}

TEST_F(RequestTest, RoutineSetForSuccessOnlyIsSkippedOnError) {
    // The routine was set for success only, so the error status skips it entirely.
    bus_->FailNext(IRP_MJ_READ, SimulatedBus::kAnyMinor, STATUS_DEVICE_NOT_READY);
    ksim::Outcome outcome = ksim::SendAndWait(upper_, IRP_MJ_READ, 0);
    EXPECT_EQ(outcome.status, STATUS_DEVICE_NOT_READY);
    EXPECT_TRUE(upper_log.calls.empty());
}

TEST_F(RequestTest, MoreProcessingRequiredStopsCompletionUntilCompletedAgain) {
    upper_log.answer = STATUS_MORE_PROCESSING_REQUIRED;
    // With StackSize 2, the test's routine sits in the upper driver's location and UpperCompletion
    // in the bus's location, so UpperCompletion runs first.
    IRP* irp = IoAllocateIrp(upper_->StackSize, FALSE);
    ASSERT_NE(irp, nullptr);
    bool top_ran = false;
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    IoSetCompletionRoutine(
        irp,
        [](DEVICE_OBJECT*, IRP*, PVOID ran) {
            *static_cast<bool*>(ran) = true;
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &top_ran, TRUE, TRUE, TRUE);
    IoCallDriver(upper_, irp);
    EXPECT_EQ(upper_log.calls.size(), 1u);
    // STATUS_MORE_PROCESSING_REQUIRED from UpperCompletion stops the upward walk before it reaches
    // the test's routine.
    EXPECT_FALSE(top_ran);
    // The upper driver owns it again and finishes it.
    upper_log.answer = STATUS_SUCCESS;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    EXPECT_TRUE(top_ran);
    // Completing it once more is the classic double completion.
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // The test's routine also returns STATUS_MORE_PROCESSING_REQUIRED, so the IRP stays allocated
    // for this second completion and must be freed explicitly.
    EXPECT_EQ(TakeFaults().size(), 1u);
    IoFreeIrp(irp);
}

TEST_F(RequestTest, BufferedControlRequestCopiesOutputAndFreesItself) {
    bus_->CompleteLater(true);
    char input[4] = {1, 2, 3, 4};
    char output[16];
    // Filled with 0x55, so it shows which bytes the request wrote.
    memset(output, 0x55, sizeof output);
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    IRP* irp = IoBuildDeviceIoControlRequest(CTL_CODE(0x22, 1, METHOD_BUFFERED, 0), upper_, input,
                                             sizeof input, output, 8, FALSE, &done, &status);
    ASSERT_NE(irp, nullptr);
    // The bus completes later, so the result arrives only through the done event and status block
    // passed to the builder.
    EXPECT_EQ(IoCallDriver(upper_, irp), STATUS_PENDING);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(status.Status, STATUS_SUCCESS);
    EXPECT_EQ(status.Information, 8u);
    // The input bytes came back as the first output bytes (one buffer).
    EXPECT_EQ(output[0], 1);
    EXPECT_EQ(output[3], 4);
    // Bytes 4 to 7, past the 4 input bytes, come back zero; byte 8 lies beyond the 8-byte output
    // length and keeps 0x55.
    EXPECT_EQ(output[4], 0);
    EXPECT_EQ(output[8], 0x55);
}

TEST_F(RequestTest, DirectControlRequestCopiesTheInputAndDescribesTheOutput) {
    char input[3] = {7, 8, 9};
    char output[100];
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK status{};
    IRP* irp =
        IoBuildDeviceIoControlRequest(CTL_CODE(0x22, 2, METHOD_OUT_DIRECT, 0), upper_, input,
                                      sizeof input, output, sizeof output, FALSE, &done, &status);
    ASSERT_NE(irp, nullptr);
    // For METHOD_OUT_DIRECT the output is described by an MDL over the caller's memory, while the
    // input is copied into a system buffer, so byte 2 reads 9.
    ASSERT_NE(irp->MdlAddress, nullptr);
    EXPECT_EQ(MmGetMdlVirtualAddress(irp->MdlAddress), output);
    EXPECT_EQ(MmGetMdlByteCount(irp->MdlAddress), sizeof output);
    ASSERT_NE(irp->AssociatedIrp.SystemBuffer, nullptr);
    EXPECT_EQ(static_cast<char*>(irp->AssociatedIrp.SystemBuffer)[2], 9);
    IoCallDriver(upper_, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(status.Information, sizeof output); // the MDL and buffer are freed with it
}

TEST_F(RequestTest, CancellingAPendingTransferRunsTheBusCancelRoutine) {
    bus_->CompleteLater(true);
    // Keep the bus thread from completing it first: the request is cancelled
    // before it is sent, so the bus finds the flag when it queues it.
    IRP* irp = IoAllocateIrp(upper_->StackSize, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoSetCompletionRoutine(
        irp,
        [](DEVICE_OBJECT*, IRP*, PVOID event) {
            KeSetEvent(static_cast<KEVENT*>(event), 0, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &done, TRUE, TRUE, TRUE);
    EXPECT_FALSE(IoCancelIrp(irp)); // no cancel routine yet, only the flag
    EXPECT_TRUE(irp->Cancel);
    // The bus finds Cancel set and completes with STATUS_CANCELLED. The routine signals done and
    // keeps the IRP, so its status can be read and it can be freed.
    IoCallDriver(upper_, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    EXPECT_EQ(irp->IoStatus.Status, STATUS_CANCELLED);
    IoFreeIrp(irp);
}

TEST_F(RequestTest, CancelRoutineRunsWithTheCancelSpinLockAtDispatchLevel) {
    IRP* irp = IoAllocateIrp(1, FALSE);
    // Makes the single location current without sending the IRP anywhere.
    IoSetNextIrpStackLocation(irp);
    static KIRQL irql_in_routine;
    IoSetCancelRoutine(irp, [](DEVICE_OBJECT*, IRP* cancelled) {
        irql_in_routine = KeGetCurrentIrql();
        // The routine must release the cancel spin lock itself, lowering to the level saved in
        // CancelIrql, which the PASSIVE_LEVEL check below relies on.
        IoReleaseCancelSpinLock(cancelled->CancelIrql);
    });
    EXPECT_TRUE(IoCancelIrp(irp));
    EXPECT_EQ(irql_in_routine, DISPATCH_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    // After cancellation the routine pointer is cleared.
    EXPECT_EQ(irp->CancelRoutine, nullptr);
    IoFreeIrp(irp);
}

TEST_F(RequestTest, SendingPastTheLastStackLocationIsAFault) {
    IRP* irp = IoAllocateIrp(1, FALSE);
    IoGetNextIrpStackLocation(irp)->MajorFunction = IRP_MJ_READ;
    // With one location, advancing it once leaves none for the bus, so the call faults and answers
    // STATUS_INVALID_PARAMETER.
    IoSetNextIrpStackLocation(irp);
    EXPECT_EQ(IoCallDriver(bus_->PhysicalDevice(), irp), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(TakeFaults().size(), 1u);
    IoFreeIrp(irp);
}

} // namespace
