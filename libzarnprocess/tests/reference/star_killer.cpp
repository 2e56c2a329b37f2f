// The raw star killer one pixel at a time, its trackers updated by the first
// rule that applies.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "reference_stages.h"

#include <cstddef>

int reference_star_killer_raw(int flag, image_buffer* image) {
    if (!flag)
        return 1;
    const bool outdoor = raw_metadata()->gaincode == 0;
    append_log(image, outdoor ? "NOISE - STAR RAW SAME COLOR OUTDOOR\n"
                              : "NOISE - STAR RAW SAME COLOR INDOOR\n");
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    int32_t* p = samples(image);
    auto P = [&](int r, int c) { return p[static_cast<size_t>(r) * w + c]; };
    for (int r = 6; r <= h - 7; r++) {
        for (int c = 6; c <= w - 7; c++) {
            // The trackers hold the two lowest and two highest neighbours. All four start at the
            // sample four up and four left, which even sites then track again, and each value
            // updates only the first tracker whose rule applies.
            int min1 = P(r - 4, c - 4), min2 = min1, max1 = min1, max2 = min1;
            auto track = [&](int m) {
                if (m < min1)
                    min2 = min1, min1 = m;
                else if (m < min2)
                    min2 = m;
                else if (m > max1)
                    max2 = max1, max1 = m;
                else if (m > max2)
                    max2 = m;
            };
            // Sites with r + c even take the 24 even-offset samples of the 9 x 9 square; the
            // others take the 8 at ±2 and the 16 at ±1 and ±3, also 24.
            if (((r + c) & 1) == 0) {
                for (int dr = -4; dr <= 4; dr += 2)
                    for (int dc = -4; dc <= 4; dc += 2)
                        if (dr != 0 || dc != 0)
                            track(P(r + dr, c + dc));
            } else {
                for (int dr = -2; dr <= 2; dr += 2)
                    for (int dc = -2; dc <= 2; dc += 2)
                        if (dr != 0 || dc != 0)
                            track(P(r + dr, c + dc));
                for (int dr = -3; dr <= 3; dr += 2)
                    for (int dc = -3; dc <= 3; dc += 2)
                        track(P(r + dr, c + dc));
            }
            // Holding the sample between the second lowest and second highest ignores one outlier
            // on each side. Outdoors the band widens by half its width, so 100..300 becomes
            // 0..400.
            int low = min2, high = max2;
            if (outdoor) {
                const int half = (max2 - min2) / 2;
                low -= half, high += half;
            }
            // Written in place, so later sites track samples already clamped.
            p[static_cast<size_t>(r) * w + c] = clamp_int(P(r, c), low, high);
        }
    }
    return 1;
}
