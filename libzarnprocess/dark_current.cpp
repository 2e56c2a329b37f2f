// Dark level removal.
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>

dark_lift dark_current_lift(const image_buffer* image, const raw_metadata_cache* cache) {
    // Type 99 starts from 160. When dark columns exist, this start is added once to their sum
    // before the division.
    int level = cache->imgr_type == 99 ? 160 : 0;
    int height = static_cast<int>(image->height);
    if (image->dark_count > 0 && image->dark != nullptr) {
        // The last dark column of every row; summed wide so that damaged
        // samples cannot overflow.
        int64_t sum = level;
        for (int r = 0; r < height; ++r) {
            // For example, 100 rows whose last dark sample is 200 give (160 + 20000) / 100 = 201
            // for type 99.
            sum += image->dark[static_cast<int64_t>(r) * image->dark_count + image->dark_count - 1];
        }
        level = static_cast<int>(sum / height);
    }
    // A tint of 85 halves the level.
    if (cache->tint == 85) {
        level = level / 2;
    }
    dark_lift lift;
    lift.level = level;
    // For example, a level of 400 gives a cut of 300 and a scale of 4095 / 3795, so 4095 still
    // maps to 4095.
    lift.cut = static_cast<int>(3 * int64_t{level} / 4);
    // Outside 1..1023 nothing is subtracted, and the samples are only clamped.
    lift.lifts = lift.cut > 0 && lift.cut < 1024;
    if (lift.lifts) {
        lift.scale = 4095.0 / (4095 - lift.cut);
    }
    return lift;
}

ZARN_VECTOR_CLONES
void lift_samples(int32_t* p, size_t begin, size_t end, const dark_lift& lift) {
    if (lift.lifts) {
        const int cut = lift.cut;
        const double scale = lift.scale;
        for (size_t i = begin; i < end; ++i) {
            p[i] = std::clamp(truncate_to_int((p[i] - cut) * scale), 0, 10000000);
        }
        return;
    }
    for (size_t i = begin; i < end; ++i) {
        p[i] = std::clamp(p[i], 0, 10000000);
    }
}

void log_dark_current(image_buffer* image, const dark_lift& lift) {
    // Both values are logged divided by 16.
    append_log(image, "REMAP - DARK CURRENT %d  FINAL %d\n", lift.level >> 4, lift.cut >> 4);
}

int remove_dark_current(int flag, image_buffer* image) {
    if (flag == 0) {
        return 1;
    }
    const dark_lift lift = dark_current_lift(image, raw_metadata());
    int32_t* p = samples(image);
    parallel_pixels(image, [&](size_t begin, size_t end) { lift_samples(p, begin, end, lift); });
    log_dark_current(image, lift);
    return 1;
}
