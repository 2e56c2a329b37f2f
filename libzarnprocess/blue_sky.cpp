// Blue sky filter: evens out bright, flat blue areas before demosaicing.
#include "libzarnprocess/stages.h"

#include <cstdlib>

namespace {

constexpr int32_t BRIGHT_BLUE = 2560;
constexpr int32_t FLAT = 480;

bool close(int32_t a, int32_t b) {
    return std::abs(a - b) < FLAT;
}

// One blue centre at (r, c); its greens, diagonal reds and the blues two
// steps away are evened out when the neighbourhood is flat and bright.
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
    int32_t blues[4] = {p[(r - 2) * w + c - 2], p[(r - 2) * w + c + 2], p[(r + 2) * w + c - 2],
                        p[(r + 2) * w + c + 2]};
    if (v <= BRIGHT_BLUE) {
        return;
    }
    if (!close(below, above) || !close(left, below) || !close(right, left) ||
        !close(above, right)) {
        return;
    }
    int32_t reds = (up_left + up_right + down_left + down_right) >> 2;
    if (reds >= v || !close(up_right, up_left) || !close(down_left, up_right) ||
        !close(down_right, down_left) || !close(up_left, down_right)) {
        return;
    }
    for (int32_t blue : blues) {
        if (!close(blue, v)) {
            return;
        }
    }
    int32_t greens = (above + below + left + right) >> 2;
    above = below = left = right = greens;
    up_left = up_right = down_left = down_right = reds;
    v = (blues[0] + blues[1] + blues[2] + blues[3]) >> 2;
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
        int32_t* p = samples(image);
        for (int i = 0; i < (h - 5) / 2; ++i) {
            for (int j = 0; j < (w - 5) / 2; ++j) {
                smooth_blue_site(p, w, 3 + 2 * i, 3 + 2 * j);
            }
        }
    }
    append_log(image, "REMAP - BLUE SKY FILTER\n");
    return 1;
}
