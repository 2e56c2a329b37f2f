// The first raw stages on a thread of their own, following the rows of a
// picture as its decoder finishes them: the mean is counted from each row
// as it arrives, the star killer clamps a row once the rows its neighbours
// reach have arrived, and each later stage that reads only a few rows
// around its own works a row once the stage before it has finished the
// rows it reads. Those stages write their rows over the picture's in
// place and keep the rows they still read, as they were, in small rings.
#include "libzarnprocess/stages.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// How long the following thread looks for more rows before it sleeps: about
// twice the time a full-size picture's decoder takes between two reports,
// so that while it decodes the follower stays awake, yielding its core to
// any other thread, and the decoder never has to wake it.
constexpr std::chrono::microseconds AWAKE_FOR{1000};

// Copies of a picture's rows, row r in slot r % slots.
class row_ring {
  public:
    row_ring(int slots, int width) : slots_(slots), width_(width), rows_(size_t(slots) * width) {}
    int32_t* row(int r) { return rows_.data() + size_t(r % slots_) * width_; }
    void keep(const int32_t* picture, int r) {
        std::memcpy(row(r), picture + size_t(r) * width_, sizeof(int32_t) * size_t(width_));
    }

  private:
    int slots_, width_;
    std::vector<int32_t> rows_;
};

// The directional filter: a row is filtered once the rows it reads are
// final, from their copies.
class directional_rows {
  public:
    directional_rows(int width, int height, int shift)
        : w_(width), h_(height), shift_(shift), before_(SLOTS, width) {}

    // Rows 0 .. ready - 1 of the picture are final before the stage; returns
    // how many are final after it.
    int work_to(int32_t* picture, int ready) {
        for (;;) {
            if (filtered_ < h_ && kept_ > std::min(filtered_ + DIRECTIONAL_REACH, h_ - 1)) {
                const int32_t* rows[DIRECTIONAL_ROWS];
                for (int k = 0; k < DIRECTIONAL_ROWS; k++) {
                    const int r = filtered_ + k - DIRECTIONAL_REACH;
                    rows[k] = before_.row(r >= 0 && r < h_ ? r : filtered_);
                }
                directional_row(rows, w_, h_, filtered_, shift_, picture + size_t(filtered_) * w_);
                filtered_++;
            } else if (kept_ < ready && kept_ < filtered_ + SLOTS - DIRECTIONAL_REACH) {
                // The slot's row lies above every row the next filtered row reads.
                before_.keep(picture, kept_++);
            } else {
                return filtered_;
            }
        }
    }

  private:
    static constexpr int SLOTS = 16;
    int w_, h_, shift_;
    row_ring before_;
    int kept_ = 0, filtered_ = 0;
};

// The crosstalk correction: a row's inner samples once the row below it is
// final; the edges, which need the maximum of the whole picture, once every
// row is there.
class crosstalk_rows {
  public:
    crosstalk_rows(int width, int height, int mode)
        : w_(width), h_(height), mode_(mode), before_(3, width), top_(size_t(width)),
          left_(size_t(height)), right_(size_t(height)) {}

    void work_to(int32_t* picture, int ready) {
        for (; kept_ < ready; kept_++) {
            const int32_t* row = picture + size_t(kept_) * w_;
            max_ = std::max(max_, *std::max_element(row, row + w_));
            before_.keep(picture, kept_);
            if (kept_ == 0)
                std::copy(row, row + w_, top_.begin());
            left_[size_t(kept_)] = row[0];
            right_[size_t(kept_)] = row[w_ - 1];
            const int r = kept_ - 1;
            if (r >= 1)
                crosstalk_inner_row(before_.row(r - 1), before_.row(r), before_.row(kept_), w_,
                                    mode_, picture + size_t(r) * w_);
        }
    }

    // Every row worked: the edges.
    void finish(int32_t* picture) {
        const crosstalk_edges edges{top_.data(), before_.row(h_ - 1), left_.data(), right_.data(),
                                    1};
        crosstalk_borders(edges, w_, h_, max_, picture);
    }

  private:
    int w_, h_, mode_;
    row_ring before_;
    std::vector<int32_t> top_, left_, right_;
    int32_t max_ = INT32_MIN;
    int kept_ = 0;
};

} // namespace

struct early_raw_stages {
    early_raw_stages(image_buffer* picture, int32_t* plane, const processing_params* params,
                     const raw_metadata_cache& values)
        : image(picture), width(static_cast<int>(picture->width)),
          height(static_cast<int>(picture->height)), scratch_plane(plane),
          outdoor(values.gaincode == 0) {
        // A stage follows where no stage before it is left to the run and
        // its values are known before the rows: the picnic filter (off by
        // default) is left to the run, and so is the dark current of a
        // picture with dark samples, whose level comes from every row's.
        work.directional = params->directional != 0;
        bool chain = params->picnic == 0;
        work.decompress = chain && params->decompress != 0;
        chain = chain && !(params->darkcurrent != 0 && image->dark_count > 0 && image->dark);
        work.dark_current = chain && params->darkcurrent != 0;
        work.crosstalk = chain && crosstalk_runs(params->crosstalk, &values);
        if (work.directional)
            directional.reset(
                new directional_rows(width, height, directional_level_shift(&values)));
        if (work.decompress)
            table = decompress_table_of(&values);
        if (work.dark_current)
            lift = dark_current_lift(image, &values);
        if (work.crosstalk)
            crosstalk.reset(new crosstalk_rows(width, height, params->crosstalk));
    }

    image_buffer* image;
    int width, height;
    int32_t* scratch_plane;
    bool outdoor;
    early_raw_work work;
    // Only the following thread, and after it finish, touch these.
    image_mean_count mean;
    star_killer_rows star;
    std::unique_ptr<directional_rows> directional;
    const int32_t* table = nullptr;
    dark_lift lift;
    std::unique_ptr<crosstalk_rows> crosstalk;
    int counted = 0;
    int decompressed = 0, lifted = 0;
    bool completed = false; // every row worked off; the picture is the run's again

    // Waking a sleeping thread is a system call, which would cost the
    // decoder more than the rows it hands over: only a sleeping follower is
    // woken, under the lock, and it says so under the lock.
    std::atomic<uint32_t> final_rows{0};
    std::atomic<bool> finishing{false};
    std::atomic<bool> sleeping{false};
    std::mutex lock;
    std::condition_variable more;
    std::thread follower;

    bool more_to_do() const { return final_rows.load() > uint32_t(counted) || finishing.load(); }

    void wake() {
        if (sleeping.load()) {
            std::lock_guard<std::mutex> held(lock);
            more.notify_one();
        }
    }

    void work_to(int rows) {
        for (; counted < rows; counted++)
            mean.add_row(image, counted);
        star_killer_raw_rows(image, scratch_plane, outdoor, rows, &star);
        // The rows above the first the star killer has yet to clamp are
        // final, and once it has clamped its last the rest are as decoded.
        int ready = star.clamped > height - 7 ? rows : std::min(star.clamped, rows);
        int32_t* p = samples(image);
        if (work.directional)
            ready = directional->work_to(p, ready);
        if (work.decompress) {
            decompress_samples(p, size_t(decompressed) * width, size_t(ready) * width, table);
            decompressed = ready;
        }
        if (work.dark_current) {
            lift_samples(p, size_t(lifted) * width, size_t(ready) * width, lift);
            lifted = ready;
        }
        if (work.crosstalk)
            crosstalk->work_to(p, ready);
    }

    // Wakes the following thread to end at once, and waits for it.
    void stop_following() {
        if (!follower.joinable())
            return;
        finishing.store(true);
        wake();
        follower.join();
    }

    void follow() {
        for (;;) {
            const auto until = std::chrono::steady_clock::now() + AWAKE_FOR;
            while (!more_to_do() && std::chrono::steady_clock::now() < until)
                std::this_thread::yield();
            if (!more_to_do()) {
                std::unique_lock<std::mutex> held(lock);
                sleeping.store(true);
                more.wait(held, [this] { return more_to_do(); });
                sleeping.store(false);
            }
            if (finishing.load())
                return;
            const uint32_t rows = final_rows.load();
            work_to(static_cast<int>(rows));
            if (rows >= uint32_t(height))
                return;
        }
    }
};

early_raw_stages* early_raw_stages_start(image_buffer* image, const processing_params* params,
                                         int32_t* scratch_plane) {
    if (processing_threads() < 2 || image == nullptr || params == nullptr ||
        scratch_plane == nullptr || image->pixels == nullptr || image->type != IMAGE_BAYER12)
        return nullptr;
    raw_metadata_cache values{};
    if (!read_raw_metadata(image, &values).complete)
        return nullptr;
    // These stages change the samples the star killer reads, from values
    // of the whole picture.
    const bool fpn_first = params->removefpn != 0 && image->fpn_count >= 1 && image->fpn != nullptr;
    if (params->noise_starkiller == 0 || fpn_first || params->rowcolumn != 0 ||
        !star_killer_raw_follows(image))
        return nullptr;
    early_raw_stages* stages = nullptr;
    try {
        stages = new early_raw_stages(image, scratch_plane, params, values);
        stages->follower = std::thread([stages] { stages->follow(); });
    } catch (const std::bad_alloc&) {
        delete stages;
        return nullptr;
    } catch (const std::system_error&) {
        delete stages;
        return nullptr;
    }
    return stages;
}

void early_raw_stages_rows_final(early_raw_stages* stages, uint32_t rows) {
    // Only the decoder's thread moves final_rows on.
    const uint32_t known = stages->final_rows.load();
    stages->final_rows.store(std::max(known, std::min(rows, uint32_t(stages->height))));
    stages->wake();
}

void early_raw_stages_finish(early_raw_stages* stages) {
    stages->stop_following();
    if (!stages->completed) {
        stages->work_to(stages->height);
        if (stages->work.crosstalk)
            stages->crosstalk->finish(samples(stages->image));
        stages->completed = true;
    }
}

const image_mean_count& early_raw_stages_mean(const early_raw_stages* stages) {
    return stages->mean;
}

early_raw_work early_raw_stages_work(const early_raw_stages* stages) {
    return stages->work;
}

void early_raw_stages_free(early_raw_stages* stages) {
    if (stages == nullptr)
        return;
    stages->stop_following();
    delete stages;
}
