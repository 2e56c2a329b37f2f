// The gamma curve of the tone remap: its estimate and its lookup table.
#include "libzarnprocess/stages.h"
#include "libzarnprocess/tone_remap.h"

#include <algorithm>
#include <cmath>

namespace {

// One per thread, like the metadata cache.
thread_local int32_t table[GAMMA_TABLE_SIZE];

constexpr double GAMMA_CEILING = 100.0;

} // namespace

const int32_t* gamma_table() {
    return table;
}

double estimate_gamma(const int32_t* luminance, int n, int black_point, int white_point,
                      double limit) {
    // Wide, so that a manual white point far from the black point cannot overflow.
    int64_t range = int64_t{white_point} - black_point;
    int64_t edges[33];
    for (int k = 0; k < 32; ++k) {
        edges[k] = (k + 1) * range / 32;
    }
    edges[32] = 10000000;
    int counts[33] = {};
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < 33; ++k) {
            if (luminance[i] <= edges[k]) {
                ++counts[k];
                break;
            }
        }
    }
    // A manual white point far above the automatic one raises the limit
    // without bound; no useful gamma lies beyond the ceiling.
    double c = 1.3;
    while (c < limit && c < GAMMA_CEILING) {
        double mean = 0.0;
        for (int k = 0; k < 32; ++k) {
            mean += std::pow((k + 0.5) * (1.0 / 32), 1.0 / c) * 256 *
                    (static_cast<double>(counts[k]) / n);
        }
        c = c + 0.1;
        if (static_cast<double>(counts[32]) / n * 256 + mean >= 128) {
            break;
        }
    }
    return c - 0.1;
}

void build_gamma_table(image_buffer* image, double gamma, double x, double max_slope) {
    if (gamma <= 1.0 || x >= max_slope) {
        for (int i = 0; i < GAMMA_TABLE_SIZE; ++i) {
            table[i] = i;
        }
        append_log(image, "REMAP - GAMMA BOUNDED TO 1.0\n");
        return;
    }
    for (int i = 0; i < GAMMA_TABLE_SIZE; ++i) {
        table[i] = truncate_to_int(std::pow(i * (1.0 / 4095), 1.0 / gamma) * 4095);
    }
    double slope = x > 1.0 ? max_slope / x : max_slope;

    // Where the curve rises faster than the slope limit allows, a straight
    // start of that slope replaces it and the rest moves right.
    int steepest = 0;
    int shift = 0;
    for (int i = 0; i < GAMMA_TABLE_SIZE; ++i) {
        int e = truncate_to_int(table[i] / slope - i);
        if (e > shift) {
            shift = e;
            steepest = i;
        }
    }
    int64_t k = static_cast<int64_t>(steepest) + shift;
    if (k <= 4095) {
        for (int j = 4095; j >= k; --j) {
            table[j] = table[j - shift];
        }
    }
    for (int j = static_cast<int>(std::min<int64_t>(k, 4095)); j >= 0; --j) {
        table[j] = truncate_to_int(j * slope);
    }
    // A slope limit too small to lift the last entry leaves nothing to scale.
    if (table[4095] > 0) {
        double scale = 4095.0 / table[4095];
        for (int i = 0; i < GAMMA_TABLE_SIZE; ++i) {
            table[i] = truncate_to_int(table[i] * scale);
        }
    }
    append_log(image, "REMAP - GAMMA %.2f  MAX_SLOPE %.1f\n", gamma, max_slope);
}
