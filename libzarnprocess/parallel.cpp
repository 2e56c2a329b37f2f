// The pipeline's worker threads. Callers on several threads may share out
// bands at the same time: every access to a job happens under the pool's
// lock, and a job leaves the queue before its caller returns.
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/zarnprocess.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::atomic<int> requested_threads{0};

int core_count() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores == 0 ? 1 : static_cast<int>(cores);
}

struct job {
    band_function band;
    const void* context;
    int first, rows, bands;
    int claimed = 0, finished = 0;

    void rows_of(int index, int* begin, int* end) const {
        *begin = first + static_cast<int>(static_cast<long long>(rows) * index / bands);
        *end = first + static_cast<int>(static_cast<long long>(rows) * (index + 1) / bands);
    }
};

class worker_pool {
  public:
    explicit worker_pool(int workers) {
        for (int i = 0; i < workers; i++)
            threads_.emplace_back([this] { work(); });
    }
    ~worker_pool() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& t : threads_)
            t.join();
    }

    int workers() const { return static_cast<int>(threads_.size()); }

    void run(job& j) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            queue_.push_back(&j);
        }
        wake_.notify_all();
        std::unique_lock<std::mutex> hold(lock_);
        // The caller works on its own job too, then waits for the rest.
        for (int index; (index = claim(j)) >= 0;) {
            hold.unlock();
            run_band(j, index);
            hold.lock();
            j.finished++;
        }
        done_.wait(hold, [&j] { return j.finished == j.bands; });
        const auto queued = std::find(queue_.begin(), queue_.end(), &j);
        if (queued != queue_.end())
            queue_.erase(queued);
    }

  private:
    // The next band of the job, or -1; the job leaves the queue when it has
    // none left. Called under the lock.
    int claim(job& j) {
        if (j.claimed == j.bands)
            return -1;
        const int index = j.claimed++;
        if (j.claimed == j.bands) {
            const auto queued = std::find(queue_.begin(), queue_.end(), &j);
            if (queued != queue_.end())
                queue_.erase(queued);
        }
        return index;
    }

    static void run_band(const job& j, int index) {
        int begin = 0, end = 0;
        j.rows_of(index, &begin, &end);
        j.band(j.context, begin, end);
    }

    void work() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            wake_.wait(hold, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            job& j = *queue_.front();
            const int index = claim(j);
            if (index < 0)
                continue;
            hold.unlock();
            run_band(j, index);
            hold.lock();
            if (++j.finished == j.bands)
                done_.notify_all();
        }
    }

    std::mutex lock_;
    std::condition_variable wake_, done_;
    std::deque<job*> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

worker_pool& pool() {
    // One worker fewer than cores: the calling thread works as well.
    static worker_pool workers(std::max(0, core_count() - 1));
    return workers;
}

} // namespace

void set_processing_threads(int count) {
    requested_threads = count < 0 ? 0 : count;
}

int processing_threads() {
    const int requested = requested_threads;
    return requested >= 1 ? requested : core_count();
}

void run_bands(int first, int end, int min_rows, band_function band, const void* context) {
    const int rows = end - first;
    const int threads = processing_threads();
    int bands = min_rows > 0 ? rows / min_rows : rows;
    bands = std::min(bands, threads);
    if (threads <= 1 || bands <= 1 || pool().workers() == 0) {
        if (rows > 0)
            band(context, first, end);
        return;
    }
    job j{band, context, first, rows, bands};
    pool().run(j);
}
