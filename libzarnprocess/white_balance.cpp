// White balance: automatic estimate with its snapping rules, and the gains.
#include "libzarnprocess/white_balance.h"
#include "libzarnprocess/clamped_reals.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <cmath>

namespace {

// Reference curve of the automatic estimate, as (G/R, G/B): the ratios a
// grey surface gives on a type-1 sensor as the light goes from daylight
// (near 1.0, 1.0) to warmer sources (more green than red, much more green
// than blue) and back. An estimate outside the neutral region is taken to
// come from a scene dominated by one colour, not from the light, and is
// replaced by the nearest point of this curve, whose 24 candidates are the
// eighths of its three segments.
const wb_ratios BERMUDA_CURVE[4] = {{1.0, 1.02}, {0.78, 1.70}, {0.53, 1.76}, {1.0, 1.0}};

void log_gains(image_buffer* image, const char* format, const double gains[3]) {
    append_log(image, format, truncate_to_int(gains[WB_R] * 100),
               truncate_to_int(gains[WB_G] * 100), truncate_to_int(gains[WB_B] * 100));
}

void copy_gains(const double from[3], double to[3]) {
    std::copy(from, from + 3, to);
}

} // namespace

wb_ratios grey_world_ratios(image_buffer* image) {
    return grey_world_ratios_below(image, image_maximum(image));
}

wb_ratios grey_world_ratios_below(image_buffer* image, int32_t max) {
    const raw_metadata_cache* cache = raw_metadata();
    int32_t threshold = max;
    if (cache->imgr_type != 1 && cache->imgr_type != 5) {
        threshold = truncate_to_int(0.9 * max);
        if (cache->gaincode == 0) {
            threshold = std::min(threshold, 8192);
        }
    }
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    const int32_t* p = samples(image);
    int rows = h > 4 ? (h + 3) / 8 : 0;
    int columns = w > 3 ? (w + 4) / 8 : 0;
    double sum_r = 1.0;
    double sum_g = 1.0;
    double sum_b = 1.0;
    int cells = 0;
    for (int i = 0; i < rows; ++i) {
        int r = 4 + 8 * i;
        for (int j = 0; j < columns; ++j) {
            int c = 3 + 8 * j;
            int32_t red = p[r * w + c - 1];
            int32_t green = p[r * w + c];
            int32_t blue = p[(r - 1) * w + c];
            if (red < threshold && green < threshold && blue < threshold) {
                sum_r += red;
                sum_g += green;
                sum_b += blue;
                ++cells;
            }
        }
    }
    if (cells > 100) {
        return {sum_g / sum_r, sum_g / sum_b};
    }
    return {1.0, 1.0};
}

void gains_from_ratios(wb_ratios ratios, double gains[3]) {
    double least = std::min({ratios.x, 1.0, ratios.y});
    gains[WB_R] = ratios.x / least;
    gains[WB_G] = 1.0 / least;
    gains[WB_B] = ratios.y / least;
}

void bermuda_candidates(wb_ratios candidates[BERMUDA_CANDIDATES]) {
    int n = 0;
    for (int segment = 0; segment < 3; ++segment) {
        const wb_ratios& from = BERMUDA_CURVE[segment];
        const wb_ratios& to = BERMUDA_CURVE[segment + 1];
        for (int eighth = 0; eighth < 8; ++eighth) {
            double t = eighth / 8.0;
            candidates[n++] = {from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
        }
    }
}

// The triangle of ratios ordinary light produces: below y = 1.9, above the
// edge from (0.4, 1.9) to (1.05, 0.9) and left of the steep edge from
// (0.95, 1.9) to (1.05, 0.9). The slopes are 1 / 0.65 and 1 / 0.1 written
// as the doubles the estimate has always used, since a last-bit change can
// move a point across an edge.
bool in_neutral_region(wb_ratios q) {
    return q.y >= 1.9 - (q.x - 0.4) * 1.5384615384615383 && q.y <= 1.9 &&
           q.y <= 1.9 - (q.x - 0.95) * 9.99999999999999;
}

// Sensor type 5: estimates above the line y = 3.02 - 1.278 x come from
// pictures dominated by sky or foliage, whose colour the grey-world estimate
// would otherwise remove. They are moved to the nearest point of the line,
// searched in steps of 0.01 from x = 1.0, and placed 0.05 above it so a
// trace of that colour stays.
wb_ratios green_line_snap(wb_ratios q) {
    float best_t = 1.0f;
    double best = (q.x - 1) * (q.x - 1) + (q.y - 1.742) * (q.y - 1.742);
    for (float t = 1.01f;; t = static_cast<float>(t + 0.01)) {
        double line = 3.02 - 1.278 * t;
        double distance = (q.x - t) * (q.x - t) + (q.y - line) * (q.y - line);
        if (distance < best) {
            best = distance;
            best_t = t;
        }
        if (line <= 0.5) {
            break;
        }
    }
    return {best_t, 3.07 - 1.278 * best_t};
}

int estimate_white_balance(image_buffer* image, processing_params* wb) {
    return estimate_white_balance_below(image, image_maximum(image), wb);
}

int estimate_white_balance_below(image_buffer* image, int32_t max, processing_params* wb) {
    const raw_metadata_cache* cache = raw_metadata();
    wb_ratios q = grey_world_ratios_below(image, max);
    gains_from_ratios(q, wb->grey_world_gains);
    log_gains(image, "REMAP - WB GW  R %d  G %d  B %d\n", wb->grey_world_gains);

    if (wb->bermuda != 0 && cache->imgr_type == 1) {
        wb->snapped = 0;
        if (cache->gaincode == 0 && !in_neutral_region(q)) {
            wb_ratios candidates[BERMUDA_CANDIDATES];
            bermuda_candidates(candidates);
            const wb_ratios* nearest = &candidates[0];
            double least = std::fabs(q.x - nearest->x) + std::fabs(q.y - nearest->y);
            for (const wb_ratios& candidate : candidates) {
                double distance = std::fabs(q.x - candidate.x) + std::fabs(q.y - candidate.y);
                if (distance < least) {
                    least = distance;
                    nearest = &candidate;
                }
            }
            q = *nearest;
            wb->snapped = 1;
            gains_from_ratios(q, wb->snapped_gains);
            log_gains(image, "REMAP - WB BERMUDA  R %d  G %d  B %d\n", wb->snapped_gains);
        }
    } else if (cache->imgr_type == 5) {
        wb->snapped = 0;
        if (cache->gaincode < 2 && q.y > 3.02 - 1.278 * q.x) {
            q = green_line_snap(q);
            wb->snapped = 1;
            gains_from_ratios(q, wb->snapped_gains);
            log_gains(image, "REMAP - WB GREENLINE  R %d  G %d  B %d\n", wb->snapped_gains);
        }
    }

    double* gains = wb->final_gains;
    gains_from_ratios(q, gains);
    if (cache->env_lighting != 0) {
        if (cache->imageaverage < 48) {
            double f = (48.0 - cache->imageaverage) * (1.0 / 48);
            gains[WB_R] = (1 - f) * gains[WB_R] + 1.4 * f;
            gains[WB_G] = (1 - f) * gains[WB_G] + f;
            gains[WB_B] = (1 - f) * gains[WB_B] + f;
        }
        append_log(image, "REMAP - FLASH SKEW\n");
    }
    return 1;
}

namespace {

// Samples scaled at a time (an even count, so every run starts on an even
// column).
constexpr int SCALE_RUN = 256;

// n samples times their gains, each product truncated and clamped to
// low..high.
ZARN_VECTOR_CLONES
void scale_run(int32_t* samples, int n, const double* __restrict gains, double low, double high) {
    for (int c = 0; c < n; ++c) {
        samples[c] = truncate_between(samples[c] * gains[c], low, high);
    }
}

// The gains of SCALE_RUN columns, alternating from an even column on.
struct column_gains {
    double gains[SCALE_RUN];
    column_gains(double even_gain, double odd_gain) {
        for (int c = 0; c < SCALE_RUN; c += 2) {
            gains[c] = even_gain;
            gains[c + 1] = odd_gain;
        }
    }
};

// One row of samples times the gains of its columns.
void scale_row(int32_t* row, int w, const column_gains& columns, double low, double high) {
    for (int first = 0; first < w; first += SCALE_RUN) {
        scale_run(row + first, std::min(SCALE_RUN, w - first), columns.gains, low, high);
    }
}

} // namespace

int white_balance(int mode, image_buffer* image, processing_params* wb) {
    if (mode != 1 && mode != 2) {
        return 1;
    }
    int32_t max = image_maximum(image);
    double gains[3];
    if (mode == 1) {
        estimate_white_balance_below(image, max, wb);
        copy_gains(wb->final_gains, gains);
    } else {
        copy_gains(wb->manual_gains, gains);
    }
    // Products that are never NaN truncate between the int bounds as
    // truncate_to_int does; the automatic mode's clamp to 0..max is applied
    // to them as well, unless max is below 0, where the clamp's bounds cross.
    const bool clamp_while_scaling = mode == 1 && max >= 0;
    const double low = clamp_while_scaling ? 0.0 : INT32_MIN_REAL;
    const double high = clamp_while_scaling ? max : INT32_MAX_REAL;
    const double red_gain = finite_factor(gains[WB_R]);
    const double green_gain = finite_factor(gains[WB_G]);
    const double blue_gain = finite_factor(gains[WB_B]);
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    int32_t* p = samples(image);
    // Rows alternate R/G and G/B.
    parallel_rows(0, h, 64, [&](int first, int end) {
        const column_gains red_row(red_gain, green_gain);
        const column_gains blue_row(green_gain, blue_gain);
        for (int r = first; r < end; ++r) {
            scale_row(p + static_cast<size_t>(r) * w, w, (r & 1) == 0 ? red_row : blue_row, low,
                      high);
        }
    });
    if (mode == 1 && !clamp_while_scaling) {
        clamp_samples(image, 0, max);
    }
    log_gains(image, "REMAP - WB FINAL R %d  G %d  B %d\n", gains);
    return 1;
}
