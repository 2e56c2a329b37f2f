// Correction of the signal that leaks into neighbouring photosites.
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <cstring>

namespace {

// Returns 1.25 g minus an eighth of the two neighbours' sum, so a flat run is unchanged (g = a = b
// = 1000 gives 1000 + 250 - 250 = 1000). It uses these mode 1 weights whichever mode runs, and the
// result is held to 0..max.
int32_t border_sample(int32_t g, int32_t a, int32_t b, int32_t max) {
    return std::clamp(g + (g >> 2) - (((a + b) << 1) >> 4), 0, max);
}

struct inner_crosstalk {
    ZARN_VECTOR_LOOP static void run(const int32_t* __restrict up, const int32_t* __restrict row,
                                     const int32_t* __restrict down, int w, int mode,
                                     int32_t* __restrict out) {
        // Walks only the inner columns, because each pixel reads both of its row neighbours.
        for (int c = 1; c < w - 1; ++c) {
            int32_t g = row[c];
            int32_t n4 = up[c] + down[c] + row[c - 1] + row[c + 1];
            int32_t value = g;
            // Mode 2 gives 1.5 g minus an eighth of the four neighbours, and mode 1 gives 1.25 g
            // minus a sixteenth. Both leave a flat area unchanged. For example, g = 1000 with
            // neighbours of 800 gives 1000 + 250 - 200 = 1050 in mode 1. Any other mode copies g.
            if (mode == 2) {
                value = g + (g >> 1) - (n4 >> 3);
            } else if (mode == 1) {
                value = g + (g >> 2) - (n4 >> 4);
            }
            out[c] = std::clamp(value, 0, 10000000);
        }
    }
};

} // namespace

// Runs only for a nonzero mode, a gaincode of 0 or below, and sensor types other than 5 and 99.
bool crosstalk_runs(int mode, const raw_metadata_cache* cache) {
    return mode != 0 && cache->gaincode <= 0 && cache->imgr_type != 5 && cache->imgr_type != 99;
}

void crosstalk_inner_row(const int32_t* up, const int32_t* row, const int32_t* down, int w,
                         int mode, int32_t* out) {
    run_vector_form<inner_crosstalk>(up, row, down, w, mode, out);
}

// Corrects the top and bottom rows from their row neighbours, and the left and right columns from
// the samples above and below. The four corners are not written, so they keep whatever out already
// holds.
void crosstalk_borders(const crosstalk_edges& before, int w, int h, int32_t max, int32_t* out) {
    int32_t* out_bottom = out + static_cast<size_t>(h - 1) * w;
    for (int c = 1; c < w - 1; ++c) {
        out[c] = border_sample(before.top[c], before.top[c - 1], before.top[c + 1], max);
        out_bottom[c] =
            border_sample(before.bottom[c], before.bottom[c - 1], before.bottom[c + 1], max);
    }
    // Moving one step along a column steps over a whole row.
    const ptrdiff_t step = before.column_step;
    for (int r = 1; r < h - 1; ++r) {
        const int32_t* left = before.left + r * step;
        const int32_t* right = before.right + r * step;
        out[static_cast<size_t>(r) * w] = border_sample(*left, left[-step], left[step], max);
        out[static_cast<size_t>(r) * w + w - 1] =
            border_sample(*right, right[-step], right[step], max);
    }
}

void log_crosstalk(image_buffer* image, int mode) {
    // The logged strength is each neighbour's weight as a percentage: 1/8 in mode 2 and 1/16 in
    // mode 1.
    const char* strength = mode == 2 ? "12.5" : mode == 1 ? "6.25" : "0.00";
    append_log(image, "REMAP - CROSSTALK %s\n", strength);
}

int correct_crosstalk(int mode, image_buffer* image, int32_t* scratch_plane) {
    if (!crosstalk_runs(mode, raw_metadata())) {
        return 1;
    }
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    const int32_t* p = samples(image);
    int32_t max = image_maximum(image);
    int32_t* out = scratch_plane;
    // Copies first, so that the corners, which no pass writes, keep their samples.
    std::memcpy(out, p, sizeof(int32_t) * static_cast<size_t>(pixel_count(image)));

    // Each row reads the picture as it was and writes its own row of out.
    parallel_rows(1, h - 1, 32, [=](int first, int end) {
        for (int r = first; r < end; ++r) {
            const int32_t* row = p + static_cast<size_t>(r) * w;
            crosstalk_inner_row(row - w, row, row + w, w, mode, out + static_cast<size_t>(r) * w);
        }
    });
    // Top row, bottom row, then the first samples of the left and right columns, with a column
    // step of w.
    const crosstalk_edges edges{p, p + static_cast<size_t>(h - 1) * w, p, p + w - 1, w};
    crosstalk_borders(edges, w, h, max, out);
    // The picture is overwritten only after every pass has finished reading p.
    std::memcpy(samples(image), out, sizeof(int32_t) * static_cast<size_t>(pixel_count(image)));
    log_crosstalk(image, mode);
    return 1;
}
