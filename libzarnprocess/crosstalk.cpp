// Correction of the signal that leaks into neighbouring photosites.
#include "libzarnprocess/stages.h"

#include <algorithm>
#include <cstring>

namespace {

int32_t border_sample(int32_t g, int32_t a, int32_t b, int32_t max) {
    return std::clamp(g + (g >> 2) - (((a + b) << 1) >> 4), 0, max);
}

void interior_row(const int32_t* __restrict p, int w, int mode, int32_t* __restrict out) {
    for (int c = 1; c < w - 1; ++c) {
        int32_t g = p[c];
        int32_t n4 = p[c - w] + p[c + w] + p[c - 1] + p[c + 1];
        int32_t value = g;
        if (mode == 2) {
            value = g + (g >> 1) - (n4 >> 3);
        } else if (mode == 1) {
            value = g + (g >> 2) - (n4 >> 4);
        }
        out[c] = std::clamp(value, 0, 10000000);
    }
}

} // namespace

int correct_crosstalk(int mode, image_buffer* image, int32_t* scratch_plane) {
    const raw_metadata_cache* cache = raw_metadata();
    if (mode == 0 || cache->gaincode > 0 || cache->imgr_type == 5 || cache->imgr_type == 99) {
        return 1;
    }
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    const int32_t* p = samples(image);
    int32_t max = image_maximum(image);
    int32_t* out = scratch_plane;
    std::memcpy(out, p, sizeof(int32_t) * static_cast<size_t>(pixel_count(image)));

    // Each row reads the picture as it was and writes its own row of out.
    parallel_rows(1, h - 1, 32, [=](int first, int end) {
        for (int r = first; r < end; ++r) {
            interior_row(p + r * w, w, mode, out + r * w);
        }
    });
    for (int c = 1; c < w - 1; ++c) {
        int top = c;
        int bottom = (h - 1) * w + c;
        out[top] = border_sample(p[top], p[top - 1], p[top + 1], max);
        out[bottom] = border_sample(p[bottom], p[bottom - 1], p[bottom + 1], max);
    }
    for (int r = 1; r < h - 1; ++r) {
        int left = r * w;
        int right = r * w + w - 1;
        out[left] = border_sample(p[left], p[left - w], p[left + w], max);
        out[right] = border_sample(p[right], p[right - w], p[right + w], max);
    }
    std::memcpy(samples(image), out, sizeof(int32_t) * static_cast<size_t>(pixel_count(image)));

    const char* strength = mode == 2 ? "12.5" : mode == 1 ? "6.25" : "0.00";
    append_log(image, "REMAP - CROSSTALK %s\n", strength);
    return 1;
}
