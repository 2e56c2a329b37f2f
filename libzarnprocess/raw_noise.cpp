// Raw noise stages on the 12-bit Bayer samples: the recount of the image
// mean, fixed-pattern column noise and the same-colour star killer.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int SATURATED_SAMPLE = 4080;
constexpr int MAX_SAMPLE = 4095;

inline int32_t sample(const image_buffer* image, size_t i) {
    return static_cast<int32_t>(image->pixels[i]);
}

ZARN_VECTOR_CLONES
int64_t sample_sum(const uint32_t* p, size_t count) {
    int64_t sum = 0;
    for (size_t i = 0; i < count; i++)
        sum += static_cast<int32_t>(p[i]);
    return sum;
}

} // namespace

int recalc_image_mean(image_buffer* image) {
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    const size_t count = static_cast<size_t>(w) * h;
    // A real sum of whole samples is exact, whatever the order, while it
    // stays below 2^53: the integer sum is the same number.
    const double sum = static_cast<double>(sample_sum(image->pixels, count));
    raw_metadata()->imageaverage =
        count ? truncate_to_int(sum / (static_cast<double>(count) * 16)) : 0;

    int saturated = 0;
    for (int r = h / 4; r <= 3 * h / 4 - 1; r++)
        for (int c = w / 4; c <= 3 * w / 4 - 1; c++)
            saturated += sample(image, static_cast<size_t>(r) * w + c) >= SATURATED_SAMPLE;
    raw_metadata()->central_saturation_count = saturated;
    append_log(image, "UTIL - RECALC IMAGE MEAN %d\n", raw_metadata()->imageaverage);
    return 1;
}

int remove_fpn(int flag, image_buffer* image) {
    if (!flag || image->fpn_count < 1 || !image->fpn || image->width == 0)
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    // The samples are 16 times the gain too large; a gain code outside the
    // camera's 0..2 must not make the shift negative.
    const int shift = 4 - clamp_int(raw_metadata()->gaincode, 4 - 31, 4);
    int32_t* fpn = image->fpn;
    int mx = 0, mn = fpn[0];
    int64_t sum = 0;
    for (int c = 0; c < w; c++) {
        fpn[c] = static_cast<int32_t>(static_cast<uint32_t>(fpn[c]) >> shift);
        mx = fpn[c] > mx ? fpn[c] : mx;
        mn = fpn[c] < mn ? fpn[c] : mn;
        sum += fpn[c];
    }
    const int avg = static_cast<int>(sum / w);
    if (mx > 0) {
        for (int r = 0; r < h; r++) {
            uint32_t* row = image->pixels + static_cast<size_t>(r) * w;
            for (int c = 0; c < w; c++) {
                const int64_t v = static_cast<int64_t>(static_cast<int32_t>(row[c])) - fpn[c] + mx;
                row[c] = static_cast<uint32_t>(v < 0 ? 0 : (v > MAX_SAMPLE ? MAX_SAMPLE : v));
            }
        }
    }
    append_log(image, "NOISE - FPN MAX %d  MIN %d  AVG %d\n", mx >> 4, mn >> 4, avg >> 4);
    return 1;
}

namespace {

// The second least and second greatest of the values folded in. Both pairs
// start at the first neighbour, as if it had been seen twice. Folding is
// branch-free and the result does not depend on the order of the values.
struct spread {
    int min1, min2, max1, max2;
    explicit spread(int first) : min1(first), min2(first), max1(first), max2(first) {}
    // Just the two values a and b.
    spread(int a, int b)
        : min1(std::min(a, b)), min2(std::max(a, b)), max1(std::max(a, b)), max2(std::min(a, b)) {}
    void add(int m) {
        min2 = std::min(min2, std::max(min1, m));
        min1 = std::min(min1, m);
        max2 = std::max(max2, std::min(max1, m));
        max1 = std::max(max1, m);
    }
    // The values of both, as if every one had been added.
    void merge(const spread& o) {
        min2 = std::min(std::max(min1, o.min1), std::min(min2, o.min2));
        min1 = std::min(min1, o.min1);
        max2 = std::max(std::min(max1, o.max1), std::max(max2, o.max2));
        max1 = std::max(max1, o.max1);
    }
};

// Columns whose neighbours outside the row, and inside it to the right, are
// folded together before the row's left neighbours (already clamped) are
// added one pixel at a time.
constexpr int STAR_CHUNK = 256;

// Spreads of a run of columns, one array per tracker.
struct spread_run {
    int min1[STAR_CHUNK + 8], min2[STAR_CHUNK + 8], max1[STAR_CHUNK + 8], max2[STAR_CHUNK + 8];

    spread at(int i) const {
        spread s(0);
        s.min1 = min1[i], s.min2 = min2[i], s.max1 = max1[i], s.max2 = max2[i];
        return s;
    }
    void store(int i, const spread& s) {
        min1[i] = s.min1, min2[i] = s.min2, max1[i] = s.max1, max2[i] = s.max2;
    }
};

// Spreads of single columns of a run and the four columns either side.
struct column_spreads {
    spread_run same; // rows r - 4, r - 2, r + 2, r + 4: red and blue neighbours
    spread_run near; // rows r - 3, r - 1, r + 1, r + 3: greens' diagonal neighbours
    int two_lo[STAR_CHUNK + 8], two_hi[STAR_CHUNK + 8]; // rows r - 2, r + 2
};

// For n columns from centre on, both the red/blue and the green spread of
// the neighbours outside the row and of the row's unclamped right-hand
// neighbours, in loops that vectorise (every column gets both patterns;
// the pixel's colour picks one afterwards). Each pattern is a few columns
// of the same rows, so the columns are folded first and then merged.
ZARN_VECTOR_CLONES
void fold_run(const int32_t* __restrict centre, ptrdiff_t w, int n, column_spreads& __restrict k,
              spread_run& __restrict rb, spread_run& __restrict g) {
    for (int j = 0; j < n + 8; j++) {
        const int32_t* o = centre + j - 4;
        const spread two(o[-2 * w], o[2 * w]);
        spread same(o[-4 * w], o[4 * w]);
        same.merge(two);
        spread near(o[-3 * w], o[3 * w]);
        near.merge(spread(o[-w], o[w]));
        k.same.store(j, same);
        k.near.store(j, near);
        k.two_lo[j] = two.min1, k.two_hi[j] = two.min2;
    }
    for (int i = 0; i < n; i++) {
        const int32_t* o = centre + i;
        const int j = i + 4; // the pixel's column in the column spreads
        // Both patterns start from the sample 4 up and 4 left, counted twice.
        const spread first(o[-4 * w - 4]);
        spread a = first;
#pragma GCC unroll 5
        for (int d = -4; d <= 4; d += 2)
            a.merge(k.same.at(j + d));
        a.add(o[2]);
        a.add(o[4]);
        spread b = first;
#pragma GCC unroll 3
        for (int d = -2; d <= 2; d += 2)
            b.merge(spread(k.two_lo[j + d], k.two_hi[j + d]));
#pragma GCC unroll 4
        for (int d = -3; d <= 3; d += 2)
            b.merge(k.near.at(j + d));
        b.add(o[2]);
        rb.store(i, a);
        g.store(i, b);
    }
}

} // namespace

int star_killer_raw(int flag, image_buffer* image) {
    if (!flag)
        return 1;
    const bool outdoor = raw_metadata()->gaincode == 0;
    append_log(image, outdoor ? "NOISE - STAR RAW SAME COLOR OUTDOOR\n"
                              : "NOISE - STAR RAW SAME COLOR INDOOR\n");
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    int32_t* p = samples(image);
    // Each sample is clamped into the spread of its same-colour neighbours
    // in raster order, so the row's left neighbours are already clamped; the
    // rows run on several threads as a wavefront that keeps that order's
    // view (neighbours reach 4 rows and columns).
    wavefront_rows(6, h - 6, w - 12, STAR_CHUNK, 4, [&](int r, int begin, int end) {
        int32_t* row = p + static_cast<size_t>(r) * w;
        column_spreads columns;
        spread_run rb, g;
        const int c0 = 6 + begin, n = end - begin;
        fold_run(row + c0, w, n, columns, rb, g);
        for (int i = 0; i < n; i++) {
            const int c = c0 + i;
            const bool red_or_blue = ((r + c) & 1) == 0;
            spread s = red_or_blue ? rb.at(i) : g.at(i);
            s.add(row[c - 2]);
            if (red_or_blue)
                s.add(row[c - 4]);
            int low = s.min2, high = s.max2;
            if (outdoor) {
                const int half = (s.max2 - s.min2) / 2;
                low -= half, high += half;
            }
            row[c] = clamp_int(row[c], low, high);
        }
    });
    return 1;
}
