// The IRQL model: spin locks raise to DISPATCH_LEVEL, and waits, pageable
// code, paged pool and fast mutexes above their levels are faults.
#include "driver/kernel/tests/kernel_test.h"

#include <thread>
#include <vector>

namespace {

using IrqlTest = KernelTest;

// A DPC-level acquire nested under KfAcquireSpinLock keeps the level at DISPATCH_LEVEL; only the
// outer release restores PASSIVE_LEVEL.
TEST_F(IrqlTest, SpinLockRaisesToDispatchAndRestores) {
    KSPIN_LOCK first;
    KSPIN_LOCK second;
    KeInitializeSpinLock(&first);
    KeInitializeSpinLock(&second);
    KIRQL old = KfAcquireSpinLock(&first);
    EXPECT_EQ(old, PASSIVE_LEVEL);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KeAcquireSpinLockAtDpcLevel(&second);
    KeReleaseSpinLockFromDpcLevel(&second);
    EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
    KfReleaseSpinLock(&first, old);
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL);
    EXPECT_TRUE(TakeFaults().empty());
}

// Each misuse at DISPATCH_LEVEL is caught (the operations still complete, so
// the signalled event does not block).
TEST_F(IrqlTest, BlockingAndPageableWorkAboveItsLevelIsAFault) {
    struct Case {
        const char* name;
        void (*misuse)();
    };
    // Each case is a captureless lambda stored as a plain function pointer.
    const Case cases[] = {
        {"wait",
         [] {
             KEVENT event;
             // The event is created signalled, so the wait returns at once even after its IRQL
             // fault is recorded.
             KeInitializeEvent(&event, NotificationEvent, TRUE);
             KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
         }},
        {"pageable", [] { PAGED_CODE(); }},
        {"paged pool",
         [] {
             ExFreePool(ExAllocatePoolWithTag(PagedPool, 8, ZARN_POOL_TAG('T', 'e', 's', 't')));
         }},
        {"fast mutex",
         [] {
             FAST_MUTEX mutex;
             ExInitializeFastMutex(&mutex);
             ExAcquireFastMutex(&mutex);
             ExReleaseFastMutex(&mutex);
         }},
        {"registry",
         [] {
             HANDLE key = nullptr;
             IoOpenDeviceRegistryKey(nullptr, 0, KEY_READ, &key);
         }},
    };
    for (const Case& c : cases) {
        KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
        c.misuse();
        KfLowerIrql(old);
        // Faults are taken after every case, so each misuse is checked on its own and TearDown
        // finds none left.
        std::vector<std::string> faults = TakeFaults();
        EXPECT_FALSE(faults.empty()) << c.name;
    }
    // At PASSIVE_LEVEL the same calls are fine.
    for (const Case& c : cases) {
        // The registry case, whose device is null, is not repeated at PASSIVE_LEVEL.
        if (std::string(c.name) != "registry") {
            c.misuse();
        }
    }
    EXPECT_TRUE(TakeFaults().empty());
}

TEST_F(IrqlTest, LoweringAboveTheCurrentLevelIsAFault) {
    // From PASSIVE_LEVEL this faults but still sets DISPATCH_LEVEL, hence the explicit lowering
    // afterwards.
    KfLowerIrql(DISPATCH_LEVEL);
    EXPECT_EQ(TakeFaults().size(), 1u);
    KfLowerIrql(PASSIVE_LEVEL);
    KfRaiseIrql(DISPATCH_LEVEL);
    // Going from DISPATCH_LEVEL down to APC_LEVEL through KfRaiseIrql is the second misuse.
    KfRaiseIrql(APC_LEVEL);
    EXPECT_EQ(TakeFaults().size(), 1u);
    KfLowerIrql(PASSIVE_LEVEL);
}

TEST_F(IrqlTest, EachThreadHasItsOwnLevel) {
    KIRQL old = KfRaiseIrql(DISPATCH_LEVEL);
    KIRQL seen = DISPATCH_LEVEL;
    // The new thread's IRQL starts at PASSIVE_LEVEL even though its creator is at DISPATCH_LEVEL;
    // join makes seen safe to read.
    std::thread other([&seen] { seen = KeGetCurrentIrql(); });
    other.join();
    KfLowerIrql(old);
    EXPECT_EQ(seen, PASSIVE_LEVEL);
}

TEST_F(IrqlTest, SynchronizationEventReleasesOneWaiterNotificationEventAll) {
    KEVENT notification;
    KEVENT synchronization;
    KeInitializeEvent(&notification, NotificationEvent, FALSE);
    KeInitializeEvent(&synchronization, SynchronizationEvent, FALSE);
    std::thread setter([&] {
        KeSetEvent(&notification, 0, FALSE);
        KeSetEvent(&synchronization, 0, FALSE);
    });
    // Each wait returns once the setter has run. The synchronization wait clears its event and the
    // notification wait does not, as the reads below show.
    KeWaitForSingleObject(&notification, Executive, KernelMode, FALSE, nullptr);
    KeWaitForSingleObject(&synchronization, Executive, KernelMode, FALSE, nullptr);
    setter.join();
    EXPECT_EQ(KeReadStateEvent(&notification), 1);
    EXPECT_EQ(KeReadStateEvent(&synchronization), 0);
    // Returns the previous state, 1, because the notification event is still set.
    EXPECT_EQ(KeSetEvent(&notification, 0, FALSE), 1);
    KeClearEvent(&notification);
    EXPECT_EQ(KeReadStateEvent(&notification), 0);
}

TEST_F(IrqlTest, SpinLockAndFastMutexExcludeOtherThreads) {
    KSPIN_LOCK lock;
    KeInitializeSpinLock(&lock);
    FAST_MUTEX mutex;
    ExInitializeFastMutex(&mutex);
    long under_spin_lock = 0;
    long under_mutex = 0;
    std::vector<std::thread> threads;
    // 4 threads times 2000 iterations reach 8000 only if no plain increment is lost, which shows
    // that both locks exclude other threads.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                KIRQL old = KfAcquireSpinLock(&lock);
                ++under_spin_lock;
                KfReleaseSpinLock(&lock, old);
                ExAcquireFastMutex(&mutex);
                EXPECT_EQ(KeGetCurrentIrql(), APC_LEVEL);
                ++under_mutex;
                ExReleaseFastMutex(&mutex);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(under_spin_lock, 8000);
    EXPECT_EQ(under_mutex, 8000);
}

} // namespace
