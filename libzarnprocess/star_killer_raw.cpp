// The raw star killer: each sample is clamped into the spread of its
// same-colour neighbours, in place and in raster order, so that a sample
// sees its upper and left neighbours already clamped.
//
// Every neighbour a sample reads, and the first neighbour it starts from, is
// of its own colour: red reads red, blue reads blue, green reads green. The
// colours never see each other's changes, so the samples are split into two
// planes, one with the red and blue samples of every row and one with the
// greens, each plane is worked on in its own raster order (the two side by
// side on two threads), and the planes are merged back. Each sample sees
// exactly what the one-pass raster order shows it.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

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

// Samples of a plane row taken at once: the spreads of their neighbours are
// folded in vectorised loops before the row's left neighbours (already
// clamped) are added one sample at a time.
constexpr int STAR_CHUNK = 256;

// Spreads of a run of samples or columns, one array per tracker.
struct spread_run {
    int min1[STAR_CHUNK + 4], min2[STAR_CHUNK + 4], max1[STAR_CHUNK + 4], max2[STAR_CHUNK + 4];

    spread at(int i) const {
        spread s(0);
        s.min1 = min1[i], s.min2 = min2[i], s.max1 = max1[i], s.max2 = max2[i];
        return s;
    }
    void store(int i, const spread& s) {
        min1[i] = s.min1, min2[i] = s.min2, max1[i] = s.max1, max2[i] = s.max2;
    }
};

// The picture's samples in two planes laid out one after the other in
// width x height ints. Row r of the red and blue plane holds the samples of
// picture row r at columns c = 2j + (r & 1), row r of the green plane those
// at c = 2j + 1 - (r & 1); a pair of rows takes width ints in each plane.
struct colour_planes {
    int32_t* base;
    int w, h;
    size_t green_base;

    colour_planes(int32_t* plane, int width, int height)
        : base(plane), w(width), h(height),
          green_base(static_cast<size_t>(height / 2) * width + (height & 1) * ((width + 1) / 2)) {}

    int32_t* red_blue(int r) const {
        return base + static_cast<size_t>(r / 2) * w + (r & 1) * ((w + 1) / 2);
    }
    int32_t* green(int r) const {
        return base + green_base + static_cast<size_t>(r / 2) * w + (r & 1) * (w / 2);
    }
};

// A picture row's even and odd columns into their two plane rows.
struct split_row {
    ZARN_VECTOR_LOOP static void run(const int32_t* __restrict row, int w, int32_t* __restrict even,
                                     int32_t* __restrict odd) {
        for (int j = 0; j < w / 2; j++) {
            even[j] = row[2 * j];
            odd[j] = row[2 * j + 1];
        }
        if (w & 1)
            even[w / 2] = row[w - 1];
    }
};

struct merge_row {
    ZARN_VECTOR_LOOP static void run(const int32_t* __restrict even, const int32_t* __restrict odd,
                                     int w, int32_t* __restrict row) {
        for (int j = 0; j < w / 2; j++) {
            row[2 * j] = even[j];
            row[2 * j + 1] = odd[j];
        }
        if (w & 1)
            row[w - 1] = even[w / 2];
    }
};

// The spreads of the samples of four rows (a, b, c, d) in each of count
// columns from first on.
ZARN_VECTOR_LOOP void fold_columns(const int32_t* a, const int32_t* b, const int32_t* c,
                                   const int32_t* d, int first, int count, spread_run& columns) {
    for (int k = 0; k < count; k++) {
        const int j = first + k;
        spread s(a[j], b[j]);
        s.merge(spread(c[j], d[j]));
        columns.store(k, s);
    }
}

// For the red or blue samples j0..j0 + n - 1 of a plane row, the spread of
// their neighbours in the same-colour rows 2 and 4 above and below (the
// picture's rows 4 and 2 away), of the two to their right and of the first
// neighbour again.
struct fold_red_blue {
    ZARN_VECTOR_LOOP static void run(const int32_t* __restrict up2, const int32_t* __restrict up1,
                                     const int32_t* __restrict row, const int32_t* __restrict down1,
                                     const int32_t* __restrict down2, int j0, int n,
                                     spread_run* __restrict columns, spread_run* __restrict out) {
        fold_columns(up2, down2, up1, down1, j0 - 2, n + 4, *columns);
        for (int i = 0; i < n; i++) {
            const int j = j0 + i;
            spread s(up2[j - 2]);
#pragma GCC unroll 5
            for (int d = 0; d < 5; d++)
                s.merge(columns->at(i + d));
            s.add(row[j + 1]);
            s.add(row[j + 2]);
            out->store(i, s);
        }
    }
};

// For the green samples j0..j0 + n - 1 of a plane row: the greens of the
// picture rows 1 and 3 above and below (columns j + shift .. j + shift + 3
// of their plane rows), of the rows 2 above and below (j - 1 .. j + 1), the
// one to the right, and the first neighbour (row 4 above, j - 2) again.
struct fold_green {
    ZARN_VECTOR_LOOP static void run(const int32_t* __restrict up4, const int32_t* __restrict up3,
                                     const int32_t* __restrict up2, const int32_t* __restrict up1,
                                     const int32_t* __restrict row, const int32_t* __restrict down1,
                                     const int32_t* __restrict down2,
                                     const int32_t* __restrict down3, int shift, int j0, int n,
                                     spread_run* __restrict near, spread_run* __restrict two,
                                     spread_run* __restrict out) {
        fold_columns(up3, down3, up1, down1, j0 + shift, n + 3, *near);
        for (int k = 0; k < n + 2; k++) {
            const int j = j0 - 1 + k;
            two->store(k, spread(up2[j], down2[j]));
        }
        for (int i = 0; i < n; i++) {
            const int j = j0 + i;
            spread s(up4[j - 2]);
#pragma GCC unroll 4
            for (int d = 0; d < 4; d++)
                s.merge(near->at(i + d));
#pragma GCC unroll 3
            for (int d = 0; d < 3; d++)
                s.merge(two->at(i + d));
            s.add(row[j + 1]);
            out->store(i, s);
        }
    }
};

// The sample clamped into its spread with its left neighbours (1 or 2)
// added: the spread is everything else.
template <int LEFT>
ZARN_VECTOR_LOOP int clamp_sample(spread s, const int32_t* left_of_sample, int value,
                                  bool outdoor) {
    s.add(left_of_sample[-1]);
    if (LEFT == 2)
        s.add(left_of_sample[-2]);
    int low = s.min2, high = s.max2;
    if (outdoor) {
        const int half = (s.max2 - s.min2) / 2;
        low -= half, high += half;
    }
    return clamp_int(value, low, high);
}

// Every sample of the run clamped as if its left neighbours kept their
// values, all at once: a guess that is right for every sample whose left
// neighbours the clamp leaves alone, which is most of them.
template <int LEFT> struct guess_run {
    ZARN_VECTOR_LOOP static void run(const int32_t* __restrict row, int j0, int n,
                                     const spread_run* __restrict spreads, bool outdoor,
                                     int32_t* __restrict guess) {
        for (int i = 0; i < n; i++)
            guess[i] = clamp_sample<LEFT>(spreads->at(i), row + j0 + i, row[j0 + i], outdoor);
    }
};

// Clamps the run in raster order: a sample takes its guess unless one of
// its left neighbours has just changed, and is then clamped again with the
// neighbours' new values. The samples left of the run are final already,
// which the guesses saw.
template <int LEFT>
void clamp_run(int32_t* row, int j0, int n, const spread_run& spreads, bool outdoor) {
    int32_t guess[STAR_CHUNK];
    run_vector_form<guess_run<LEFT>>(row, j0, n, &spreads, outdoor, guess);
    bool changed1 = false, changed2 = false; // the neighbours 1 and 2 to the left
    for (int i = 0; i < n; i++) {
        const int j = j0 + i;
        int value = guess[i];
        if (changed1 || (LEFT == 2 && changed2))
            value = clamp_sample<LEFT>(spreads.at(i), row + j, row[j], outdoor);
        changed2 = changed1;
        changed1 = value != row[j];
        row[j] = value;
    }
}

struct star_pass {
    colour_planes planes;
    bool outdoor;

    // The plane columns of row r's samples in the picture's columns 6 ..
    // w - 7, for the plane whose samples of that row start at column phase.
    void columns(int phase, int* first, int* count) const {
        *first = 3;
        *count = planes.w - 7 - phase < 6 ? 0 : (planes.w - 7 - phase) / 2 - 2;
    }

    void red_blue_row(int r) const {
        spread_run columns_of_chunk, spreads;
        int first = 0, count = 0;
        columns(r & 1, &first, &count);
        int32_t* row = planes.red_blue(r);
        for (int j0 = first; j0 < first + count; j0 += STAR_CHUNK) {
            const int n = std::min(STAR_CHUNK, first + count - j0);
            run_vector_form<fold_red_blue>(planes.red_blue(r - 4), planes.red_blue(r - 2), row,
                                           planes.red_blue(r + 2), planes.red_blue(r + 4), j0, n,
                                           &columns_of_chunk, &spreads);
            clamp_run<2>(row, j0, n, spreads, outdoor);
        }
    }

    void green_row(int r) const {
        spread_run near, two, spreads;
        const int phase = 1 - (r & 1);
        int first = 0, count = 0;
        columns(phase, &first, &count);
        int32_t* row = planes.green(r);
        // The rows of the other parity hold their greens one column over.
        const int shift = phase - 2;
        for (int j0 = first; j0 < first + count; j0 += STAR_CHUNK) {
            const int n = std::min(STAR_CHUNK, first + count - j0);
            run_vector_form<fold_green>(planes.green(r - 4), planes.green(r - 3),
                                        planes.green(r - 2), planes.green(r - 1), row,
                                        planes.green(r + 1), planes.green(r + 2),
                                        planes.green(r + 3), shift, j0, n, &near, &two, &spreads);
            clamp_run<1>(row, j0, n, spreads, outdoor);
        }
    }

    // The picture row's samples into its two plane rows, and back.
    void split(int32_t* picture, int r) const {
        int32_t *even, *odd;
        plane_rows(r, &even, &odd);
        run_vector_form<split_row>(picture + static_cast<size_t>(r) * planes.w, planes.w, even,
                                   odd);
    }
    void merge(int32_t* picture, int r) const {
        int32_t *even, *odd;
        plane_rows(r, &even, &odd);
        run_vector_form<merge_row>(even, odd, planes.w,
                                   picture + static_cast<size_t>(r) * planes.w);
    }

  private:
    void plane_rows(int r, int32_t** even, int32_t** odd) const {
        *even = (r & 1) ? planes.green(r) : planes.red_blue(r);
        *odd = (r & 1) ? planes.red_blue(r) : planes.green(r);
    }
};

// Samples within 6 of an edge keep their values, and neighbours reach 4:
// a picture this small keeps all of them.
bool too_small_for_star_killer(int w, int h) {
    return w < 13 || h < 13;
}

} // namespace

void log_star_killer_raw(image_buffer* image) {
    append_log(image, raw_metadata()->gaincode == 0 ? "NOISE - STAR RAW SAME COLOR OUTDOOR\n"
                                                    : "NOISE - STAR RAW SAME COLOR INDOOR\n");
}

int star_killer_raw(int flag, image_buffer* image, int32_t* scratch_plane) {
    if (!flag)
        return 1;
    log_star_killer_raw(image);
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    if (too_small_for_star_killer(w, h))
        return 1;
    int32_t* p = samples(image);
    const star_pass pass{colour_planes(scratch_plane, w, h), raw_metadata()->gaincode == 0};
    parallel_rows(2, h - 2, 64, [&](int begin, int end) {
        for (int r = begin; r < end; r++)
            pass.split(p, r);
    });
    // Each plane in its own raster order, the two side by side.
    parallel_rows(0, 2, 1, [&](int begin, int end) {
        for (int part = begin; part < end; part++) {
            for (int r = 6; r <= h - 7; r++) {
                if (part == 0)
                    pass.green_row(r);
                else
                    pass.red_blue_row(r);
            }
        }
    });
    parallel_rows(6, h - 6, 64, [&](int begin, int end) {
        for (int r = begin; r < end; r++)
            pass.merge(p, r);
    });
    return 1;
}

bool star_killer_raw_follows(const image_buffer* image) {
    return !too_small_for_star_killer(static_cast<int>(image->width),
                                      static_cast<int>(image->height));
}

void star_killer_raw_rows(image_buffer* image, int32_t* scratch_plane, bool outdoor, int rows,
                          star_killer_rows* done) {
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    int32_t* p = samples(image);
    const star_pass pass{colour_planes(scratch_plane, w, h), outdoor};
    // Rows 2 .. h - 3 are split, and a row is clamped once the rows 4
    // below it are split: in raster order, each plane sees what the whole
    // pass shows it. A clamped row is final.
    for (; done->split < std::min(rows, h - 2); done->split++)
        pass.split(p, done->split);
    for (; done->clamped <= h - 7 && done->clamped + 4 < done->split; done->clamped++) {
        pass.green_row(done->clamped);
        pass.red_blue_row(done->clamped);
        pass.merge(p, done->clamped);
    }
}
