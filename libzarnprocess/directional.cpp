// Directional adaptive averaging of the raw samples, and the averaging of
// green with its diagonal greens.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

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
    int value() const { return sum / weight; }
};

// The interior columns first..last of row r, with every step written as
// selects over the whole row so that the loop vectorises: green samples
// take their diagonal candidates one step away, red and blue two. A weight
// is 4 to 20 and the sum stays far below 2^24 for 12-bit samples, so the
// float quotient truncates to exactly the integer one.
ZARN_VECTOR_CLONES
void filter_inner_row(const int* o, ptrdiff_t w, int r, int first, int last, int s, int t0,
                      int* out) {
    const int* up6 = o - 6 * w;
    const int* up4 = o - 4 * w;
    const int* up2 = o - 2 * w;
    const int* up1 = o - w;
    const int* down1 = o + w;
    const int* down2 = o + 2 * w;
    const int* down4 = o + 4 * w;
    const int* down6 = o + 6 * w;
    const int t1 = 1 << s, t2 = 2 << s, t3 = 3 << s, t8 = 8 << s;
    const int l144 = 144 << s, l216 = 216 << s, l288 = 288 << s, l432 = 432 << s;
    for (int c = first; c <= last; c++) {
        const int v = o[c];
        const int s9 = up1[c - 1] + up1[c] + up1[c + 1] + o[c - 1] + v + o[c + 1] + down1[c - 1] +
                       down1[c] + down1[c + 1];
        int t = s9 < l432 ? t2 : t1;
        t = s9 < l288 ? t3 : t;
        t = s9 < l216 ? t0 : t;
        t = s9 < l144 ? t8 : t;
        int sum = 4 * v, weight = 4;
        auto chain = [&](int m1, int m2, int m3) {
            const int a1 = std::abs(m1 - v) < t;
            const int a2 = a1 & (std::abs(m2 - v) < t);
            const int a3 = a2 & (std::abs(m3 - v) < t);
            sum += a1 * m1 + a2 * m2 + a3 * m3;
            weight += a1 + a2 + a3;
        };
        chain(up2[c], up4[c], up6[c]);
        chain(down2[c], down4[c], down6[c]);
        chain(o[c + 2], o[c + 4], o[c + 6]);
        chain(o[c - 2], o[c - 4], o[c - 6]);
        const bool green = ((r + c) & 1) != 0;
        const int near[4] = {up1[c - 1], up1[c + 1], down1[c - 1], down1[c + 1]};
        const int far[4] = {up2[c - 2], up2[c + 2], down2[c - 2], down2[c + 2]};
        for (int i = 0; i < 4; i++) {
            const int m = green ? near[i] : far[i];
            const int accepted = std::abs(m - v) < t;
            sum += accepted * m;
            weight += accepted;
        }
        out[c] = static_cast<int>(static_cast<float>(sum) / static_cast<float>(weight));
    }
}

int filter_along(const int* o, ptrdiff_t step, int t0) {
    running_mean mean(*o);
    mean.chain(o, step, *o, t0);
    mean.chain(o, -step, *o, t0);
    return mean.value();
}

} // namespace

int directional_filter(int flag, image_buffer* image, int32_t* scratch_plane) {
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
    parallel_rows(0, h, 16, [&](int first, int end) {
        for (int r = first; r < end; r++) {
            const size_t row = static_cast<size_t>(r) * w;
            if (r < 6 || r > h - 7) {
                for (int c = 6; c <= w - 7; c++)
                    out[row + c] = filter_along(before + row + c, 1, t0);
                continue;
            }
            for (int c = 0; c < left_end; c++)
                out[row + c] = filter_along(before + row + c, w, t0);
            filter_inner_row(before + row, w, r, 6, w - 7, s, t0, out + row);
            for (int c = right_start; c < w; c++)
                out[row + c] = filter_along(before + row + c, w, t0);
        }
    });
    append_log(image, "NOISE - DIR-BILAT ADAPTIVE\n");
    return 1;
}

int picnic_filter(int flag, image_buffer* image, int32_t* scratch_plane) {
    if (!flag)
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    const size_t count = static_cast<size_t>(w) * h;
    int* out = reinterpret_cast<int*>(image->pixels);
    std::memcpy(scratch_plane, image->pixels, sizeof(uint32_t) * count);
    for (int r = 1; r <= h - 2; r++) {
        for (int c = (r & 1) ? 2 : 1; c <= w - 2; c += 2) {
            const int* o = scratch_plane + static_cast<size_t>(r) * w + c;
            const int ul = o[-w - 1], ur = o[-w + 1], dl = o[w - 1], dr = o[w + 1];
            const int m = (ul + ur + dl + dr) >> 2;
            const int spread =
                std::abs(ul - m) + std::abs(ur - m) + std::abs(dl - m) + std::abs(dr - m);
            if (spread < (m >> 3))
                out[static_cast<size_t>(r) * w + c] = (*o + m) >> 1;
        }
    }
    for (size_t i = 0; i < count; i++)
        out[i] = clamp_int(out[i], 0, MAX_SAMPLE);
    append_log(image, "NOISE - PICNIC\n");
    return 1;
}
