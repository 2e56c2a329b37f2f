// Blue sky filter: evens out bright, flat blue areas before demosaicing.
#include "libzarnprocess/flag_scan.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <cstdlib>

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

} // namespace

int blue_sky_filter(int flag, image_buffer* image) {
    const raw_metadata_cache* cache = raw_metadata();
    if (flag == 0 || cache->gammacode < 5 || cache->gaincode > 0) {
        return 1;
    }
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    if (h > 6 && w > 6) {
        // Site j of a row reads and writes pixels that only sites j - 1 ..
        // j + 1 of the rows of sites next to it touch.
        int32_t* p = samples(image);
        wave_rows((h - 5) / 2, (w - 5) / 2, SITE_RUN,
                  [p, w](int i, int first, int end) { smooth_sites(p, w, 3 + 2 * i, first, end); });
    }
    append_log(image, "REMAP - BLUE SKY FILTER\n");
    return 1;
}
