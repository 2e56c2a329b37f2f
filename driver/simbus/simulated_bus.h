// A simulated bus driver with one physical device: the lower driver below a
// function driver in tests. It completes requests at once or later from its
// own thread, fails them on demand, keeps wait-wake requests until the
// device wakes, and can disappear (surprise removal).
#ifndef DRIVER_SIMBUS_SIMULATED_BUS_H
#define DRIVER_SIMBUS_SIMULATED_BUS_H

#include "driver/kernel/kernel.h"
#include "driver/kernel/simulation.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class SimulatedBus {
  public:
    static constexpr UCHAR kAnyMinor = 0xFF;

    SimulatedBus();
    // Completes what is still pending with STATUS_NO_SUCH_DEVICE, deletes the
    // physical device and unloads the bus driver.
    ~SimulatedBus();
    SimulatedBus(const SimulatedBus&) = delete;
    SimulatedBus& operator=(const SimulatedBus&) = delete;

    DEVICE_OBJECT* PhysicalDevice() const { return bus_.physical_device; }

    // Requests other than Plug and Play and power complete at once (the
    // default) or later from the bus thread, at DISPATCH_LEVEL.
    void CompleteLater(bool later);
    // The next count requests of that function (minor kAnyMinor: any) fail
    // with status.
    void FailNext(UCHAR major, UCHAR minor, NTSTATUS status, int count = 1);
    // The capabilities QUERY_CAPABILITIES reports.
    void SetCapabilities(const DEVICE_CAPABILITIES& capabilities);
    // The device signals wake-up: a pending wait-wake request completes.
    void Wake(NTSTATUS status);
    // The device is unplugged: pending requests fail, later ones too, and
    // the Plug and Play manager sends surprise removal.
    void Disappear();

    // Requests the bus saw, by function.
    struct Seen {
        UCHAR major;
        UCHAR minor;
    };
    std::vector<Seen> SeenRequests() const;
    int CountSeen(UCHAR major, UCHAR minor) const;
    // Transfers waiting for the bus thread.
    size_t PendingCount();
    // Whether a wait-wake request is pending at the bus.
    bool WaitWakePending();

  private:
    struct Failure {
        UCHAR major;
        UCHAR minor;
        NTSTATUS status;
        int count;
    };

    static NTSTATUS Dispatch(DEVICE_OBJECT* device, IRP* irp);
    static void CancelPending(DEVICE_OBJECT* device, IRP* irp);
    static void CancelWaitWake(DEVICE_OBJECT* device, IRP* irp);
    NTSTATUS Handle(IRP* irp);
    NTSTATUS HandlePnp(IRP* irp);
    NTSTATUS HandlePower(IRP* irp);
    NTSTATUS HandleTransfer(IRP* irp);
    NTSTATUS Complete(IRP* irp, NTSTATUS status, ULONG_PTR information);
    bool TakeFailure(UCHAR major, UCHAR minor, NTSTATUS* status);
    IRP* TakeOldestPending();
    void RunCompletions();
    void FailAllPending();

    ksim::BusDevice bus_;
    POWER_SEQUENCE sequence_{};

    mutable std::mutex state_lock_; // guards the fields below (not the queue)
    bool gone_ = false;
    bool later_ = false;
    bool stopping_ = false;
    DEVICE_CAPABILITIES capabilities_{};
    std::vector<Failure> failures_;
    std::vector<Seen> seen_;
    std::condition_variable work_;

    KSPIN_LOCK queue_lock_ = 0; // guards pending_ and wait_wake_
    LIST_ENTRY pending_;
    IRP* wait_wake_ = nullptr;

    std::thread completer_;
};

#endif
