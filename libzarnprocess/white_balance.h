// The parts of the automatic white balance estimate.
#ifndef ZARNPROCESS_WHITE_BALANCE_H
#define ZARNPROCESS_WHITE_BALANCE_H

#include "libzarnimg/zarnimg.h"

#include <cstdint>

struct processing_params;

// Colour ratios x = G/R and y = G/B.
struct wb_ratios {
    double x;
    double y;
};

constexpr int BERMUDA_CANDIDATES = 24;

// Grey-world ratios from the sampled cells; 1.0 each with 100 cells or fewer.
wb_ratios grey_world_ratios(image_buffer* image);
// The same for a picture whose largest sample is max.
wb_ratios grey_world_ratios_below(image_buffer* image, int32_t max);
// estimate_white_balance for a picture whose largest sample is max.
int estimate_white_balance_below(image_buffer* image, int32_t max, processing_params* wb);
// Gains (x, 1, y) scaled so that the least is 1.0.
void gains_from_ratios(wb_ratios ratios, double gains[3]);
// The snapping points along the reference curve, in search order.
void bermuda_candidates(wb_ratios candidates[BERMUDA_CANDIDATES]);
bool in_neutral_region(wb_ratios ratios);
// The ratios on the sky line of sensor type 5 nearest to the given ones,
// moved 0.05 above the line.
wb_ratios green_line_snap(wb_ratios ratios);

#endif
