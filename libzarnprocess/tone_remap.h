// The parts of the automatic exposure: block planes, black point, exposure
// search and the gamma curve.
#ifndef ZARNPROCESS_TONE_REMAP_H
#define ZARNPROCESS_TONE_REMAP_H

#include "libzarnimg/zarnimg.h"

#include <cstdint>

constexpr int GAMMA_TABLE_SIZE = 4096;

// Block averages of the picture, four planes of n values one after the other
// in the scratch plane: red, green, blue, then luminance.
struct block_planes {
    int32_t* values; // 4 * n ints
    int rows;
    int columns;
    int n;
    int32_t* red() const { return values; }
    int32_t* green() const { return values + n; }
    int32_t* blue() const { return values + 2 * n; }
    int32_t* luminance() const { return values + 3 * n; }
};

struct exposure_stats {
    int mean;   // 8-bit scale
    int satpct; // tenths of a percent of blocks with saturated red
    int peaks;  // saturated primary-coloured blocks in the centre
};

int black_point_level(const block_planes& planes, double fraction);
exposure_stats exposure_statistics(const block_planes& planes, double x);
int exposure_cost(const block_planes& planes, double x);
// The cost of the statistics at a factor x other than 0.
int exposure_cost_of(const exposure_stats& stats, double x);
double estimate_gamma(const int32_t* luminance, int n, int black_point, int white_point,
                      double limit);
// Builds the thread's gamma table for gamma, exposure x and maximum slope m.
void build_gamma_table(image_buffer* image, double gamma, double x, double max_slope);
const int32_t* gamma_table();

#endif
