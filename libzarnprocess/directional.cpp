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
    void chain(int m1, int m2, int m3, int v, int threshold) {
        const int a1 = std::abs(m1 - v) < threshold;
        const int a2 = a1 & (std::abs(m2 - v) < threshold);
        const int a3 = a2 & (std::abs(m3 - v) < threshold);
        sum += a1 * m1 + a2 * m2 + a3 * m3;
        weight += a1 + a2 + a3;
    }
    int value() const { return sum / weight; }
};

// The interior columns first..last of row r, whose rows r - 6 .. r + 6 are
// rows[0] .. rows[12] as they were before the stage, with every step written
// as selects over the whole row so that the loop vectorises: green samples
// take their diagonal candidates one step away, red and blue two. A weight
// is 4 to 20 and the sum stays far below 2^24 for 12-bit samples, so the
// float quotient truncates to exactly the integer one.
struct inner_row_filter {
    ZARN_VECTOR_LOOP static void run(const int* const* rows, int r, int first, int last, int s,
                                     int t0, int* __restrict out) {
        const int* __restrict up6 = rows[0];
        const int* __restrict up4 = rows[2];
        const int* __restrict up2 = rows[4];
        const int* __restrict up1 = rows[5];
        const int* __restrict o = rows[6];
        const int* __restrict down1 = rows[7];
        const int* __restrict down2 = rows[8];
        const int* __restrict down4 = rows[10];
        const int* __restrict down6 = rows[12];
        const int t1 = 1 << s, t2 = 2 << s, t3 = 3 << s, t8 = 8 << s;
        const int l144 = 144 << s, l216 = 216 << s, l288 = 288 << s, l432 = 432 << s;
        for (int c = first; c <= last; c++) {
            const int v = o[c];
            const int s9 = up1[c - 1] + up1[c] + up1[c + 1] + o[c - 1] + v + o[c + 1] +
                           down1[c - 1] + down1[c] + down1[c + 1];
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
};

// The sample v with its chains along one line: the samples 2, 4 and 6
// steps back (up2 .. up6) and ahead (down2 .. down6).
int filter_along(int v, int up2, int up4, int up6, int down2, int down4, int down6, int t0) {
    running_mean mean(v);
    mean.chain(down2, down4, down6, v, t0);
    mean.chain(up2, up4, up6, v, t0);
    return mean.value();
}

// Rows r - 6 .. r + 6 of a plane of w x h samples; those beyond an edge,
// which the row's filter never reads, are given as row r.
void directional_rows_of(const int32_t* plane, int w, int h, int r, const int32_t** rows) {
    for (int k = 0; k < DIRECTIONAL_ROWS; k++) {
        const int row = r + k - DIRECTIONAL_REACH;
        rows[k] = plane + static_cast<size_t>(row >= 0 && row < h ? row : r) * w;
    }
}

} // namespace

int directional_level_shift(const raw_metadata_cache* cache) {
    return cache->env_lighting != 0 ? 4 + clamp_int(cache->gaincode, -4, MAX_LEVEL_SHIFT - 4) : 4;
}

void directional_row(const int32_t* const* rows, int w, int h, int r, int shift, int32_t* out) {
    const int t0 = 6 << shift;
    const int* o = rows[6];
    // Rows and columns within 6 of an edge have no full chains across it;
    // the 6 x 6 corners have none in either direction and stay as they are.
    if (r < 6 || r > h - 7) {
        for (int c = 6; c <= w - 7; c++)
            out[c] =
                filter_along(o[c], o[c - 2], o[c - 4], o[c - 6], o[c + 2], o[c + 4], o[c + 6], t0);
        return;
    }
    const auto along_column = [&](int c) {
        return filter_along(o[c], rows[4][c], rows[2][c], rows[0][c], rows[8][c], rows[10][c],
                            rows[12][c], t0);
    };
    const int left_end = std::min(6, w), right_start = std::max(left_end, w - 6);
    for (int c = 0; c < left_end; c++)
        out[c] = along_column(c);
    run_vector_form<inner_row_filter>(rows, r, 6, w - 7, shift, t0, out);
    for (int c = right_start; c < w; c++)
        out[c] = along_column(c);
}

void log_directional_filter(image_buffer* image) {
    append_log(image, "NOISE - DIR-BILAT ADAPTIVE\n");
}

int directional_filter(int flag, image_buffer* image, int32_t* scratch_plane) {
    if (!flag)
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    const int shift = directional_level_shift(raw_metadata());
    int32_t* out = samples(image);
    const int32_t* before = scratch_plane;
    std::memcpy(scratch_plane, image->pixels, sizeof(uint32_t) * static_cast<size_t>(w) * h);
    parallel_rows(0, h, 16, [&](int first, int end) {
        for (int r = first; r < end; r++) {
            const int32_t* rows[DIRECTIONAL_ROWS];
            directional_rows_of(before, w, h, r, rows);
            directional_row(rows, w, h, r, shift, out + static_cast<size_t>(r) * w);
        }
    });
    log_directional_filter(image);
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
