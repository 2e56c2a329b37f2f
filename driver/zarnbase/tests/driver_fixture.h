// The test driver above the simulated bus, and requests sent to it the way
// the I/O manager sends them: each is tracked until its single completion.
#ifndef DRIVER_ZARNBASE_TESTS_DRIVER_FIXTURE_H
#define DRIVER_ZARNBASE_TESTS_DRIVER_FIXTURE_H

#include "driver/kernel/tests/kernel_test.h"
#include "driver/simbus/simulated_bus.h"
#include "driver/zarnbase/tests/test_driver.h"

#include <deque>
#include <memory>

// One request and what became of it. The request stays allocated until the
// tracker goes, so it can still be cancelled after it completed.
struct Tracked {
    IRP* irp = nullptr;
    KEVENT done;
    LONG completions = 0;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    std::vector<uint8_t> output;
    bool Completed() const { return ReadLongAcquire(&completions) > 0; }
};

// Requests for code that works on a queue directly: one stack location,
// current, with the tracker's completion above it.
IRP* NewQueueRequest(Tracked* tracked, FILE_OBJECT* file = nullptr);

class DriverTest : public KernelTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the bus and adds the test driver's device (with
    // TestDriver::config as set by the test).
    NTSTATUS Plug();
    NTSTATUS Pnp(UCHAR minor);
    NTSTATUS Start() { return Pnp(IRP_MN_START_DEVICE); }
    NTSTATUS Remove();
    NTSTATUS SetDevicePower(DEVICE_POWER_STATE state, UCHAR minor = IRP_MN_SET_POWER);
    NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state, UCHAR minor = IRP_MN_SET_POWER);
    NTSTATUS QueryCapabilities(const DEVICE_CAPABILITIES& reported);

    // Sends a request to the device; it completes now or later.
    Tracked* Send(UCHAR major, FILE_OBJECT* file = nullptr);
    Tracked* Control(ULONG code, const std::vector<uint8_t>& input, ULONG output_length,
                     FILE_OBJECT* file = nullptr);
    static void Wait(Tracked* tracked);

    DEVICE_OBJECT* Pdo() const { return bus_->PhysicalDevice(); }
    DEVICE_OBJECT* Fdo() const { return fdo_; }
    TestDevice* Test() const { return TestDriver::DeviceOf(fdo_); }
    GenericExtension* Generic() const { return Test()->generic; }

    std::unique_ptr<SimulatedBus> bus_;
    DRIVER_OBJECT* driver_ = nullptr;
    DEVICE_OBJECT* fdo_ = nullptr;
    bool removed_ = false;
    std::deque<Tracked> tracked_;
};

#endif
