// Blue sky filter: evens out bright, flat blue areas before demosaicing.
#include "libzarnprocess/stages.h"

#include <cstdlib>

namespace {

constexpr int32_t BRIGHT_BLUE = 2560;
constexpr int32_t FLAT = 480;

bool close(int32_t a, int32_t b) {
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

// The sites of centre row r, left to right. Only a site's own smoothing
// changes its centre, and a site whose centre is not bright is left as it
// is.
void smooth_row(int32_t* p, int w, int r, int sites) {
    int32_t* q = p + static_cast<ptrdiff_t>(r) * w + 3;
    for (int j = 0; j < sites; ++j, q += 2) {
        if (*q > BRIGHT_BLUE) {
            smooth_blue_site(q, w);
        }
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
        // In place and in raster order, on one thread: as a wave of rows
        // following each other on two threads it ran slower whenever the
        // other core was busy, each row waiting on the one before.
        int32_t* p = samples(image);
        for (int i = 0; i < (h - 5) / 2; ++i) {
            smooth_row(p, w, 3 + 2 * i, (w - 5) / 2);
        }
    }
    append_log(image, "REMAP - BLUE SKY FILTER\n");
    return 1;
}
