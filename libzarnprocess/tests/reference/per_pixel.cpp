// The per-pixel stages as they were before their loops were shared out
// and vectorised: one pass after another over the picture, on one thread.
#include "libzarnprocess/decompress_tables.h"
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/tone_remap.h"
#include "libzarnprocess/white_balance.h"
#include "reference_stages.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Sharpens an edge sample against its two neighbours along the edge: 1.25 g minus (a + b) / 8,
// held to 0..max. A flat 1000, 1000, 1000 gives 1250 - 250 = 1000.
int32_t border_sample(int32_t g, int32_t a, int32_t b, int32_t max) {
    return std::clamp(g + (g >> 2) - (((a + b) << 1) >> 4), 0, max);
}

void reference_clamp_samples(image_buffer* image, int32_t low, int32_t high) {
    int32_t* p = samples(image);
    int n = pixel_count(image);
    for (int i = 0; i < n; ++i) {
        p[i] = std::clamp(p[i], low, high);
    }
}

int32_t reference_image_maximum(image_buffer* image) {
    const int32_t* p = samples(image);
    int n = pixel_count(image);
    // An image with no pixels gives 0 rather than reading an empty range.
    return n > 0 ? *std::max_element(p, p + n) : 0;
}

constexpr int SATURATED = 3685;
constexpr int TARGET_MEAN = 92;

int gain_multiplier(int gaincode) {
    // Gain code 1 doubles and 2 quadruples; every other code, negative ones included, counts as 1.
    return gaincode == 1 ? 2 : gaincode == 2 ? 4 : 1;
}

// Averages each b x b block into one red, green and blue value, with b = 16 for pictures of at
// least 320 x 240 and 4 otherwise. Blocks cut off at the right or bottom are dropped by the
// integer division, and the planes are written into scratch_plane.
block_planes make_block_planes(image_buffer* image, int32_t* scratch_plane) {
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    int b = h >= 240 && w >= 320 ? 16 : 4;
    block_planes planes{scratch_plane, h / b, w / b, (h / b) * (w / b)};
    const int32_t* p = samples(image);
    // Samples of each colour per block: 64 for b = 16, 4 for b = 4.
    int cells = (b / 2) * (b / 2);
    for (int br = 0; br < planes.rows; ++br) {
        for (int bc = 0; bc < planes.columns; ++bc) {
            // Wide sums: manual gains may leave very large samples.
            int64_t red = 0;
            int64_t green = 0;
            int64_t blue = 0;
            // Within each 2 x 2 cell, red is at the even row and column, green at the even row and
            // odd column, and blue at the odd row and column; the second green is not read.
            for (int r = br * b; r < (br + 1) * b; r += 2) {
                for (int c = bc * b; c < (bc + 1) * b; c += 2) {
                    red += p[r * w + c];
                    green += p[r * w + c + 1];
                    blue += p[(r + 1) * w + c + 1];
                }
            }
            int i = br * planes.columns + bc;
            planes.red()[i] = static_cast<int32_t>(red / cells);
            planes.green()[i] = static_cast<int32_t>(green / cells);
            planes.blue()[i] = static_cast<int32_t>(blue / cells);
        }
    }
    return planes;
}

// Scans the red, green and blue planes together, the 3 * n values from planes.values on.
int32_t colour_plane_maximum(const block_planes& planes) {
    return *std::max_element(planes.values, planes.values + 3 * planes.n);
}

// Narrows a 64-bit result to the int32 range instead of letting it wrap.
int32_t saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int count_below(const block_planes& planes, int32_t level) {
    return static_cast<int>(std::count_if(planes.values, planes.values + 3 * planes.n,
                                          [level](int32_t v) { return v < level; }));
}

} // namespace

// A halving search for the level below which the given fraction of the 3 * n block values lies. t
// starts at max / 2 with step max / 4; it moves down when enough values are already below it and
// up otherwise, and the step halves, rounded up, while it is above 1. With max 4000, t starts at
// 2000 and the steps run 1000, 500, 250, 125, 63, 32, 16, 8, 4, 2.
int reference_black_point_level(const block_planes& planes, double fraction) {
    int32_t max = colour_plane_maximum(planes);
    double wanted = fraction * (3 * planes.n);
    int32_t t = max / 2;
    int32_t step = t / 2;
    int count = 0;
    while (step > 1) {
        count = count_below(planes, t);
        if (wanted <= count) {
            t = t - step;
        } else {
            t = t + step;
        }
        step = (step + 1) / 2;
    }
    // Then walks t up one level at a time, adding count_below to count, until count reaches wanted
    // or t reaches max. If max is below 8, the search above never ran and this walk starts with
    // count 0.
    while (count < wanted && t < max) {
        count += count_below(planes, t);
        t += 1;
    }
    return t;
}

// Scales each block by x before measuring. mean sums the three colours clamped to 0..4095 and
// divides by 48 per block, so blocks all at 4095 give 255. satpct counts, per thousand blocks,
// those whose red reaches SATURATED. peaks counts blocks in the central half of rows and columns
// whose saturated red or green is strictly above both other colours.
exposure_stats reference_exposure_statistics(const block_planes& planes, double x) {
    double sum = 0.0;
    int saturated = 0;
    int peaks = 0;
    int first_row = planes.rows / 4;
    int end_row = 3 * planes.rows / 4;
    int first_column = planes.columns / 4;
    int end_column = 3 * planes.columns / 4;
    for (int br = 0; br < planes.rows; ++br) {
        for (int bc = 0; bc < planes.columns; ++bc) {
            int i = br * planes.columns + bc;
            int32_t red = truncate_to_int(x * planes.red()[i]);
            int32_t green = truncate_to_int(x * planes.green()[i]);
            int32_t blue = truncate_to_int(x * planes.blue()[i]);
            sum +=
                std::clamp(red, 0, 4095) + std::clamp(green, 0, 4095) + std::clamp(blue, 0, 4095);
            if (red >= SATURATED) {
                ++saturated;
            }
            if (br >= first_row && br < end_row && bc >= first_column && bc < end_column) {
                if (red >= SATURATED && red > green && red > blue) {
                    ++peaks;
                }
                if (green >= SATURATED && green > red && green > blue) {
                    ++peaks;
                }
            }
        }
    }
    exposure_stats stats;
    stats.mean = truncate_to_int(sum / (planes.n * 48));
    // With 1200 blocks and 30 saturated reds this is 25, logged later as 2.5.
    stats.satpct = 1000 * saturated / planes.n;
    stats.peaks = peaks;
    return stats;
}

namespace {

int reference_exposure_cost(const block_planes& planes, double x) {
    // An x of 0 is priced at a fixed 1000000 without measuring; search_exposure reaches it when
    // its downward probe is clamped to 0.
    if (x == 0) {
        return 1000000;
    }
    return exposure_cost_of(reference_exposure_statistics(planes, x), x);
}

// The exposure search: a shrinking step around the start, moving to the
// neighbour of lower cost.
double search_exposure(const block_planes& planes, double x, double floor) {
    // Eight rounds, each probing x + step and x - step (held at 0) and moving to whichever probe
    // costs less. The step starts at x / 2 and shrinks by 0.6 per round, and every round compares
    // against start_cost, the cost at the first x.
    double step = x / 2;
    int start_cost = reference_exposure_cost(planes, x);
    for (int iteration = 0; iteration < 8; ++iteration) {
        double up = x + step;
        int up_cost = reference_exposure_cost(planes, up);
        double down = up - (step + step);
        if (down < 0) {
            down = 0;
        }
        int down_cost = reference_exposure_cost(planes, down);
        // next equals x unless down was clamped to 0, when it is step. For x 0.5 and step 0.25,
        // the probes are 0.75 and 0.25 and next is 0.5; the round ends at 0.75, 0.25 or 0.5.
        double next = down + step;
        if (up_cost < start_cost && up_cost < down_cost) {
            next = next + step;
        } else if (down_cost < start_cost) {
            next = next - step;
            // Only downward moves are held to floor; staying put can leave a starting x below it.
            if (next < floor) {
                next = floor;
            }
        }
        x = next;
        step = step * 0.6;
    }
    return x;
}

// Reference curve of the automatic estimate, as (G/R, G/B).
const wb_ratios BERMUDA_CURVE[4] = {{1.0, 1.02}, {0.78, 1.70}, {0.53, 1.76}, {1.0, 1.0}};

// Gains are logged as truncated hundredths: 1.57 shows as 157.
void log_gains(image_buffer* image, const char* format, const double gains[3]) {
    append_log(image, format, truncate_to_int(gains[WB_R] * 100),
               truncate_to_int(gains[WB_G] * 100), truncate_to_int(gains[WB_B] * 100));
}

void copy_gains(const double from[3], double to[3]) {
    std::copy(from, from + 3, to);
}

} // namespace

int reference_tone_remap(image_buffer* image, int32_t* scratch_plane, processing_params* params) {
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    // Pictures under 32 samples in either direction are only clamped to 0..4095; no exposure,
    // gamma or params are set.
    if (h < 32 || w < 32) {
        reference_clamp_samples(image, 0, 4095);
        return 1;
    }
    const raw_metadata_cache* cache = raw_metadata();
    int z = gain_multiplier(cache->gaincode);
    // The block planes, and the luminance plane filled below, occupy scratch_plane.
    block_planes planes = make_block_planes(image, scratch_plane);

    int black = params->blackpoint_value;
    if (params->blackpoint_manual == 0) {
        // The automatic black point is the level under which 1 % of block values lie, but no more
        // than an eighth of the largest block value, e.g. 500 when that is 4000.
        black =
            std::min(reference_black_point_level(planes, 0.01), colour_plane_maximum(planes) / 8);
    }
    params->black_point = black;
    // Widened to 64 bits so that subtracting a negative manual black cannot overflow; values below
    // black become 0.
    for (int i = 0; i < 3 * planes.n; ++i) {
        planes.values[i] = saturate(std::max<int64_t>(int64_t{planes.values[i]} - black, 0));
    }

    // Starts at 6 / z (1.5 for gain code 2), unless that would lift the recorded image average to
    // 92 or more. An average of 40 gives 240, so x starts at 92 / 40 = 2.3; an average of 0 never
    // reaches the division.
    double x = 6.0 / z;
    int mean = cache->imageaverage;
    if (x * mean >= TARGET_MEAN) {
        x = static_cast<double>(TARGET_MEAN) / mean;
    }
    // Uncompressed data (gamma code 3) must keep its white point in range.
    double floor = cache->gammacode == 3 && black < 4095 ? 4095.0 / (4095 - black) : 0.0;
    x = search_exposure(planes, x, floor);
    exposure_stats final_stats = reference_exposure_statistics(planes, x);

    // The raw level that (p - black) * x maps to 4095: x 2 and black 100 give 2147.
    int white = truncate_to_int(4095 / x + black);
    double ratio = 1.0;
    if (params->whitepoint_manual != 0) {
        // ratio is the manual white over the automatic one, and it later scales the gamma limit
        // and slope. white is kept above black so that x stays finite and positive, and x is
        // recomputed to map the manual white to 4095.
        ratio = params->whitepoint_value / (static_cast<double>(white) + 1);
        white = params->whitepoint_value;
        if (white <= black) {
            white = saturate(int64_t{black} + 1);
        }
        x = 4095.0 / (static_cast<double>(white) - black);
    }

    int32_t* p = samples(image);
    int n = pixel_count(image);
    for (int i = 0; i < n; ++i) {
        // Applied to every sample of the picture, not to the blocks. Samples below black go
        // negative, and the clamp that follows keeps every gamma table index in 0..4095.
        p[i] = truncate_to_int((static_cast<double>(p[i]) - black) * x);
    }
    reference_clamp_samples(image, 0, 4095);

    for (int i = 0; i < planes.n; ++i) {
        // Block luminance (R + 2G + B) / 4 from the black-subtracted planes, summed in 64 bits.
        planes.luminance()[i] = static_cast<int32_t>(
            (int64_t{planes.red()[i]} + 2 * int64_t{planes.green()[i]} + planes.blue()[i]) >> 2);
    }
    double gamma = params->gamma_value;
    double max_slope = 6 * ratio;
    // Only an estimated gamma gets the gain-dependent limit, and the steeper slope 7 * ratio for
    // gain codes 0 and below; a manual gamma keeps 6 * ratio.
    if (params->gamma_manual == 0) {
        double limit = cache->gaincode <= 0 ? 2.8 * ratio : 2.5 * ratio;
        if (cache->gaincode <= 0) {
            max_slope = 7 * ratio;
        }
        gamma = estimate_gamma(planes.luminance(), planes.n, black, white, limit);
    }
    // The table gets z * x, the exposure with the gain multiplier folded back in.
    build_gamma_table(image, gamma, z * x, max_slope);
    const int32_t* table = gamma_table();
    for (int i = 0; i < n; ++i) {
        p[i] = table[p[i]];
    }

    // The stored exposure is the manual-white one when set, while final_stats still come from the
    // searched x; SATPCT is logged as a percentage with one decimal.
    params->gamma = gamma;
    params->exposure = x;
    params->white_point = white;
    append_log(image, "REMAP BP %d  G %.1f  X %.2f  MEAN %d  SATPCT %.1f\n", black, gamma, x,
               final_stats.mean, final_stats.satpct * 0.1);
    return 1;
}

int reference_white_balance(int mode, image_buffer* image, processing_params* wb) {
    // Mode 1 estimates gains, mode 2 takes the manual ones, and any other mode leaves the picture
    // alone.
    if (mode != 1 && mode != 2) {
        return 1;
    }
    // Taken before scaling. In mode 1, samples are clamped back to this peak afterwards, so gains
    // above 1 cannot lift any sample past the prior maximum; mode 2 is not clamped.
    int32_t max = reference_image_maximum(image);
    double gains[3];
    if (mode == 1) {
        estimate_white_balance(image, wb);
        copy_gains(wb->final_gains, gains);
    } else {
        copy_gains(wb->manual_gains, gains);
    }
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    int32_t* p = samples(image);
    auto scale = [&](int r, int c, double gain) {
        // Skips the missing members of a partial 2 x 2 cell when the width or height is odd.
        if (r < h && c < w) {
            p[r * w + c] = truncate_to_int(p[r * w + c] * gain);
        }
    };
    for (int r = 0; r < h; r += 2) {
        for (int c = 0; c < w; c += 2) {
            scale(r, c, gains[WB_R]);
            scale(r, c + 1, gains[WB_G]);
            scale(r + 1, c, gains[WB_G]);
            scale(r + 1, c + 1, gains[WB_B]);
        }
    }
    if (mode == 1) {
        reference_clamp_samples(image, 0, max);
    }
    log_gains(image, "REMAP - WB FINAL R %d  G %d  B %d\n", gains);
    return 1;
}

int reference_decompress(int flag, image_buffer* image) {
    if (flag == 0) {
        return 1;
    }
    // Clamping first keeps p >> 4 within 0..255: 4095 >> 4 is 255.
    reference_clamp_samples(image, 0, 4095);
    const raw_metadata_cache* cache = raw_metadata();
    // Codes outside gamma 4..31 or gain 0..2 leave the clamped samples as they are.
    if (cache->gammacode < 4 || cache->gammacode > 31 || cache->gaincode < 0 ||
        cache->gaincode > 2) {
        return 1;
    }
    int group = decompress_sensor_group(cache->imgr_type);
    const int32_t* table = decompress_table(group, cache->gaincode, cache->gammacode);
    if (table == nullptr) {
        // Sensor type 2 has no 4x gain calibration: its 2x tables are the
        // closest there are.
        table = decompress_table(group, decompress_gain_blocks(group) - 1, cache->gammacode);
    }
    int32_t* p = samples(image);
    int n = pixel_count(image);
    for (int i = 0; i < n; ++i) {
        p[i] = table[p[i] >> 4];
    }
    // The logged factor is the table's top entry over 4095.
    append_log(image, "REMAP - DECOMPRESS FACTOR %.2f\n", table[255] / 4095.0);
    return 1;
}

int reference_remove_dark_current(int flag, image_buffer* image) {
    if (flag == 0) {
        return 1;
    }
    const raw_metadata_cache* cache = raw_metadata();
    // Starting level is 160 for sensor type 99 and 0 otherwise. With dark columns present, it is
    // added into the sum rather than replaced: 480 rows of 1600 plus 160 give 768160 / 480 = 1600.
    int level = cache->imgr_type == 99 ? 160 : 0;
    int height = static_cast<int>(image->height);
    if (image->dark_count > 0 && image->dark != nullptr) {
        // The last dark column of every row; summed wide so that damaged
        // samples cannot overflow.
        int64_t sum = level;
        for (int r = 0; r < height; ++r) {
            sum += image->dark[static_cast<int64_t>(r) * image->dark_count + image->dark_count - 1];
        }
        level = static_cast<int>(sum / height);
    }
    if (cache->tint == 85) {
        level = level / 2;
    }
    // Three quarters of the level is cut, only when 0 < cut < 1024, and scale stretches the rest
    // so 4095 still maps to 4095. A level of 800 gives cut 600 and scale 4095 / 3495, about 1.172.
    int cut = static_cast<int>(3 * int64_t{level} / 4);
    if (cut > 0 && cut < 1024) {
        double scale = 4095.0 / (4095 - cut);
        int32_t* p = samples(image);
        int n = pixel_count(image);
        for (int i = 0; i < n; ++i) {
            p[i] = truncate_to_int((p[i] - cut) * scale);
        }
    }
    // Removes the negatives the cut leaves; the log shows level and cut divided by 16.
    reference_clamp_samples(image, 0, 10000000);
    append_log(image, "REMAP - DARK CURRENT %d  FINAL %d\n", level >> 4, cut >> 4);
    return 1;
}

int reference_rgb_to_ycbcr(int flag, image_buffer* image) {
    if (!flag)
        return 1;
    const size_t count = static_cast<size_t>(pixel_count(image));
    for (size_t i = 0; i < count; i++) {
        const uint32_t p = image->pixels[i];
        // Red, green and blue sit in the high, middle and low bytes, and the result packs Y, Cb
        // and Cr there. Grey 200 gives Y 200 and Cb = Cr = (0 + 255) >> 1 = 127.
        const int r = channel_hi(p), g = channel_mid(p), b = channel_lo(p);
        const int y = (r + 2 * g + b) >> 2;
        image->pixels[i] = pack_channels(clamp_byte(y), clamp_byte((y - b + 255) >> 1),
                                         clamp_byte((y - r + 255) >> 1));
    }
    image->type = IMAGE_YCBCR;
    append_log(image, "RGB - RGB TO YCBCR\n");
    return 1;
}

int reference_ycbcr_to_rgb(image_buffer* image) {
    const size_t count = static_cast<size_t>(pixel_count(image));
    for (size_t i = 0; i < count; i++) {
        const uint32_t p = image->pixels[i];
        const int y = channel_hi(p);
        // 2 * Cr is y - r + 255 or one less, so r comes back exact or one low, and green follows
        // from 4y = r + 2g + b. Y 200 with Cb = Cr = 127 gives r = b = 200 and g = (800 - 400) >>
        // 1 = 200.
        const int r = y - 2 * channel_lo(p) + 254, b = y - 2 * channel_mid(p) + 254;
        image->pixels[i] =
            pack_channels(clamp_byte(r), clamp_byte((4 * y - b - r) >> 1), clamp_byte(b));
    }
    image->type = IMAGE_RGB;
    append_log(image, "YCBCR - YCBCR TO RGB\n");
    return 1;
}

int reference_recalc_image_mean(image_buffer* image) {
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    // Pixels are read as 32-bit samples, and dividing by 16 puts the mean on 0..255, so a picture
    // all at 4095 gives 255; an empty picture gives 0.
    const size_t count = static_cast<size_t>(w) * h;
    double sum = 0;
    for (size_t i = 0; i < count; i++)
        sum += static_cast<int32_t>(image->pixels[i]);
    raw_metadata()->imageaverage =
        count ? truncate_to_int(sum / (static_cast<double>(count) * 16)) : 0;

    int saturated = 0;
    // Counts samples of 4080 or more in the central half: rows 120 to 359 of a 480-row picture.
    for (int r = h / 4; r <= 3 * h / 4 - 1; r++)
        for (int c = w / 4; c <= 3 * w / 4 - 1; c++)
            saturated +=
                static_cast<int32_t>(image->pixels[static_cast<size_t>(r) * w + c]) >= 4080;
    raw_metadata()->central_saturation_count = saturated;
    append_log(image, "UTIL - RECALC IMAGE MEAN %d\n", raw_metadata()->imageaverage);
    return 1;
}

int reference_correct_crosstalk(int mode, image_buffer* image, int32_t* scratch_plane) {
    const raw_metadata_cache* cache = raw_metadata();
    // Skipped for mode 0, gain codes above 0 and sensor types 5 and 99.
    if (mode == 0 || cache->gaincode > 0 || cache->imgr_type == 5 || cache->imgr_type == 99) {
        return 1;
    }
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    const int32_t* p = samples(image);
    int32_t max = reference_image_maximum(image);
    int32_t* out = scratch_plane;
    // Results go to the copy so that every sample reads its neighbours as they were; the four
    // corners keep their copied values.
    std::memcpy(out, p, sizeof(int32_t) * static_cast<size_t>(pixel_count(image)));

    for (int r = 1; r < h - 1; ++r) {
        for (int c = 1; c < w - 1; ++c) {
            int i = r * w + c;
            int32_t g = p[i];
            int32_t n4 = p[i - w] + p[i + w] + p[i - 1] + p[i + 1];
            int32_t value = g;
            // Mode 2 computes 1.5 g - n4 / 8 and mode 1 computes 1.25 g - n4 / 16; both keep a
            // flat 1000 at 1000. Any other mode leaves interior samples unchanged.
            if (mode == 2) {
                value = g + (g >> 1) - (n4 >> 3);
            } else if (mode == 1) {
                value = g + (g >> 2) - (n4 >> 4);
            }
            out[i] = std::clamp(value, 0, 10000000);
        }
    }
    // Edge samples have only two neighbours along the edge and use border_sample whatever the
    // mode, held to the picture's prior maximum.
    for (int c = 1; c < w - 1; ++c) {
        int top = c;
        int bottom = (h - 1) * w + c;
        out[top] = border_sample(p[top], p[top - 1], p[top + 1], max);
        out[bottom] = border_sample(p[bottom], p[bottom - 1], p[bottom + 1], max);
    }
    for (int r = 1; r < h - 1; ++r) {
        int left = r * w;
        int right = r * w + w - 1;
        out[left] = border_sample(p[left], p[left - w], p[left + w], max);
        out[right] = border_sample(p[right], p[right - w], p[right + w], max);
    }
    std::memcpy(samples(image), out, sizeof(int32_t) * static_cast<size_t>(pixel_count(image)));

    // 12.5 and 6.25 are each neighbour's weight, 1/8 and 1/16, as percentages.
    const char* strength = mode == 2 ? "12.5" : mode == 1 ? "6.25" : "0.00";
    append_log(image, "REMAP - CROSSTALK %s\n", strength);
    return 1;
}

int reference_blue_sky_filter(int flag, image_buffer* image) {
    const raw_metadata_cache* cache = raw_metadata();
    // Skipped for gamma codes below 5 and gain codes above 0.
    if (flag == 0 || cache->gammacode < 5 || cache->gaincode > 0) {
        return 1;
    }
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    auto close = [](int32_t a, int32_t b) { return std::abs(a - b) < 480; };
    int32_t* p = samples(image);
    // Visits sites at odd rows and columns from 3, keeping two samples clear of every edge;
    // pictures of 6 or fewer in either direction are skipped.
    for (int i = 0; h > 6 && w > 6 && i < (h - 5) / 2; ++i) {
        for (int j = 0; j < (w - 5) / 2; ++j) {
            const int r = 3 + 2 * i;
            const int c = 3 + 2 * j;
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
            // The site must exceed 2560, and its four edge neighbours must each be within 480 of
            // the next around the ring.
            if (v <= 2560 || !close(below, above) || !close(left, below) || !close(right, left) ||
                !close(above, right)) {
                continue;
            }
            const int32_t reds = (up_left + up_right + down_left + down_right) >> 2;
            // The corner mean must stay below the site, and the corners must be within 480 of each
            // other around the ring.
            if (reds >= v || !close(up_right, up_left) || !close(down_left, up_right) ||
                !close(down_right, down_left) || !close(up_left, down_right)) {
                continue;
            }
            // The four samples two steps away diagonally must each lie within 480 of the site.
            if (!close(blues[0], v) || !close(blues[1], v) || !close(blues[2], v) ||
                !close(blues[3], v)) {
                continue;
            }
            // Edge neighbours take their mean, corners theirs, and the site its diagonals' mean.
            // Writes are in place, so later sites read values that earlier sites rewrote.
            const int32_t greens = (above + below + left + right) >> 2;
            above = below = left = right = greens;
            up_left = up_right = down_left = down_right = reds;
            v = (blues[0] + blues[1] + blues[2] + blues[3]) >> 2;
        }
    }
    append_log(image, "REMAP - BLUE SKY FILTER\n");
    return 1;
}
