// The request queue, the remove lock and the control-request cache.
#include "driver/zarnbase/tests/driver_fixture.h"

#include <thread>

namespace {

// A queue whose start routine records what it was given and holds it as the
// current request until the test finishes it.
struct QueueBench {
    // The IRPs handed to StartIo, in start order. The member is static because a plain start
    // routine has no context, so benches in one test share it.
    static inline std::vector<IRP*> started;

    static void StartIo(DEVICE_OBJECT*, IRP* irp) {
        // The queue must call its start routine at DISPATCH_LEVEL.
        EXPECT_EQ(KeGetCurrentIrql(), DISPATCH_LEVEL);
        started.push_back(irp);
    }

    QueueBench() {
        started.clear();
        // A newly initialized queue starts stalled. Requests only collect until the first
        // RestartRequests, as the first test shows.
        InitializeQueue(&queue, StartIo);
    }

    // Finishes the current request and starts the next.
    void Finish() {
        // StartNextPacket returns the request that was current and starts the next queued one,
        // which is appended to started. Only then is the old request completed.
        IRP* irp = StartNextPacket(&queue, nullptr);
        ASSERT_NE(irp, nullptr);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
    }

    RequestQueue queue;
};

// A cancel routine receives no queue pointer, so a test that cancels must first point this at its
// bench's queue.
RequestQueue* cancel_queue;
void CancelFromBench(DEVICE_OBJECT*, IRP* irp) {
    CancelRequest(cancel_queue, irp);
}

int notified;
// Counts stall notifications and checks that the context given to the stall arrives unchanged.
void Notify(PVOID context) {
    ++notified;
    EXPECT_EQ(context, &notified);
}

using QueueTest = DriverTest;

TEST_F(QueueTest, FreshQueueOnlyQueuesUntilTheFirstRestart) {
    QueueBench bench;
    Tracked first;
    Tracked second;
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&first), CancelFromBench);
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&second), CancelFromBench);
    EXPECT_TRUE(QueueBench::started.empty());
    EXPECT_EQ(GetCurrentIrp(&bench.queue), nullptr);
    // A restart starts only the head request. The second request waits until the first is
    // finished.
    RestartRequests(&bench.queue, nullptr);
    ASSERT_EQ(QueueBench::started.size(), 1u);
    EXPECT_EQ(QueueBench::started[0], first.irp);
    EXPECT_EQ(GetCurrentIrp(&bench.queue), first.irp);
    bench.Finish();
    ASSERT_EQ(QueueBench::started.size(), 2u);
    EXPECT_EQ(QueueBench::started[1], second.irp);
    bench.Finish();
    EXPECT_EQ(first.status, STATUS_SUCCESS);
    EXPECT_EQ(second.completions, 1);
    // The test allocated these IRPs and frees them itself once they have completed.
    IoFreeIrp(first.irp);
    IoFreeIrp(second.irp);
}

TEST_F(QueueTest, StalledQueueNotifiesOnceWhenTheCurrentRequestFinishes) {
    QueueBench bench;
    RestartRequests(&bench.queue, nullptr);
    Tracked busy;
    Tracked waiting;
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&busy), CancelFromBench);
    notified = 0;
    // The queue is busy, so the stall returns pending, and the notification waits until the
    // current request finishes.
    EXPECT_EQ(StallRequestsAndNotify(&bench.queue, Notify, &notified), STATUS_PENDING);
    // A second stall while a notification is still pending is refused.
    EXPECT_EQ(StallRequestsAndNotify(&bench.queue, Notify, &notified),
              STATUS_INVALID_DEVICE_REQUEST);
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&waiting), CancelFromBench);
    bench.Finish();
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(QueueBench::started.size(), 1u); // the waiting request did not start
    // Nothing is current now, so nullptr comes back and no second notification is sent.
    EXPECT_EQ(StartNextPacket(&bench.queue, nullptr), nullptr);
    EXPECT_EQ(notified, 1);
    // An idle queue stalls at once, without notification.
    EXPECT_EQ(StallRequestsAndNotify(&bench.queue, Notify, &notified), STATUS_SUCCESS);
    // The stall count is 2, one from the pending stall and one from this one. The first restart
    // brings it to 1, so only the second starts the waiting request.
    RestartRequests(&bench.queue, nullptr);
    EXPECT_EQ(QueueBench::started.size(), 1u); // still stalled once
    RestartRequests(&bench.queue, nullptr);
    ASSERT_EQ(QueueBench::started.size(), 2u);
    bench.Finish();
    IoFreeIrp(busy.irp);
    IoFreeIrp(waiting.irp);
}

TEST_F(QueueTest, StallAllOverThreeQueuesNotifiesAfterTheLastBusyOneFinishes) {
    QueueBench benches[3];
    RequestQueue* queues[3] = {&benches[0].queue, &benches[1].queue, &benches[2].queue};
    // The queues begin stalled, so they are restarted before requests arrive.
    RestartAllRequests(queues, 3, nullptr);
    Tracked busy[2];
    StartPacket(queues[0], nullptr, NewQueueRequest(&busy[0]), CancelFromBench);
    StartPacket(queues[2], nullptr, NewQueueRequest(&busy[1]), CancelFromBench);
    notified = 0;
    // Queues 0 and 2 are busy. All three are stalled at once, and a shared countdown calls Notify
    // once, when the last busy queue finishes.
    EXPECT_EQ(StallAllRequestsAndNotify(queues, 3, Notify, &notified), STATUS_PENDING);
    for (RequestQueue* queue : queues) {
        EXPECT_EQ(queue->stall_count, 1);
    }
    // Finishing queue 2 first leaves queue 0 busy, so no notification is sent yet.
    benches[2].Finish();
    EXPECT_EQ(notified, 0);
    benches[0].Finish();
    EXPECT_EQ(notified, 1);
    // The countdown record is freed: the fixture's pool check covers it.
    IoFreeIrp(busy[0].irp);
    IoFreeIrp(busy[1].irp);
}

TEST_F(QueueTest, StallAllLeavesTheCountsAsTheyWereWhenItFails) {
    QueueBench benches[3];
    RequestQueue* queues[3] = {&benches[0].queue, &benches[1].queue, &benches[2].queue};
    RestartAllRequests(queues, 3, nullptr);
    Tracked busy[3];
    for (int i = 0; i < 3; ++i) {
        StartPacket(queues[i], nullptr, NewQueueRequest(&busy[i]), CancelFromBench);
    }
    // Failing the single pool allocation, the countdown record, makes the stall-all fail. It must
    // leave every count at 0.
    ksim::FailAllocations(GENERIC_POOL_TAG, 1);
    EXPECT_EQ(StallAllRequestsAndNotify(queues, 3, Notify, &notified),
              STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(StallRequestsAndNotify(queues[1], Notify, &notified), STATUS_PENDING);
    // Queue 1 already has a pending notification, so the stall-all is refused. The counts 0, 1, 0
    // show that it rolled back any queue it had stalled.
    EXPECT_EQ(StallAllRequestsAndNotify(queues, 3, Notify, &notified),
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(queues[0]->stall_count, 0);
    EXPECT_EQ(queues[1]->stall_count, 1);
    EXPECT_EQ(queues[2]->stall_count, 0);
    notified = 0;
    for (QueueBench& bench : benches) {
        bench.Finish();
    }
    // Only queue 1's own stall notifies, when its busy request finishes.
    EXPECT_EQ(notified, 1);
    for (Tracked& tracked : busy) {
        IoFreeIrp(tracked.irp);
    }
}

TEST_F(QueueTest, RequestCancelledWhileQueuedNeverStarts) {
    QueueBench bench;
    cancel_queue = &bench.queue;
    Tracked queued;
    Tracked cancelled_before;
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&queued), CancelFromBench);
    // Cancelling a queued request removes it from the queue and completes it as cancelled.
    EXPECT_TRUE(IoCancelIrp(queued.irp));
    EXPECT_EQ(queued.status, STATUS_CANCELLED);
    IRP* early = NewQueueRequest(&cancelled_before);
    IoCancelIrp(early);
    // This IRP was cancelled before it was queued. StartPacket completes it at once instead of
    // queueing it.
    StartPacket(&bench.queue, nullptr, early, CancelFromBench);
    EXPECT_EQ(cancelled_before.status, STATUS_CANCELLED);
    RestartRequests(&bench.queue, nullptr);
    EXPECT_TRUE(QueueBench::started.empty());
    EXPECT_TRUE(IsListEmpty(&bench.queue.head));
    IoFreeIrp(queued.irp);
    IoFreeIrp(early);
}

TEST_F(QueueTest, CleanupTakesOnlyTheFilesQueuedRequests) {
    QueueBench bench;
    RestartRequests(&bench.queue, nullptr);
    FILE_OBJECT mine{};
    FILE_OBJECT theirs{};
    Tracked current;
    Tracked queued_mine;
    Tracked queued_theirs;
    // The current request belongs to the same file, but cleanup completes only requests still
    // waiting in the queue, and only those of that file.
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&current, &mine), CancelFromBench);
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&queued_mine, &mine), CancelFromBench);
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&queued_theirs, &theirs), CancelFromBench);
    CleanupRequests(&bench.queue, &mine, STATUS_CANCELLED);
    EXPECT_FALSE(current.Completed());
    EXPECT_EQ(queued_mine.status, STATUS_CANCELLED);
    EXPECT_FALSE(queued_theirs.Completed());
    bench.Finish();
    EXPECT_EQ(QueueBench::started.back(), queued_theirs.irp);
    // Aborting fails what is queued and everything that comes later.
    Tracked late;
    // Stalling keeps the late request queued, where the abort can reach it.
    StallRequests(&bench.queue);
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&late), CancelFromBench);
    // Aborting fails everything queued and every later StartPacket, until AllowRequests clears it.
    AbortRequests(&bench.queue, STATUS_DELETE_PENDING);
    EXPECT_EQ(late.status, STATUS_DELETE_PENDING);
    EXPECT_EQ(AreRequestsBeingAborted(&bench.queue), STATUS_DELETE_PENDING);
    Tracked refused;
    StartPacket(&bench.queue, nullptr, NewQueueRequest(&refused), CancelFromBench);
    EXPECT_EQ(refused.status, STATUS_DELETE_PENDING);
    AllowRequests(&bench.queue);
    EXPECT_EQ(AreRequestsBeingAborted(&bench.queue), STATUS_SUCCESS);
    // The current request was queued_theirs. Finishing it completes it, and nothing is left to
    // start.
    bench.Finish();
    for (Tracked* tracked : {&current, &queued_mine, &queued_theirs, &late, &refused}) {
        EXPECT_EQ(tracked->completions, 1);
        IoFreeIrp(tracked->irp);
    }
}

TEST_F(QueueTest, CheckAnyBusyRestartsTheQueuesItStalledBeforeTheBusyOne) {
    QueueBench benches[2];
    RequestQueue* queues[2] = {&benches[0].queue, &benches[1].queue};
    RestartAllRequests(queues, 2, nullptr);
    // All queues are idle: each is stalled and false is returned.
    EXPECT_FALSE(CheckAnyBusyAndStall(queues, 2, nullptr));
    EXPECT_EQ(queues[0]->stall_count, 1);
    EXPECT_EQ(queues[1]->stall_count, 1);
    RestartAllRequests(queues, 2, nullptr);
    Tracked busy;
    StartPacket(queues[1], nullptr, NewQueueRequest(&busy), CancelFromBench);
    // Queue 1 is busy, so true comes back. Queue 0, stalled before the busy one was found, is
    // restarted, leaving both counts at 0.
    EXPECT_TRUE(CheckAnyBusyAndStall(queues, 2, nullptr));
    EXPECT_EQ(queues[0]->stall_count, 0);
    EXPECT_EQ(queues[1]->stall_count, 0);
    benches[1].Finish();
    IoFreeIrp(busy.irp);
}

TEST_F(QueueTest, RemoveLockRefusesAfterRemovalAndWaitsForHolders) {
    RemoveLock lock;
    GenericInitializeRemoveLock(&lock, GENERIC_POOL_TAG, 1, 100);
    // Two holds: the first stands for the removal itself, the second for an outstanding request.
    EXPECT_EQ(GenericAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS); // the removal's hold
    EXPECT_EQ(GenericAcquireRemoveLock(&lock, nullptr), STATUS_SUCCESS); // a request's hold
    bool released = false;
    // Another thread drops the request's hold after 20 ms. ReleaseAndWait must block until then,
    // so released is already true when it returns.
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
        GenericReleaseRemoveLock(&lock, nullptr);
    });
    GenericReleaseRemoveLockAndWait(&lock, nullptr);
    holder.join();
    EXPECT_TRUE(released);
    // Once removal has completed, every acquire is refused and no use count remains.
    EXPECT_EQ(GenericAcquireRemoveLock(&lock, nullptr), STATUS_DELETE_PENDING);
    EXPECT_EQ(lock.use_count, 0);
}

TEST_F(QueueTest, CachedControlRequestWaitsUntilTakenCancelledOrStopped) {
    TestDriver::config.flags = GENERIC_CACHE_CONTROL;
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // With the flag set, the driver parks the wait request in its single slot instead of
    // completing it.
    Tracked* parked = Control(IOCTL_TEST_WAIT_FOR_EVENT, {}, 0);
    EXPECT_FALSE(parked->Completed());
    EXPECT_EQ(Test()->parked, parked->irp);
    Tracked* second = Control(IOCTL_TEST_WAIT_FOR_EVENT, {}, 0);
    EXPECT_EQ(second->status, STATUS_UNSUCCESSFUL); // the slot holds one request
    // The signal takes the parked request back and completes it successfully, which empties the
    // slot.
    Tracked* signal = Control(IOCTL_TEST_SIGNAL_EVENT, {}, 0);
    EXPECT_EQ(signal->status, STATUS_SUCCESS);
    EXPECT_EQ(parked->status, STATUS_SUCCESS);
    EXPECT_EQ(Test()->parked, nullptr);

    Tracked* cancelled = Control(IOCTL_TEST_WAIT_FOR_EVENT, {}, 0);
    EXPECT_TRUE(IoCancelIrp(cancelled->irp));
    EXPECT_EQ(cancelled->status, STATUS_CANCELLED);
    // Completing a cancelled request also clears the slot.
    EXPECT_EQ(Test()->parked, nullptr); // emptied by the completion

    FILE_OBJECT file{};
    Tracked* by_file = Control(IOCTL_TEST_WAIT_FOR_EVENT, {}, 0, &file);
    // Cleanup on the file cancels the parked request that was sent on it.
    Tracked* cleanup = Send(IRP_MJ_CLEANUP, &file);
    EXPECT_EQ(cleanup->status, STATUS_SUCCESS);
    EXPECT_EQ(by_file->status, STATUS_CANCELLED);

    Tracked* at_stop = Control(IOCTL_TEST_WAIT_FOR_EVENT, {}, 0);
    ASSERT_EQ(Pnp(IRP_MN_QUERY_STOP_DEVICE), STATUS_SUCCESS);
    ASSERT_EQ(Pnp(IRP_MN_STOP_DEVICE), STATUS_SUCCESS);
    EXPECT_EQ(at_stop->Completed(), false); // a stop after query-stop keeps the cache
    // Surprise removal completes the parked request as cancelled. Later wait requests fail with
    // STATUS_DELETE_PENDING.
    ASSERT_EQ(Pnp(IRP_MN_SURPRISE_REMOVAL), STATUS_SUCCESS);
    EXPECT_EQ(at_stop->status, STATUS_CANCELLED);
    EXPECT_EQ(Control(IOCTL_TEST_WAIT_FOR_EVENT, {}, 0)->status, STATUS_DELETE_PENDING);
}

TEST_F(QueueTest, CacheNeedsItsFlagAndASpareStackLocation) {
    ASSERT_EQ(Plug(), STATUS_SUCCESS);
    ASSERT_EQ(Start(), STATUS_SUCCESS);
    // Without GENERIC_CACHE_CONTROL the wait request is refused, and uncaching an empty slot gives
    // nullptr.
    EXPECT_EQ(Control(IOCTL_TEST_WAIT_FOR_EVENT, {}, 0)->status, STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(GenericUncacheControlRequest(Generic(), &Test()->parked), nullptr);
    // The flag is set directly on the extension, without going through a new Plug.
    Generic()->flags |= GENERIC_CACHE_CONTROL;
    Tracked last;
    IRP* irp = NewQueueRequest(&last); // at its only stack location
    // Caching needs a spare stack location. A request already at its only one is refused with
    // STATUS_INVALID_PARAMETER.
    EXPECT_EQ(GenericCacheControlRequest(Generic(), irp, &Test()->parked),
              STATUS_INVALID_PARAMETER);
    IoFreeIrp(irp);
}

} // namespace
