// Power: the set and query machine, context save and restore with power
// sequences, wake-up, idle detection and the power-control requests.
#include "driver/zarnbase/tests/driver_fixture.h"

#include <cstring>

namespace {

using PowerTest = DriverTest;

std::vector<std::string> Expect(std::initializer_list<const char*> entries) {
    return std::vector<std::string>(entries.begin(), entries.end());
}

int PowerRequestsSeen(SimulatedBus& bus, UCHAR minor) {
    return bus.CountSeen(IRP_MJ_POWER, minor);
}

DEVICE_CAPABILITIES WakeCapabilities() {
    DEVICE_CAPABILITIES capabilities{};
    capabilities.DeviceState[PowerSystemWorking] = PowerDeviceD0;
    for (int state = PowerSystemSleeping1; state < PowerSystemMaximum; ++state) {
        capabilities.DeviceState[state] = PowerDeviceD3;
    }
    capabilities.DeviceState[PowerSystemSleeping1] = PowerDeviceD2;
    capabilities.SystemWake = PowerSystemSleeping3;
    capabilities.DeviceWake = PowerDeviceD2;
    return capabilities;
}

std::vector<uint8_t> Settings(ULONG conservation, ULONG performance, bool wake) {
    GenericPowerInfo record{conservation, performance, wake, 0, 0, 0};
    std::vector<uint8_t> bytes(sizeof record);
    memcpy(bytes.data(), &record, sizeof record);
    return bytes;
}

// Powering down to D3 must stall the read queue, so a read sent while the device is down stays
// pending and starts only once D0 is restored. The single "startio read" in the final log marks
// that late start.
TEST_F(PowerTest, D3StallsTheQueuesUntilTheDeviceIsBackInD0) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Discards the start-up entries so the final comparison sees only what the power cycle caused.
    TestDriver::TakeLog();
    ASSERT_EQ(SetDevicePower(PowerDeviceD3), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->device_power, PowerDeviceD3);
    // The state the simulated kernel recorded for the FDO must agree with the driver's own field.
    EXPECT_EQ(ksim::RecordedDevicePowerState(Fdo()), PowerDeviceD3);
    EXPECT_EQ(PowerRequestsSeen(*bus_, IRP_MN_SET_POWER), 1);
    Tracked* read = Send(IRP_MJ_READ);
    EXPECT_FALSE(read->Completed());
    ASSERT_EQ(SetDevicePower(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->device_power, PowerDeviceD0);
    EXPECT_EQ(read->status, STATUS_SUCCESS);
    // A stall count back at zero shows that each stall taken for the power-down was matched by a
    // restart.
    EXPECT_EQ(Test()->reads.stall_count, 0);
    EXPECT_FALSE(Generic()->power_save_in_progress);
    // The default boundary never asks for power sequences.
    EXPECT_EQ(PowerRequestsSeen(*bus_, IRP_MN_POWER_SEQUENCE), 0);
    EXPECT_EQ(TestDriver::TakeLog(), Expect({"startio read"}));
}

// A D3 set that the bus fails must not leave the queues stalled. The read sent afterwards
// completes at once.
TEST_F(PowerTest, FailedPowerDownRestartsTheQueues) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    bus_->FailNext(IRP_MJ_POWER, IRP_MN_SET_POWER, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(SetDevicePower(PowerDeviceD3), STATUS_UNSUCCESSFUL);
    EXPECT_EQ(Send(IRP_MJ_READ)->status, STATUS_SUCCESS);
}

TEST_F(PowerTest, QueryThatTheDriverRefusesFailsAndRestartsTheQueues) {
    // With can_change_power cleared, the driver's callback vetoes D0->D3, so the query fails
    // inside the driver and the stall taken for it is undone.
    TestDriver::config.can_change_power = 0;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(SetDevicePower(PowerDeviceD3, IRP_MN_QUERY_POWER), STATUS_UNSUCCESSFUL);
    // Zero queries at the bus shows the refusal came from the driver and nothing went down.
    EXPECT_EQ(PowerRequestsSeen(*bus_, IRP_MN_QUERY_POWER), 0);
    EXPECT_EQ(Test()->reads.stall_count, 0);
    EXPECT_EQ(Send(IRP_MJ_READ)->status, STATUS_SUCCESS);
    TestDriver::config.can_change_power = 1;
    EXPECT_EQ(SetDevicePower(PowerDeviceD3, IRP_MN_QUERY_POWER), STATUS_SUCCESS);
    EXPECT_EQ(PowerRequestsSeen(*bus_, IRP_MN_QUERY_POWER), 1);
    // A successful query leaves the queues stalled for the set that follows.
    Tracked* read = Send(IRP_MJ_READ);
    EXPECT_FALSE(read->Completed());
    ASSERT_EQ(SetDevicePower(PowerDeviceD3), STATUS_SUCCESS);
    ASSERT_EQ(SetDevicePower(PowerDeviceD0), STATUS_SUCCESS);
    EXPECT_EQ(read->status, STATUS_SUCCESS);
    // The first veto comes before the read that ran at once. The second comes from the accepted
    // query. The set that follows does not ask again, so the last "startio read" is the read held
    // until D0.
    EXPECT_EQ(TestDriver::TakeLog(), Expect({"start", "can change D0->D3", "startio read",
                                             "can change D0->D3", "startio read"}));
}

// The bus advances a state's power-sequence counter whenever the device
// enters it; the boundary names the counter compared after powering up.
TEST_F(PowerTest, ContextIsRestoredOnlyWhenThePowerSequenceAdvanced) {
    // Each case pairs a boundary state with the driver log expected across one D3-and-back cycle.
    struct Case {
        DEVICE_POWER_STATE boundary;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {PowerDeviceD3, Expect({"save D0->D3", "restore D3->D0"})},
        {PowerDeviceD2, Expect({"save D0->D3"})}, // D3 leaves the D2 counter: context kept
    };
    // Each iteration plugs a fresh device and tears it all down at the end, so the next case
    // starts with a new driver, device and bus.
    for (const Case& c : cases) {
        // Configuration goes in before Plug so the device built in this iteration uses this case's
        // boundary.
        TestDriver::config.save_restore = true;
        TestDriver::config.boundary = c.boundary;
        ASSERT_EQ(Plug(), STATUS_SUCCESS);
        ASSERT_EQ(Start(), STATUS_SUCCESS);
        TestDriver::TakeLog();
        ASSERT_EQ(SetDevicePower(PowerDeviceD3), STATUS_SUCCESS);
        ASSERT_EQ(SetDevicePower(PowerDeviceD0), STATUS_SUCCESS);
        EXPECT_EQ(PowerRequestsSeen(*bus_, IRP_MN_POWER_SEQUENCE), 2);
        EXPECT_EQ(TestDriver::TakeLog(), c.log);
        EXPECT_EQ(Send(IRP_MJ_READ)->status, STATUS_SUCCESS);
        // Clearing the fixture's pointers and bus lets the next iteration's Plug build everything
        // anew instead of reusing removed objects.
        Remove();
        ksim::UnloadDriver(driver_);
        driver_ = nullptr;
        fdo_ = nullptr;
        bus_.reset();
    }
}

TEST_F(PowerTest, SystemSleepTakesTheDeviceDownAndWakingBringsItBack) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    // These capabilities give the system-to-device mapping used below: S3 maps to D3 and S1 maps
    // to D2.
    ASSERT_EQ(QueryCapabilities(WakeCapabilities()), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // RequestedPowerIrps is cumulative, so this count isolates the device requests caused by the
    // two system transitions that follow.
    size_t before = ksim::RequestedPowerIrps().size();
    ASSERT_EQ(SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->system_power, PowerSystemSleeping3);
    EXPECT_EQ(Generic()->device_power, PowerDeviceD3); // wake-up disabled: D3
    ASSERT_EQ(SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->system_power, PowerSystemWorking);
    EXPECT_EQ(Generic()->device_power, PowerDeviceD0);
    std::vector<ksim::RequestedPower> requested = ksim::RequestedPowerIrps();
    // Exactly two device requests are expected: D3 for the S3 sleep with wake off, then D0 for the
    // return to working.
    ASSERT_EQ(requested.size(), before + 2);
    EXPECT_EQ(requested[before].state.DeviceState, PowerDeviceD3);
    EXPECT_EQ(requested[before + 1].state.DeviceState, PowerDeviceD0);
    EXPECT_EQ(Send(IRP_MJ_READ)->status, STATUS_SUCCESS);
    // A failing device request fails the system request with it.
    bus_->FailNext(IRP_MJ_POWER, IRP_MN_SET_POWER, STATUS_DEVICE_BUSY);
    // S1 maps to D2 in these capabilities. The bus fails that device set, and its status becomes
    // the system request's result.
    EXPECT_EQ(SetSystemPower(PowerSystemSleeping1), STATUS_DEVICE_BUSY);
}

TEST_F(PowerTest, WakeEnabledRefusesQueriesDeeperThanTheWakeStates) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(QueryCapabilities(WakeCapabilities()), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_FALSE(bus_->WaitWakePending()); // a start leaves wake-up disabled
    // The record's wake flag enables wake-up. Enabling may finish on a work item, hence the drain
    // before the checks.
    ASSERT_EQ(Control(IOCTL_SET_POWERINFO, Settings(0, 0, true), 0)->status, STATUS_SUCCESS);
    ksim::DrainWorkQueue();
    EXPECT_TRUE(Generic()->wake_enabled);
    EXPECT_TRUE(bus_->WaitWakePending());
    // Hibernate is deeper than the SystemWake state S3, and D3 is deeper than the DeviceWake state
    // D2. Both queries are therefore refused, while the S3 query passes.
    EXPECT_EQ(SetSystemPower(PowerSystemHibernate, IRP_MN_QUERY_POWER),
              STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(SetDevicePower(PowerDeviceD3, IRP_MN_QUERY_POWER), STATUS_INVALID_DEVICE_STATE);
    EXPECT_EQ(SetSystemPower(PowerSystemSleeping3, IRP_MN_QUERY_POWER), STATUS_SUCCESS);
    // Sleeping with wake-up enabled keeps the device able to wake: D2.
    ASSERT_EQ(SetSystemPower(PowerSystemSleeping3), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->device_power, PowerDeviceD2);
    // The device signals: D0 is requested and wake-up armed again.
    bus_->Wake(STATUS_SUCCESS);
    // Draining lets the wake handling run: it requests D0 and sends a new wait-wake request.
    ksim::DrainWorkQueue();
    EXPECT_EQ(Generic()->device_power, PowerDeviceD0);
    EXPECT_TRUE(bus_->WaitWakePending());
    ASSERT_EQ(SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    // Disabling cancels the standing request.
    ASSERT_EQ(Control(IOCTL_SET_POWERINFO, Settings(0, 0, false), 0)->status, STATUS_SUCCESS);
    EXPECT_FALSE(bus_->WaitWakePending());
    // Cancelling the wait-wake also clears the driver's pointer to it.
    EXPECT_EQ(Generic()->wait_wake_request, nullptr);
    // An operation value outside the ones the function accepts is refused.
    EXPECT_EQ(GenericWakeupControl(Generic(), 7), STATUS_INVALID_DEVICE_REQUEST);
}

// No capabilities were queried here, so the wake states are unknown. Enabling is refused and the
// flag stays clear.
TEST_F(PowerTest, WakeUpNeedsKnownWakeStates) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    EXPECT_EQ(GenericWakeupControl(Generic(), GENERIC_ENABLE_WAKEUP),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_FALSE(Generic()->wake_enabled);
}

TEST_F(PowerTest, PowerInfoNeedsTwelveBytesAndReportsTheSettings) {
    TestDriver::config.flags = GENERIC_IDLE_DETECT;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(QueryCapabilities(WakeCapabilities()), STATUS_SUCCESS);
    // The PowerSettings value holds two little-endian ULONGs: the conservation timeout (30) and
    // the performance timeout (60). With GENERIC_IDLE_DETECT set, Start registers idle detection
    // with them and with D3 as the idle state.
    ksim::SetRegistryValue(Pdo(), u"PowerSettings", REG_BINARY, {30, 0, 0, 0, 60, 0, 0, 0});
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    ksim::IdleRegistration idle = ksim::IdleDetection(Pdo());
    EXPECT_EQ(idle.conservation, 30u);
    EXPECT_EQ(idle.performance, 60u);
    EXPECT_EQ(idle.state, PowerDeviceD3);

    // An 11-byte output buffer is one byte short of the 12-byte record. It is refused, and nothing
    // is reported written.
    Tracked* short_buffer = Control(IOCTL_GET_POWERINFO, {}, 11);
    EXPECT_EQ(short_buffer->status, STATUS_INVALID_PARAMETER);
    EXPECT_EQ(short_buffer->information, 0u);
    Tracked* info = Control(IOCTL_GET_POWERINFO, {}, 12);
    ASSERT_EQ(info->status, STATUS_SUCCESS);
    ASSERT_EQ(info->information, 12u);
    // The 12 bytes are two ULONG timeouts followed by four one-byte flags. The last flag, at
    // offset 11, is device_idle.
    GenericPowerInfo record;
    memcpy(&record, info->output.data(), sizeof record);
    EXPECT_EQ(record.conservation_timeout, 30u);
    EXPECT_EQ(record.performance_timeout, 60u);
    EXPECT_EQ(record.wake_enabled, 0);
    // wake_supported follows from the wake capabilities queried above.
    EXPECT_EQ(record.wake_supported, 1);
    EXPECT_EQ(record.idle_detection_allowed, 1);
    EXPECT_EQ(record.device_idle, 0);

    // Setting writes both timeouts back to the registry and re-registers idle detection, so
    // conservation becomes 5. The false wake flag leaves wake-up disabled.
    EXPECT_EQ(Control(IOCTL_SET_POWERINFO, Settings(5, 6, false), 0)->status, STATUS_SUCCESS);
    // A 3-byte input is shorter than a record and is refused.
    EXPECT_EQ(Control(IOCTL_SET_POWERINFO, {1, 2, 3}, 0)->status, STATUS_INVALID_PARAMETER);
    ULONG type = 0;
    std::vector<uint8_t> stored;
    ASSERT_TRUE(ksim::GetRegistryValue(Pdo(), u"PowerSettings", &type, &stored));
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(stored, (std::vector<uint8_t>{5, 0, 0, 0, 6, 0, 0, 0}));
    EXPECT_EQ(ksim::IdleDetection(Pdo()).conservation, 5u);
    // A control code the driver does not handle is refused.
    EXPECT_EQ(Control(0x223FD0, {}, 0)->status, STATUS_INVALID_DEVICE_REQUEST);
}

TEST_F(PowerTest, SettingsShorterThanEightBytesCountAsAbsent) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Seven bytes cannot hold the two ULONGs. The value is treated as absent, so both timeouts
    // read as zero and idle detection is reported as not allowed.
    ksim::SetRegistryValue(Pdo(), u"PowerSettings", REG_BINARY, {1, 2, 3, 4, 5, 6, 7});
    Tracked* info = Control(IOCTL_GET_POWERINFO, {}, 12);
    ASSERT_EQ(info->status, STATUS_SUCCESS);
    GenericPowerInfo record;
    memcpy(&record, info->output.data(), sizeof record);
    EXPECT_EQ(record.conservation_timeout, 0u);
    EXPECT_EQ(record.performance_timeout, 0u);
    EXPECT_EQ(record.idle_detection_allowed, 0);
}

TEST_F(PowerTest, IdleDeviceGoesToD3AndWakesOnDemand) {
    TestDriver::config.flags = GENERIC_IDLE_DETECT;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ksim::SetRegistryValue(Pdo(), u"PowerSettings", REG_BINARY, {10, 0, 0, 0, 20, 0, 0, 0});
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // An idle-now request powers the device down through the work queue, so D3 is reached only
    // after the drain.
    EXPECT_EQ(Control(IOCTL_IDLE_NOW, {}, 0)->status, STATUS_SUCCESS);
    ksim::DrainWorkQueue();
    EXPECT_EQ(Generic()->device_power, PowerDeviceD3);
    Tracked* info = Control(IOCTL_GET_POWERINFO, {}, 12);
    EXPECT_EQ(info->output[11], 1); // device idle
    // With TRUE, the return to D0 is complete when the call returns. With FALSE below, it
    // completes only after the work queue drains.
    EXPECT_EQ(GenericWakeupFromIdle(Generic(), TRUE), STATUS_SUCCESS);
    EXPECT_EQ(Generic()->device_power, PowerDeviceD0);
    // The power manager's idle detection: activity resets the counter.
    ksim::AdvanceIdleTime(5);
    GenericMarkDeviceBusy(Generic());
    ksim::AdvanceIdleTime(5);
    ksim::DrainWorkQueue();
    EXPECT_EQ(Generic()->device_power, PowerDeviceD0);
    ksim::AdvanceIdleTime(5);
    ksim::DrainWorkQueue();
    EXPECT_EQ(Generic()->device_power, PowerDeviceD3);
    EXPECT_EQ(GenericWakeupFromIdle(Generic(), FALSE), STATUS_SUCCESS);
    ksim::DrainWorkQueue();
    EXPECT_EQ(Generic()->device_power, PowerDeviceD0);
    // The write succeeds because powering back up restarted the queues.
    EXPECT_EQ(Send(IRP_MJ_WRITE)->status, STATUS_SUCCESS);
}

TEST_F(PowerTest, Windows98SendsFromPassiveLevelThroughAWorkItem) {
    // The reported WDM version makes the driver take its win98 path, confirmed by the flag.
    ksim::SetWdmVersion(1, 0x00);
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_TRUE(Generic()->win98);
    ASSERT_EQ(QueryCapabilities(WakeCapabilities()), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Holding the bus's completions keeps the read outstanding when the power-down arrives.
    bus_->CompleteLater(true);
    // A request in flight: the device request then continues from the bus
    // thread at DISPATCH_LEVEL and goes down from a work item.
    Tracked* read = Send(IRP_MJ_READ);
    ASSERT_EQ(SetDevicePower(PowerDeviceD3), STATUS_SUCCESS);
    // The device reaches D3 only after the held read completes and the work item sends the device
    // request down.
    Wait(read);
    EXPECT_EQ(Generic()->device_power, PowerDeviceD3);
    // S0 while already in D0 needs no device request at all on Windows 98.
    ASSERT_EQ(SetDevicePower(PowerDeviceD0), STATUS_SUCCESS);
    size_t before = ksim::RequestedPowerIrps().size();
    ASSERT_EQ(SetSystemPower(PowerSystemWorking), STATUS_SUCCESS);
    // No device request is added, because the device was already in D0.
    EXPECT_EQ(ksim::RequestedPowerIrps().size(), before);
}

TEST_F(PowerTest, PowerRequestsAfterRemovalBeganFailAtTheRemoveLock) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // The test holds one reference and sets the removing flag directly, imitating a removal
    // already under way.
    RemoveLock* lock = &Test()->remove_lock;
    EXPECT_EQ(GenericAcquireRemoveLock(lock, nullptr), STATUS_SUCCESS);
    __atomic_store_n(&lock->removing, TRUE, __ATOMIC_SEQ_CST);
    long start_next = ksim::StartNextPowerIrpCalls();
    EXPECT_EQ(SetDevicePower(PowerDeviceD3), STATUS_DELETE_PENDING);
    EXPECT_EQ(Send(IRP_MJ_READ)->status, STATUS_DELETE_PENDING);
    // The refused power request still calls PoStartNextPowerIrp exactly once, so the power manager
    // can send its next power request.
    EXPECT_EQ(ksim::StartNextPowerIrpCalls(), start_next + 1);
    // Clearing the flag and dropping the hold lets the fixture remove the device normally.
    __atomic_store_n(&lock->removing, FALSE, __ATOMIC_SEQ_CST);
    GenericReleaseRemoveLock(lock, nullptr);
}

} // namespace
