// The first raw stages on a thread of their own, following the rows of a
// picture as its decoder finishes them: the mean is counted from each row
// as it arrives, and the star killer clamps a row once the rows its
// neighbours reach have arrived.
#include "libzarnprocess/stages.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

struct early_raw_stages {
    early_raw_stages(image_buffer* picture, int32_t* plane, bool outdoor_exposure)
        : image(picture), height(static_cast<int>(picture->height)), scratch_plane(plane),
          outdoor(outdoor_exposure) {}

    image_buffer* image;
    int height;
    int32_t* scratch_plane;
    bool outdoor;
    // Only the following thread, and after it finish, touch these.
    image_mean_count mean;
    star_killer_rows star;
    int counted = 0;
    bool completed = false; // every row worked off; the picture is the run's again

    std::mutex lock;
    std::condition_variable more;
    uint32_t final_rows = 0; // under lock
    bool finishing = false;  // under lock
    std::thread follower;

    void work_to(int rows) {
        for (; counted < rows; counted++)
            mean.add_row(image, counted);
        star_killer_raw_rows(image, scratch_plane, outdoor, rows, &star);
    }

    // Wakes the following thread to end at once, and waits for it.
    void stop_following() {
        if (!follower.joinable())
            return;
        {
            std::lock_guard<std::mutex> held(lock);
            finishing = true;
        }
        more.notify_one();
        follower.join();
    }

    void follow() {
        for (;;) {
            uint32_t rows = 0;
            {
                std::unique_lock<std::mutex> held(lock);
                more.wait(held, [this] { return final_rows > uint32_t(counted) || finishing; });
                if (finishing)
                    return;
                rows = final_rows;
            }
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
    auto* stages = new (std::nothrow) early_raw_stages(image, scratch_plane, values.gaincode == 0);
    if (stages == nullptr)
        return nullptr;
    try {
        stages->follower = std::thread([stages] { stages->follow(); });
    } catch (const std::system_error&) {
        delete stages;
        return nullptr;
    }
    return stages;
}

void early_raw_stages_rows_final(early_raw_stages* stages, uint32_t rows) {
    {
        std::lock_guard<std::mutex> held(stages->lock);
        stages->final_rows = std::max(stages->final_rows, std::min(rows, uint32_t(stages->height)));
    }
    stages->more.notify_one();
}

void early_raw_stages_finish(early_raw_stages* stages) {
    stages->stop_following();
    if (!stages->completed) {
        stages->work_to(stages->height);
        stages->completed = true;
    }
}

const image_mean_count& early_raw_stages_mean(const early_raw_stages* stages) {
    return stages->mean;
}

void early_raw_stages_free(early_raw_stages* stages) {
    if (stages == nullptr)
        return;
    stages->stop_following();
    delete stages;
}
