// Blue sky filter: evens out bright, flat blue areas before demosaicing.
#include "libzarnprocess/flag_scan.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

constexpr int32_t BRIGHT_BLUE = 2560;
constexpr int32_t FLAT = 480;

inline bool close(int32_t a, int32_t b) {
    return std::abs(a - b) < FLAT;
}

// One bright blue centre q: when its greens, its diagonal reds and the
// blues two steps away are flat around it, the greens and reds become their
// means and the centre the mean of those blues.
void smooth_blue_site(int32_t* q, ptrdiff_t w) {
    const int32_t v = q[0];
    int32_t* above = q - w;
    int32_t* below = q + w;
    if (!close(below[0], above[0]) || !close(q[-1], below[0]) || !close(q[1], q[-1]) ||
        !close(above[0], q[1])) {
        return;
    }
    const int32_t reds = (above[-1] + above[1] + below[-1] + below[1]) >> 2;
    if (reds >= v || !close(above[1], above[-1]) || !close(below[-1], above[1]) ||
        !close(below[1], below[-1]) || !close(above[-1], below[1])) {
        return;
    }
    const int32_t* blue_above = q - 2 * w;
    const int32_t* blue_below = q + 2 * w;
    if (!close(blue_above[-2], v) || !close(blue_above[2], v) || !close(blue_below[-2], v) ||
        !close(blue_below[2], v)) {
        return;
    }
    const int32_t greens = (above[0] + below[0] + q[-1] + q[1]) >> 2;
    above[0] = below[0] = q[-1] = q[1] = greens;
    above[-1] = above[1] = below[-1] = below[1] = reds;
    q[0] = (blue_above[-2] + blue_above[2] + blue_below[-2] + blue_below[2]) >> 2;
}

// Sites of a row looked at a time, and the step in which the rows below
// follow.
constexpr int SITE_RUN = 64;

// For n sites from the blue centre at (r, c) on, every second column:
// whether each centre is brighter than BRIGHT_BLUE.
ZARN_VECTOR_CLONES
void find_bright(const int32_t* p, ptrdiff_t w, int r, int c, int n, uint8_t* __restrict bright) {
    const int32_t* centre = p + r * w + c;
    for (int i = 0; i < n; ++i) {
        bright[i] = centre[2 * i] > BRIGHT_BLUE;
    }
}

// The sites first .. end - 1 (at most SITE_RUN) of centre row r, left to
// right. Only a site's own smoothing changes its centre, so the bright
// ones are found at once, and a site whose centre is not bright is left as
// it is.
void smooth_sites(int32_t* p, int w, int r, int first, int end) {
    alignas(8) uint8_t bright[SITE_RUN] = {};
    const int n = end - first;
    find_bright(p, w, r, 3 + 2 * first, n, bright);
    int32_t* q = p + static_cast<ptrdiff_t>(r) * w + 3 + 2 * first;
    for (int i = next_set_flag(bright, 0, n); i < n; i = next_set_flag(bright, i + 1, n)) {
        smooth_blue_site(q + 2 * i, w);
    }
}

// Rows in flight at once, and the ring of their progress.
constexpr int MAX_WAVE_THREADS = 32;
constexpr int PROGRESS_SLOTS = MAX_WAVE_THREADS + 1;

// How far a centre row has come: its index and the number of its sites
// done, in one word, so that a slot taken over by a later row never looks
// like its earlier row's.
struct alignas(64) row_progress {
    std::atomic<int64_t> word{-1};
};

int64_t progress_word(int row, int sites_done) {
    return static_cast<int64_t>(row) << 32 | static_cast<uint32_t>(sites_done);
}

// Waits until the row above has come as far as needed: spinning first, as
// it is running on another core and a run of sites takes microseconds,
// then giving the core away in case it is not.
void wait_for(const std::atomic<int64_t>& above, int64_t needed) {
    for (int spins = 0; above.load(std::memory_order_acquire) < needed; ++spins) {
        if (spins >= 1024) {
            std::this_thread::yield();
        }
    }
}

// Centre rows shared out as a wave: a thread takes the next row and follows
// the row above it, each run of sites waiting until that row has done the
// sites up to one beyond the run. Site j of a row reads and writes pixels
// that only sites j - 1 .. j + 1 of the rows next to it touch, so every
// pixel is read and written in raster order, as on one thread. Rows finish
// in order, so at most as many rows as threads are in flight and the ring
// of progress slots is never outrun.
void smooth_rows_in_wave(int32_t* p, int w, int rows, int sites) {
    row_progress progress[PROGRESS_SLOTS];
    std::atomic<int> next_row{0};
    const int threads = std::min(processing_threads(), MAX_WAVE_THREADS);
    parallel_rows(0, threads, 1, [&](int, int) {
        for (int i; (i = next_row.fetch_add(1)) < rows;) {
            const int r = 3 + 2 * i;
            for (int first = 0; first < sites; first += SITE_RUN) {
                const int end = std::min(sites, first + SITE_RUN);
                if (i > 0) {
                    const int64_t needed = progress_word(i - 1, std::min(sites, end + 1));
                    const std::atomic<int64_t>& above = progress[(i - 1) % PROGRESS_SLOTS].word;
                    wait_for(above, needed);
                }
                smooth_sites(p, w, r, first, end);
                progress[i % PROGRESS_SLOTS].word.store(progress_word(i, end),
                                                        std::memory_order_release);
            }
        }
    });
}

} // namespace

int blue_sky_filter(int flag, image_buffer* image) {
    const raw_metadata_cache* cache = raw_metadata();
    if (flag == 0 || cache->gammacode < 5 || cache->gaincode > 0) {
        return 1;
    }
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    if (h > 6 && w > 6) {
        smooth_rows_in_wave(samples(image), w, (h - 5) / 2, (w - 5) / 2);
    }
    append_log(image, "REMAP - BLUE SKY FILTER\n");
    return 1;
}
