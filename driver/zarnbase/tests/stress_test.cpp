// Requests, cancels, power changes and a surprise removal from several
// threads at once: every request sent is completed exactly once, nothing
// stays allocated, and no kernel fault occurs. Bounded by request counts,
// not by time; ThreadSanitizer checks the same run in CI.
#include "driver/zarnbase/tests/driver_fixture.h"

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

namespace {

constexpr int kSenders = 2;
constexpr int kRequestsPerSender = 300;
// Each sender sends its first 280 requests before waiting for the removal, then its last 20 after
// it.
constexpr int kAfterRemoval = 20; // sent by each sender once the device is gone
constexpr int kPowerCycles = 25;

// Records the status and counts completions atomically across threads. Returning
// STATUS_MORE_PROCESSING_REQUIRED stops completion processing, so the IRP stays the test's to
// check and free at the end.
NTSTATUS CountDone(DEVICE_OBJECT*, IRP* irp, PVOID context) {
    auto* tracked = static_cast<Tracked*>(context);
    tracked->status = irp->IoStatus.Status;
    InterlockedIncrement(&tracked->completions);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

class StressTest : public DriverTest {
  protected:
    // Sends one request from a sender thread; the IRP is listed for the
    // canceller before it goes.
    Tracked* SendFrom(std::deque<Tracked>& mine, UCHAR major, ULONG code = 0) {
        // A deque keeps earlier Tracked entries at fixed addresses as more are added, so returned
        // pointers and completion contexts stay valid.
        Tracked* tracked = &mine.emplace_back();
        DEVICE_OBJECT* top = IoGetAttachedDevice(Pdo());
        // The IRP is sized for the top of the device stack, where it is sent.
        IRP* irp = IoAllocateIrp(top->StackSize, FALSE);
        tracked->irp = irp;
        IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
        stack->MajorFunction = major;
        if (major == IRP_MJ_DEVICE_CONTROL) {
            stack->Parameters.DeviceIoControl.IoControlCode = code;
        } else {
            stack->Parameters.Read.Length = 512;
        }
        // The routine runs on success, error and cancel, so every outcome is counted.
        IoSetCompletionRoutine(irp, CountDone, tracked, TRUE, TRUE, TRUE);
        {
            // The IRP is listed before IoCallDriver so the canceller can hit it while it is in
            // flight. The list only grows, and its IRPs are freed only after every thread has
            // joined.
            std::lock_guard<std::mutex> hold(sent_lock_);
            sent_.push_back(irp);
        }
        IoCallDriver(top, irp);
        return tracked;
    }

    std::mutex sent_lock_;
    std::vector<IRP*> sent_;
};

TEST_F(StressTest, RequestsCancelsPowerAndSurpriseRemovalLoseNothing) {
    TestDriver::config.flags = GENERIC_CACHE_CONTROL;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    bus_->CompleteLater(true);

    std::deque<Tracked> per_sender[kSenders];
    std::atomic<int> sent{0};
    std::atomic<bool> senders_done{false};
    std::atomic<bool> gone{false};
    std::vector<std::thread> threads;
    for (int s = 0; s < kSenders; ++s) {
        threads.emplace_back([this, s, &per_sender, &sent, &gone] {
            for (int i = 0; i < kRequestsPerSender; ++i) {
                // At request 280, each sender waits until the device is gone, so its last 20
                // requests follow the removal.
                if (i == kRequestsPerSender - kAfterRemoval) {
                    while (!gone) {
                        std::this_thread::yield();
                    }
                }
                SendFrom(per_sender[s], (i + s) % 2 == 0 ? IRP_MJ_READ : IRP_MJ_WRITE);
                ++sent;
                // A pause on every eighth request lets the other threads interleave.
                if (i % 8 == 0) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                }
            }
        });
    }
    std::thread canceller([this, &senders_done] {
        // A fixed seed fixes the sequence of random numbers. Which IRPs it picks still depends on
        // thread timing.
        std::mt19937 random(15);
        while (!senders_done) {
            IRP* victim = nullptr;
            {
                std::lock_guard<std::mutex> hold(sent_lock_);
                if (!sent_.empty()) {
                    victim = sent_[random() % sent_.size()];
                }
            }
            if (victim != nullptr) {
                IoCancelIrp(victim);
            }
            std::this_thread::yield();
        }
    });
    std::thread power([this] {
        for (int i = 0; i < kPowerCycles; ++i) {
            // Every third cycle goes to D2, the others to D3, and each returns to D0.
            SetDevicePower(i % 3 == 0 ? PowerDeviceD2 : PowerDeviceD3);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            SetDevicePower(PowerDeviceD0);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });

    // User mode asks for the power settings meanwhile.
    std::thread status([this, &senders_done] {
        GenericPowerInfo record;
        while (!senders_done) {
            ksim::Outcome outcome = ksim::SendAndWait(
                Pdo(), IRP_MJ_DEVICE_CONTROL, 0, [&record](IRP* irp, IO_STACK_LOCATION* stack) {
                    stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_GET_POWERINFO;
                    stack->Parameters.DeviceIoControl.OutputBufferLength = sizeof record;
                    irp->AssociatedIrp.SystemBuffer = &record;
                });
            // The settings query must succeed throughout, including after the device has
            // disappeared.
            EXPECT_EQ(outcome.status, STATUS_SUCCESS);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    // A control request is parked, then taken back by the driver or
    // cancelled (the canceller may pick it too).
    std::deque<Tracked> parked;
    std::deque<Tracked> signals;
    std::thread cache([this, &senders_done, &parked, &signals] {
        for (int i = 0; !senders_done; ++i) {
            Tracked* waiting = SendFrom(parked, IRP_MJ_DEVICE_CONTROL, IOCTL_TEST_WAIT_FOR_EVENT);
            std::this_thread::sleep_for(std::chrono::microseconds(100));
            // Even iterations cancel the parked request and odd ones signal it. Either way the
            // slot is freed for the next one.
            if (i % 2 == 0) {
                IoCancelIrp(waiting->irp);
            } else {
                SendFrom(signals, IRP_MJ_DEVICE_CONTROL, IOCTL_TEST_SIGNAL_EVENT);
            }
        }
    });

    // The device vanishes while everything runs.
    while (sent < kSenders * kRequestsPerSender / 2) {
        std::this_thread::yield();
    }
    bus_->Disappear();
    gone = true;

    for (std::thread& thread : threads) {
        thread.join();
    }
    power.join();
    // This flag is set only after the senders and the power thread finish, so the canceller, the
    // status thread and the cache thread run through the whole window.
    senders_done = true;
    canceller.join();
    status.join();
    cache.join();
    // Deferred work is drained before Remove, so no work item is still queued when the device is
    // removed.
    ksim::DrainWorkQueue();
    ASSERT_EQ(Remove(), STATUS_SUCCESS);

    // The buckets, in order: success, cancelled, delete pending, no such device. Any other status
    // fails the test.
    int by_status[4] = {0, 0, 0, 0};
    for (std::deque<Tracked>& mine : per_sender) {
        ASSERT_EQ(mine.size(), static_cast<size_t>(kRequestsPerSender));
        for (size_t i = 0; i < mine.size(); ++i) {
            Tracked& tracked = mine[i];
            EXPECT_EQ(tracked.completions, 1);
            // Requests sent after the removal must fail with STATUS_DELETE_PENDING, unless the
            // canceller got to them first.
            if (i >= kRequestsPerSender - kAfterRemoval && tracked.status != STATUS_CANCELLED) {
                EXPECT_EQ(tracked.status, STATUS_DELETE_PENDING) << "sent after the removal";
            }
            switch (tracked.status) {
            case STATUS_SUCCESS:
                ++by_status[0];
                break;
            case STATUS_CANCELLED:
                ++by_status[1];
                break;
            case STATUS_DELETE_PENDING:
                ++by_status[2];
                break;
            case STATUS_NO_SUCH_DEVICE:
                ++by_status[3];
                break;
            default:
                ADD_FAILURE() << "unexpected status " << std::hex << tracked.status;
            }
            IoFreeIrp(tracked.irp);
            tracked.irp = nullptr;
        }
    }
    // The four buckets together must account for all 600 requests.
    EXPECT_EQ(by_status[0] + by_status[1] + by_status[2] + by_status[3],
              kSenders * kRequestsPerSender);
    // Removal must be the driver's last logged action.
    EXPECT_EQ(TestDriver::TakeLog().back(), "remove");
    // The parked and signal requests must also each have completed exactly once.
    for (std::deque<Tracked>* requests : {&parked, &signals}) {
        for (Tracked& tracked : *requests) {
            EXPECT_EQ(tracked.completions, 1);
            IoFreeIrp(tracked.irp);
        }
    }
}

} // namespace
