// Dark level removal.
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

namespace {

ZARN_VECTOR_CLONES
void lift(int32_t* p, size_t begin, size_t end, int cut, double scale) {
    for (size_t i = begin; i < end; ++i) {
        p[i] = truncate_to_int((p[i] - cut) * scale);
    }
}

} // namespace

int remove_dark_current(int flag, image_buffer* image) {
    if (flag == 0) {
        return 1;
    }
    const raw_metadata_cache* cache = raw_metadata();
    int level = cache->imgr_type == 99 ? 160 : 0;
    int height = static_cast<int>(image->height);
    if (image->dark_count > 0 && image->dark != nullptr) {
        // The last dark column of every row; summed wide so that damaged
        // samples cannot overflow.
        int64_t sum = level;
        for (int r = 0; r < height; ++r) {
            sum += image->dark[static_cast<int64_t>(r) * image->dark_count + image->dark_count - 1];
        }
        level = static_cast<int>(sum / height);
    }
    if (cache->tint == 85) {
        level = level / 2;
    }
    int cut = static_cast<int>(3 * int64_t{level} / 4);
    if (cut > 0 && cut < 1024) {
        double scale = 4095.0 / (4095 - cut);
        int32_t* p = samples(image);
        parallel_pixels(image, [&](size_t begin, size_t end) { lift(p, begin, end, cut, scale); });
    }
    clamp_samples(image, 0, 10000000);
    append_log(image, "REMAP - DARK CURRENT %d  FINAL %d\n", level >> 4, cut >> 4);
    return 1;
}
