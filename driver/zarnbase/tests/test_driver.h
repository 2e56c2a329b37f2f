// A small function driver built on zarnbase, above the simulated bus: two
// request queues (reads and writes), a remove lock held by every request
// until it completes, a cached control request and the Plug and Play and
// power dispatch of the library. Tests configure
// it before AddDevice and read what it saw afterwards.
#ifndef DRIVER_ZARNBASE_TESTS_TEST_DRIVER_H
#define DRIVER_ZARNBASE_TESTS_TEST_DRIVER_H

#include "driver/zarnbase/zarnbase.h"

#include <mutex>
#include <string>
#include <vector>

// The control code through which a request is parked in the cache.
constexpr ULONG IOCTL_TEST_WAIT_FOR_EVENT =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0x801, METHOD_BUFFERED, 0);
// Completes the parked request, if any.
constexpr ULONG IOCTL_TEST_SIGNAL_EVENT = CTL_CODE(FILE_DEVICE_UNKNOWN, 0x802, METHOD_BUFFERED, 0);

struct TestDriverConfig {
    ULONG flags = 0;
    ULONG queue_count = 2; // 0: no queues; 1: the single-queue fields
    ULONG init_size = 0;   // 0: the full record
    NTSTATUS start_status = STATUS_SUCCESS;
    int can_stop = -1; // -1: no routine, else its answer
    int can_remove = -1;
    int can_change_power = -1;
    bool save_restore = false; // save_context and restore_context complete at once
    DEVICE_POWER_STATE boundary = PowerDeviceUnspecified;
    bool forward_reads = true; // start routine sends reads to the bus
};

struct TestDevice {
    DEVICE_OBJECT* device;
    DEVICE_OBJECT* lower;
    RemoveLock remove_lock;
    RequestQueue reads;
    RequestQueue writes;
    IRP* parked;
    GenericExtension* generic;
};

class TestDriver {
  public:
    static TestDriverConfig config;

    static DRIVER_OBJECT* Load();
    static TestDevice* DeviceOf(DEVICE_OBJECT* device);

    // What happened, in order: "start", "stop 1", "remove", "startio read",
    // "save D0->D3", "restore D3->D0", ...
    static void Log(const std::string& what);
    static std::vector<std::string> TakeLog();

  private:
    static std::mutex lock_;
    static std::vector<std::string> log_;
};

#endif
