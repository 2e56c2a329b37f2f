// Plug and Play: GenericInit records, start, stop, removal, surprise
// removal, interfaces, capabilities and usage notifications.
#include "driver/zarnbase/tests/driver_fixture.h"

#include <cstring>

namespace {

using PnpTest = DriverTest;

// Builds the expected entries for comparison with TestDriver::TakeLog.
std::vector<std::string> Expect(std::initializer_list<const char*> entries) {
    return std::vector<std::string>(entries.begin(), entries.end());
}

// Sends a usage notification to the PDO and stores the request's status through status. It returns
// the device state reported after the drained work item.
ULONG Usage(DriverTest*, DEVICE_OBJECT* pdo, DEVICE_USAGE_NOTIFICATION_TYPE type, bool in_path,
            NTSTATUS* status) {
    *status = ksim::SendPnp(pdo, IRP_MN_DEVICE_USAGE_NOTIFICATION,
                            [type, in_path](IRP*, IO_STACK_LOCATION* stack) {
                                stack->Parameters.UsageNotification.InPath = in_path;
                                stack->Parameters.UsageNotification.Type = type;
                            })
                  .status;
    ksim::DrainWorkQueue(); // the Plug and Play manager's state query
    return ksim::ReportedDeviceState(pdo);
}

// Stubs that fill the required routines of a GenericInit record.
void StartStub(DEVICE_OBJECT*, IRP*) {}
NTSTATUS StartDeviceStub(DEVICE_OBJECT*, CM_PARTIAL_RESOURCE_LIST*, CM_PARTIAL_RESOURCE_LIST*) {
    return STATUS_SUCCESS;
}
void StopDeviceStub(DEVICE_OBJECT*, BOOLEAN) {}
void RemoveDeviceStub(DEVICE_OBJECT*) {}

TEST_F(PnpTest, MalformedGenericInitIsRefused) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    struct Record {
        GenericInit init;
        GenericQueueInit queues[2];
    };
    // Only its address is used; it is never initialized.
    RequestQueue queue;
    // Builds a record with every required field set; each case spoils one thing in a fresh copy.
    auto valid = [&] {
        Record record;
        memset(&record, 0, sizeof record);
        record.init.size = sizeof(GenericInit);
        record.init.device_object = Fdo();
        record.init.physical_device = Pdo();
        record.init.lower_device = Pdo();
        record.init.on_start_device = StartDeviceStub;
        record.init.on_stop_device = StopDeviceStub;
        record.init.on_remove_device = RemoveDeviceStub;
        return record;
    };
    struct Case {
        const char* what;
        void (*spoil)(Record&, RequestQueue*);
    };
    const Case cases[] = {
        {"shorter than the required fields",
         [](Record& r, RequestQueue*) { r.init.size = offsetof(GenericInit, flags) - 1; }},
        {"no lower device", [](Record& r, RequestQueue*) { r.init.lower_device = nullptr; }},
        {"no start routine", [](Record& r, RequestQueue*) { r.init.on_start_device = nullptr; }},
        {"no remove routine", [](Record& r, RequestQueue*) { r.init.on_remove_device = nullptr; }},
        {"queue without start-I/O", [](Record& r, RequestQueue* q) { r.init.queue = q; }},
        {"queue count with the single queue set",
         [](Record& r, RequestQueue* q) {
             // Both the single queue and the queue array are given at once.
             r.init.queue_count = 1;
             r.init.queue = q;
             r.init.start_routine = StartStub;
             r.queues[0] = GenericQueueInit{q, StartStub};
             r.init.size = GenericInitSize(1);
         }},
        {"queue pairs beyond the size",
         [](Record& r, RequestQueue* q) {
             r.init.queue_count = 2;
             r.queues[0] = r.queues[1] = GenericQueueInit{q, StartStub};
             // The size stops one byte short of the second queue pair.
             r.init.size = GenericInitSize(2) - 1;
         }},
        {"incomplete queue pair",
         [](Record& r, RequestQueue* q) {
             r.init.queue_count = 1;
             // A queue without its start routine.
             r.queues[0] = GenericQueueInit{q, nullptr};
             r.init.size = GenericInitSize(1);
         }},
    };
    // The extension is built in a plain buffer of the reported size, not in the device's own.
    std::vector<uint8_t> space(GetSizeofGenericExtension());
    auto* extension = reinterpret_cast<GenericExtension*>(space.data());
    // Counted before the cases, so a leak from any refusal shows in the final comparison.
    size_t allocations = ksim::OutstandingAllocations().size();
    for (const Case& c : cases) {
        Record record = valid();
        c.spoil(record, &queue);
        EXPECT_EQ(InitializeGenericExtension(extension, &record.init), STATUS_INVALID_PARAMETER)
            << c.what;
    }
    EXPECT_EQ(ksim::OutstandingAllocations().size(), allocations); // a refusal keeps nothing
}

TEST_F(PnpTest, QueueArrayThatCannotBeAllocatedFailsTheInitialisation) {
    // The first allocation with the generic pool tag fails; the test expects that to be the queue
    // array.
    ksim::FailAllocations(GENERIC_POOL_TAG, 1);
    EXPECT_EQ(Plug(), STATUS_INSUFFICIENT_RESOURCES);
    // Nothing is left attached above the PDO.
    EXPECT_EQ(IoGetAttachedDevice(Pdo()), Pdo());
}

TEST_F(PnpTest, ShortRecordLeavesTheLaterFieldsUnread) {
    TestDriver::config.init_size = offsetof(GenericInit, flags) + 3; // flags not covered
    TestDriver::config.queue_count = 1;
    // These flags would be honoured if the size covered them.
    TestDriver::config.flags = GENERIC_USAGE_PAGING | GENERIC_IDLE_DETECT;
    TestDriver::config.can_stop = 0;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // Fields past the covered size keep their defaults.
    EXPECT_EQ(Generic()->flags, 0u);
    EXPECT_EQ(Generic()->can_stop, nullptr);
    EXPECT_EQ(Generic()->power_sequence_boundary, PowerDeviceMaximum);
    EXPECT_EQ(Generic()->queue_count, 1u);
    EXPECT_STREQ(Generic()->debug_name, "TESTCAM");
    EXPECT_EQ(GetSizeofGenericExtension(), sizeof(GenericExtension));
    EXPECT_EQ(GenericGetVersion(), 0x00010008u);
    EXPECT_TRUE(Fdo()->Flags & DO_POWER_PAGABLE);
}

TEST_F(PnpTest, StartRunsTheQueuesAndEnablesTheInterfaces) {
    TestDriver::config.flags = GENERIC_EXTRA_INTERFACE;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    Tracked* early = Send(IRP_MJ_READ); // queues start stalled
    EXPECT_FALSE(early->Completed());
    EXPECT_TRUE(ksim::EnabledInterfaces(GUID_GENERIC_POWER).empty());
    // Starting restarts the stalled queue, so the early read completes.
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(early->status, STATUS_SUCCESS);
    EXPECT_EQ(Generic()->pnp_state, GENERIC_WORKING);
    EXPECT_EQ(ksim::EnabledInterfaces(GUID_GENERIC_POWER).size(), 1u);
    EXPECT_EQ(ksim::EnabledInterfaces(GUID_GENERIC_EXTRA_INTERFACE).size(), 1u);
    // A GUID that is already registered is refused, and an unknown GUID can be neither enabled nor
    // deregistered.
    EXPECT_EQ(GenericRegisterInterface(Generic(), &GUID_GENERIC_POWER), STATUS_INVALID_PARAMETER);
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(GenericEnableInterface(Generic(), &other, TRUE), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GenericDeregisterInterface(Generic(), &other), STATUS_INVALID_PARAMETER);
    EXPECT_EQ(GenericDeregisterInterface(Generic(), &GUID_GENERIC_EXTRA_INTERFACE), STATUS_SUCCESS);
    EXPECT_TRUE(ksim::EnabledInterfaces(GUID_GENERIC_EXTRA_INTERFACE).empty());
    // Once the device is working, a request completes as it is sent.
    EXPECT_EQ(Send(IRP_MJ_WRITE)->status, STATUS_SUCCESS);
    EXPECT_EQ(TestDriver::TakeLog(), Expect({"start", "startio read", "startio write"}));
    ASSERT_EQ(Remove(), STATUS_SUCCESS);
    EXPECT_EQ(TestDriver::TakeLog(), Expect({"stop 1", "remove"}));
    EXPECT_TRUE(ksim::EnabledInterfaces(GUID_GENERIC_POWER).empty());
}

TEST_F(PnpTest, FailedStartLeavesTheDeviceStoppedAndStalled) {
    // The driver's own start routine fails.
    TestDriver::config.start_status = STATUS_DEVICE_NOT_READY;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    EXPECT_EQ(Start(), STATUS_DEVICE_NOT_READY);
    EXPECT_EQ(Generic()->pnp_state, GENERIC_STOPPED);
    EXPECT_FALSE(Generic()->started);
    Tracked* read = Send(IRP_MJ_READ);
    // A failed start leaves the queues stalled, so the read waits.
    EXPECT_FALSE(read->Completed());
    EXPECT_TRUE(ksim::EnabledInterfaces(GUID_GENERIC_POWER).empty());
    // The lower driver's failure comes back without reaching the driver.
    bus_->FailNext(IRP_MJ_PNP, IRP_MN_START_DEVICE, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(Start(), STATUS_INSUFFICIENT_RESOURCES);
    // Only the first attempt reached the driver's start routine.
    EXPECT_EQ(TestDriver::TakeLog(), Expect({"start"}));
    ASSERT_EQ(Remove(), STATUS_SUCCESS);
    // Removal fails the waiting read with STATUS_DELETE_PENDING.
    EXPECT_EQ(read->status, STATUS_DELETE_PENDING);
    EXPECT_EQ(TestDriver::TakeLog(), Expect({"stop 0", "remove"}));
}

TEST_F(PnpTest, QueryStopWhileStoppedLeavesTheQueuesAndStopAbortsThem) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    Tracked* read = Send(IRP_MJ_READ);
    // A query-stop on a device that never started is still passed down, once.
    EXPECT_EQ(Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(bus_->CountSeen(IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE), 1);
    EXPECT_EQ(Generic()->pnp_state, GENERIC_STOPPED);
    // This is still the initial stall; query-stop added none.
    EXPECT_EQ(Test()->reads.stall_count, 1);
    EXPECT_FALSE(read->Completed());
    // Stop aborts: the waiting read and a new write both fail.
    EXPECT_EQ(Pnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(read->status, STATUS_DELETE_PENDING);
    EXPECT_EQ(Send(IRP_MJ_WRITE)->status, STATUS_DELETE_PENDING);
    // A start allows the queues again.
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(Send(IRP_MJ_WRITE)->status, STATUS_SUCCESS);
}

TEST_F(PnpTest, RequestsArrivingDuringQueryStopRunAfterCancelStop) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_EQ(Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->pnp_state, GENERIC_STOP_PENDING);
    // While a stop is pending, new requests wait instead of running.
    Tracked* read = Send(IRP_MJ_READ);
    Tracked* write = Send(IRP_MJ_WRITE);
    EXPECT_FALSE(read->Completed());
    EXPECT_FALSE(write->Completed());
    // Cancel-stop restarts the queues, and the waiting requests run in send order, as the log
    // shows.
    ASSERT_EQ(Pnp(IRP_MN_CANCEL_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->pnp_state, GENERIC_WORKING);
    EXPECT_EQ(read->status, STATUS_SUCCESS);
    EXPECT_EQ(write->status, STATUS_SUCCESS);
    // A stop after a query-stop keeps queued requests for the next start.
    ASSERT_EQ(Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    Tracked* waiting = Send(IRP_MJ_READ);
    // A stop that follows a query-stop does not abort, so the request waits for the next start.
    ASSERT_EQ(Pnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_FALSE(waiting->Completed());
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(waiting->status, STATUS_SUCCESS);
    EXPECT_EQ(TestDriver::TakeLog(), Expect({"start", "startio read", "startio write", "stop 1",
                                             "start", "startio read"}));
}

TEST_F(PnpTest, QueryStopAndQueryRemoveAreRefusedWhileTheDriverSaysNo) {
    TestDriver::config.can_stop = 0;
    TestDriver::config.can_remove = 0;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_UNSUCCESSFUL);
    // The refusal comes from this driver, so the bus never sees either query.
    EXPECT_EQ(bus_->CountSeen(IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE), 0);
    EXPECT_EQ(bus_->CountSeen(IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE), 0);
    EXPECT_EQ(Generic()->pnp_state, GENERIC_WORKING);
    EXPECT_EQ(Send(IRP_MJ_READ)->status, STATUS_SUCCESS);
}

TEST_F(PnpTest, CancelRemoveReturnsToWorkingAndRunsWhatWaited) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_EQ(Pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->pnp_state, GENERIC_REMOVE_PENDING);
    // Query-remove stalls requests the same way query-stop does.
    Tracked* read = Send(IRP_MJ_READ);
    EXPECT_FALSE(read->Completed());
    ASSERT_EQ(Pnp(IRP_MN_CANCEL_REMOVE_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->pnp_state, GENERIC_WORKING);
    EXPECT_EQ(read->status, STATUS_SUCCESS);
    // Windows 98 refuses removal while a handle is open.
    ksim::SetWdmVersion(1, 0x00);
    // The flag is recomputed after the version change.
    Generic()->win98 = IsWin98();
    // A nonzero reference count makes the query-remove fail with STATUS_DEVICE_BUSY; it is set
    // back to 0 afterwards.
    Fdo()->ReferenceCount = 1;
    EXPECT_EQ(Pnp(IRP_MN_QUERY_REMOVE_DEVICE), STATUS_DEVICE_BUSY);
    Fdo()->ReferenceCount = 0;
}

TEST_F(PnpTest, SurpriseRemovalFailsEverythingAndHidesTheDevice) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ASSERT_EQ(Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    // After the query-stop, the read is queued rather than run.
    Tracked* queued = Send(IRP_MJ_READ);
    // The surprise removal fails the queued read and new requests, and disables the power
    // interface.
    bus_->Disappear();
    EXPECT_EQ(Generic()->pnp_state, GENERIC_SURPRISE_REMOVED);
    EXPECT_EQ(queued->status, STATUS_DELETE_PENDING);
    EXPECT_EQ(Send(IRP_MJ_READ)->status, STATUS_DELETE_PENDING);
    EXPECT_TRUE(ksim::EnabledInterfaces(GUID_GENERIC_POWER).empty());
    ASSERT_EQ(Remove(), STATUS_SUCCESS);
    // The log shows two stops: one at the surprise removal and one at the final removal.
    EXPECT_EQ(TestDriver::TakeLog(), Expect({"start", "stop 1", "stop 0", "remove"}));
    EXPECT_EQ(ksim::RegisteredInterfaces(Pdo()), 1u); // the kernel keeps the registration
}

TEST_F(PnpTest, CapabilitiesAreMarkedAndRemembered) {
    // The flag makes the driver set SurpriseRemovalOK in the answer.
    TestDriver::config.flags = GENERIC_SURPRISE_REMOVAL_OK;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    DEVICE_CAPABILITIES reported{};
    reported.DeviceWake = PowerDeviceD2;
    reported.SystemWake = PowerSystemSleeping3;
    reported.DeviceState[PowerSystemSleeping3] = PowerDeviceD2;
    ASSERT_EQ(QueryCapabilities(reported), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->capabilities.SurpriseRemovalOK, 1u);
    // Wake values reported by the bus are kept in the extension's copy.
    EXPECT_EQ(Generic()->capabilities.DeviceWake, PowerDeviceD2);
    EXPECT_EQ(Generic()->capabilities.DeviceState[PowerSystemSleeping3], PowerDeviceD2);
    // Version 0 records pass untouched.
    DEVICE_CAPABILITIES old{};
    old.Size = sizeof old;
    ksim::SendPnp(Pdo(), IRP_MN_QUERY_CAPABILITIES, [&old](IRP*, IO_STACK_LOCATION* stack) {
        stack->Parameters.DeviceCapabilities.Capabilities = &old;
    });
    EXPECT_EQ(old.SurpriseRemovalOK, 0u);
}

TEST_F(PnpTest, PagingNotificationNeedsItsFlagAndIsNotForwardedWithout) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    NTSTATUS status;
    // Without GENERIC_USAGE_PAGING, both paging and dump-file use are refused.
    Usage(this, Pdo(), DeviceUsageTypePaging, true, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    Usage(this, Pdo(), DeviceUsageTypeDumpFile, true, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    // These refusals never reach the bus.
    EXPECT_EQ(bus_->CountSeen(IRP_MJ_PNP, IRP_MN_DEVICE_USAGE_NOTIFICATION), 0);
}

TEST_F(PnpTest, PagingUseMakesTheDeviceNotDisableableUntilItEnds) {
    TestDriver::config.flags = GENERIC_USAGE_PAGING | GENERIC_USAGE_HIBERNATE;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    NTSTATUS status;
    Usage(this, Pdo(), DeviceUsageTypePaging, true, &status);
    EXPECT_EQ(status, STATUS_DEVICE_NOT_READY); // not started yet
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ULONG state = Usage(this, Pdo(), DeviceUsageTypePaging, true, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    // While paging, the reported state marks the device not disableable, DO_POWER_PAGABLE is
    // cleared and query-stop is refused.
    EXPECT_EQ(state & PNP_DEVICE_NOT_DISABLEABLE, PNP_DEVICE_NOT_DISABLEABLE);
    EXPECT_FALSE(Fdo()->Flags & DO_POWER_PAGABLE);
    EXPECT_EQ(Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_UNSUCCESSFUL);
    // Hibernation use counts alongside paging use.
    state = Usage(this, Pdo(), DeviceUsageTypeHibernation, true, &status);
    EXPECT_EQ(state & PNP_DEVICE_NOT_DISABLEABLE, PNP_DEVICE_NOT_DISABLEABLE);
    Usage(this, Pdo(), DeviceUsageTypeHibernation, false, &status);
    // Only after both uses end is the mark cleared, DO_POWER_PAGABLE restored and paging_count
    // back at 0.
    state = Usage(this, Pdo(), DeviceUsageTypePaging, false, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(state & PNP_DEVICE_NOT_DISABLEABLE, 0u);
    EXPECT_TRUE(Fdo()->Flags & DO_POWER_PAGABLE);
    EXPECT_EQ(Generic()->paging_count, 0);
    // A failure below undoes the count.
    bus_->FailNext(IRP_MJ_PNP, IRP_MN_DEVICE_USAGE_NOTIFICATION, STATUS_UNSUCCESSFUL);
    Usage(this, Pdo(), DeviceUsageTypePaging, true, &status);
    EXPECT_EQ(status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Generic()->paging_count, 0);
    EXPECT_TRUE(Fdo()->Flags & DO_POWER_PAGABLE);
    // With the count back at 0, query-stop is allowed again.
    EXPECT_EQ(Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
}

} // namespace
