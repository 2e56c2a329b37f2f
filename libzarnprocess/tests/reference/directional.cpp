// The directional filter one pixel at a time.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "reference_stages.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int MAX_SAMPLE = 4095;
// Keeps the thresholds within an int for any gain code a file may carry.
constexpr int MAX_LEVEL_SHIFT = 22;

// Sum and weight of a sample and its accepted same-colour neighbours, the
// sample counting four times. Acceptance is computed without branches: the
// picture's noise makes them unpredictable.
struct running_mean {
    int sum, weight;
    explicit running_mean(int v) : sum(4 * v), weight(4) {}
    // Same-colour samples 2, 4 and 6 steps away, up to the first that is
    // not close to v.
    void chain(const int* centre, ptrdiff_t step, int v, int threshold) {
        const int m1 = centre[2 * step], m2 = centre[4 * step], m3 = centre[6 * step];
        const int a1 = std::abs(m1 - v) < threshold;
        const int a2 = a1 & (std::abs(m2 - v) < threshold);
        const int a3 = a2 & (std::abs(m3 - v) < threshold);
        sum += a1 * m1 + a2 * m2 + a3 * m3;
        weight += a1 + a2 + a3;
    }
    void candidate(int m, int v, int threshold) {
        const int accepted = std::abs(m - v) < threshold;
        sum += accepted * m;
        weight += accepted;
    }
    int value() const { return sum / weight; }
};

int brightness_threshold(int s9, int s, int t0) {
    int t = 1 << s;
    t = s9 < (432 << s) ? 2 << s : t;
    t = s9 < (288 << s) ? 3 << s : t;
    t = s9 < (216 << s) ? t0 : t;
    return s9 < (144 << s) ? 8 << s : t;
}

int filter_inner(const int* o, int w, int r, int c, int s, int t0) {
    const int v = *o;
    int s9 = 0;
    for (int dr = -1; dr <= 1; dr++)
        for (int dc = -1; dc <= 1; dc++)
            s9 += o[dr * w + dc];
    const int t = brightness_threshold(s9, s, t0);
    running_mean mean(v);
    mean.chain(o, -w, v, t);
    mean.chain(o, w, v, t);
    mean.chain(o, 1, v, t);
    mean.chain(o, -1, v, t);
    const int d = ((r + c) & 1) ? 1 : 2; // diagonal same-colour distance
    mean.candidate(o[-d * w - d], v, t);
    mean.candidate(o[-d * w + d], v, t);
    mean.candidate(o[d * w - d], v, t);
    mean.candidate(o[d * w + d], v, t);
    return mean.value();
}

int filter_along(const int* o, ptrdiff_t step, int t0) {
    running_mean mean(*o);
    mean.chain(o, step, *o, t0);
    mean.chain(o, -step, *o, t0);
    return mean.value();
}

} // namespace

int reference_directional_filter(int flag, image_buffer* image, int32_t* scratch_plane) {
    if (!flag)
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    int s = 4;
    if (raw_metadata()->env_lighting != 0)
        s = 4 + clamp_int(raw_metadata()->gaincode, -4, MAX_LEVEL_SHIFT - 4);
    const int t0 = 6 << s;
    int* out = reinterpret_cast<int*>(image->pixels);
    const int* before = scratch_plane;
    std::memcpy(scratch_plane, image->pixels, sizeof(uint32_t) * static_cast<size_t>(w) * h);
    // Rows and columns within 6 of an edge have no full chains across it;
    // the 6 x 6 corners have none in either direction and stay as they are.
    const int left_end = std::min(6, w), right_start = std::max(left_end, w - 6);
    for (int r = 0; r < h; r++) {
        const size_t row = static_cast<size_t>(r) * w;
        if (r < 6 || r > h - 7) {
            for (int c = 6; c <= w - 7; c++)
                out[row + c] = filter_along(before + row + c, 1, t0);
            continue;
        }
        for (int c = 0; c < left_end; c++)
            out[row + c] = filter_along(before + row + c, w, t0);
        for (int c = 6; c <= w - 7; c++)
            out[row + c] = filter_inner(before + row + c, w, r, c, s, t0);
        for (int c = right_start; c < w; c++)
            out[row + c] = filter_along(before + row + c, w, t0);
    }
    append_log(image, "NOISE - DIR-BILAT ADAPTIVE\n");
    return 1;
}
