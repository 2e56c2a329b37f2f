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

// Whether the blue centre v, its greens, diagonal reds and the blues two
// steps away form a flat, bright neighbourhood.
inline bool flat_bright_blue(int32_t v, int32_t above, int32_t below, int32_t left, int32_t right,
                             int32_t up_left, int32_t up_right, int32_t down_left,
                             int32_t down_right, int32_t blue_up_left, int32_t blue_up_right,
                             int32_t blue_down_left, int32_t blue_down_right) {
    const int32_t reds = (up_left + up_right + down_left + down_right) >> 2;
    return v > BRIGHT_BLUE && close(below, above) && close(left, below) && close(right, left) &&
           close(above, right) && reds < v && close(up_right, up_left) &&
           close(down_left, up_right) && close(down_right, down_left) &&
           close(up_left, down_right) && close(blue_up_left, v) && close(blue_up_right, v) &&
           close(blue_down_left, v) && close(blue_down_right, v);
}

// One blue centre at (r, c): when its neighbourhood is flat and bright, its
// greens and diagonal reds become their means and the centre the mean of
// the blues two steps away.
void smooth_blue_site(int32_t* p, int w, int r, int c) {
    int32_t& v = p[r * w + c];
    int32_t& above = p[(r - 1) * w + c];
    int32_t& below = p[(r + 1) * w + c];
    int32_t& left = p[r * w + c - 1];
    int32_t& right = p[r * w + c + 1];
    int32_t& up_left = p[(r - 1) * w + c - 1];
    int32_t& up_right = p[(r - 1) * w + c + 1];
    int32_t& down_left = p[(r + 1) * w + c - 1];
    int32_t& down_right = p[(r + 1) * w + c + 1];
    const int32_t blues[4] = {p[(r - 2) * w + c - 2], p[(r - 2) * w + c + 2],
                              p[(r + 2) * w + c - 2], p[(r + 2) * w + c + 2]};
    if (!flat_bright_blue(v, above, below, left, right, up_left, up_right, down_left, down_right,
                          blues[0], blues[1], blues[2], blues[3])) {
        return;
    }
    int32_t reds = (up_left + up_right + down_left + down_right) >> 2;
    int32_t greens = (above + below + left + right) >> 2;
    above = below = left = right = greens;
    up_left = up_right = down_left = down_right = reds;
    v = (blues[0] + blues[1] + blues[2] + blues[3]) >> 2;
}

// Sites of a row looked at a time, and the step in which the rows below
// follow.
constexpr int SITE_RUN = 64;

// For n sites from the blue centre at (r, c) on, every second column:
// whether each centre is bright. Only a site's own smoothing changes its
// centre, so this holds whatever the sites before it did.
ZARN_VECTOR_CLONES
void find_bright(const int32_t* p, ptrdiff_t w, int r, int c, int n, uint8_t* __restrict bright) {
    const int32_t* centre = p + r * w + c;
    for (int i = 0; i < n; ++i) {
        bright[i] = centre[2 * i] > BRIGHT_BLUE;
    }
}

// The sites first .. end - 1 of centre row r, left to right.
void smooth_sites(int32_t* p, int w, int r, int first, int end) {
    for (int a = first; a < end; a += SITE_RUN) {
        const int n = std::min(SITE_RUN, end - a);
        alignas(8) uint8_t bright[SITE_RUN] = {};
        find_bright(p, w, r, 3 + 2 * a, n, bright);
        for (int i = next_set_flag(bright, 0, n); i < n; i = next_set_flag(bright, i + 1, n)) {
            smooth_blue_site(p, w, r, 3 + 2 * (a + i));
        }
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
                    while (above.load(std::memory_order_acquire) < needed) {
                        std::this_thread::yield();
                    }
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
