#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace {

// The system's worker thread: one, started on first use, stopped at exit.
class Worker {
  public:
    ~Worker() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        changed_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    void Queue(WORK_QUEUE_ITEM* item) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { Run(); });
        }
        items_.push_back(item);
        changed_.notify_all();
    }

    void Drain() {
        std::unique_lock<std::mutex> hold(lock_);
        changed_.wait(hold, [this] { return items_.empty() && !running_; });
    }

    bool Idle() {
        std::lock_guard<std::mutex> hold(lock_);
        return items_.empty() && !running_;
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            changed_.wait(hold, [this] { return stopping_ || !items_.empty(); });
            if (items_.empty()) {
                return;
            }
            WORK_QUEUE_ITEM* item = items_.front();
            items_.pop_front();
            running_ = true;
            hold.unlock();
            // The routine may free the item.
            PWORKER_THREAD_ROUTINE routine = item->WorkerRoutine;
            routine(item->Parameter);
            if (KeGetCurrentIrql() != PASSIVE_LEVEL) {
                KernelFault("work item returned at IRQL %d", KeGetCurrentIrql());
                KfLowerIrql(PASSIVE_LEVEL);
            }
            hold.lock();
            running_ = false;
            changed_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<WORK_QUEUE_ITEM*> items_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

Worker& SystemWorker() {
    static Worker worker;
    return worker;
}

// The Plug and Play manager's own thread: its requests wait for one another
// (one Plug and Play request at a time) and must not hold up work items.
Worker& PnpWorker() {
    static Worker worker;
    return worker;
}

} // namespace

void ExQueueWorkItem(WORK_QUEUE_ITEM* item, WORK_QUEUE_TYPE) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KernelFault("work item queued at IRQL %d", KeGetCurrentIrql());
    }
    SystemWorker().Queue(item);
}

void QueuePnpManagerWork(WORK_QUEUE_ITEM* item) {
    PnpWorker().Queue(item);
}

namespace ksim {

void DrainWorkQueue() {
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        KernelFault("DrainWorkQueue at IRQL %d", KeGetCurrentIrql());
    }
    // A state query may queue power work and power work may ask for a
    // state query: drain until both are idle at once.
    do {
        PnpWorker().Drain();
        SystemWorker().Drain();
    } while (!PnpWorker().Idle() || !SystemWorker().Idle());
}

} // namespace ksim
