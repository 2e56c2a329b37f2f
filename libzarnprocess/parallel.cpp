// The pipeline's worker threads. Callers on several threads may share out
// bands at the same time: every access to a job happens under the pool's
// lock, and a job leaves the queue before its caller returns.
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/zarnprocess.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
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

namespace {

// Rows in flight at once; the progress ring has more entries than that, so
// an entry is reused only by a row claimed after the entry's row finished.
constexpr int MAX_WAVEFRONT_THREADS = 32;
constexpr int PROGRESS_RING = 2 * MAX_WAVEFRONT_THREADS;

struct wavefront {
    int first, end_row, columns, chunk_columns, reach;
    chunk_function chunk;
    const void* context;
    std::atomic<int> next_row;
    // Per row (row modulo the ring): the row in its high half and the
    // columns it has finished in its low half, so a waiter never mistakes an
    // earlier row's entry for its own.
    std::atomic<uint64_t> progress[PROGRESS_RING];

    static uint64_t mark(int row, int finished) {
        return (uint64_t(uint32_t(row)) << 32) | uint32_t(finished);
    }

    void wait_for(int row, int finished) const {
        const uint64_t wanted = mark(row, finished);
        for (int spins = 0; progress[row % PROGRESS_RING].load(std::memory_order_acquire) < wanted;
             spins++) {
            if (spins > 64)
                std::this_thread::yield();
        }
    }

    // Takes rows in order until none is left. A row is taken only by a
    // running thread, and waits only on the row before it, so every wait
    // ends.
    void work() {
        for (int row; (row = next_row.fetch_add(1)) < end_row;) {
            std::atomic<uint64_t>& mine = progress[row % PROGRESS_RING];
            mine.store(mark(row, 0), std::memory_order_release);
            for (int begin = 0; begin < columns; begin += chunk_columns) {
                const int stop = std::min(columns, begin + chunk_columns);
                if (row > first)
                    wait_for(row - 1, std::min(columns, stop + reach));
                chunk(context, row, begin, stop);
                mine.store(mark(row, stop), std::memory_order_release);
            }
        }
    }
};

} // namespace

void run_wavefront(int first, int end_row, int columns, int chunk_columns, int reach,
                   chunk_function chunk, const void* context) {
    if (end_row <= first || columns <= 0)
        return;
    const int threads = std::min({processing_threads(), MAX_WAVEFRONT_THREADS, end_row - first});
    wavefront front{first,   end_row, columns, std::max(1, chunk_columns), reach, chunk,
                    context, {first}, {}};
    for (std::atomic<uint64_t>& entry : front.progress)
        entry.store(0, std::memory_order_relaxed);
    // One band per thread; each band takes rows until none is left.
    parallel_rows(0, threads, 1, [&front](int, int) { front.work(); });
}
