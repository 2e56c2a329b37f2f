// Tone remap: black point, automatic exposure, white point and gamma bring
// the linear samples back onto the 12-bit range.
#include "libzarnprocess/tone_remap.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int SATURATED = 3685;
constexpr int TARGET_MEAN = 92;

int gain_multiplier(int gaincode) {
    return gaincode == 1 ? 2 : gaincode == 2 ? 4 : 1;
}

block_planes make_block_planes(image_buffer* image, int32_t* scratch_plane) {
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    int b = h >= 240 && w >= 320 ? 16 : 4;
    block_planes planes{scratch_plane, h / b, w / b, (h / b) * (w / b)};
    const int32_t* p = samples(image);
    int cells = (b / 2) * (b / 2);
    // Rows of blocks are independent.
    parallel_rows(0, planes.rows, 4, [&](int first_block_row, int end_block_row) {
        for (int br = first_block_row; br < end_block_row; ++br) {
            for (int bc = 0; bc < planes.columns; ++bc) {
                // Wide sums: manual gains may leave very large samples.
                int64_t red = 0;
                int64_t green = 0;
                int64_t blue = 0;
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
    });
    return planes;
}

int32_t colour_plane_maximum(const block_planes& planes) {
    return *std::max_element(planes.values, planes.values + 3 * planes.n);
}

int count_below(const block_planes& planes, int32_t level) {
    return static_cast<int>(std::count_if(planes.values, planes.values + 3 * planes.n,
                                          [level](int32_t v) { return v < level; }));
}

int32_t saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

int32_t scaled(int32_t value, double x) {
    return truncate_to_int(x * value);
}

// The exposure search: a shrinking step around the start, moving to the
// neighbour of lower cost.
double search_exposure(const block_planes& planes, double x, double floor) {
    double step = x / 2;
    int start_cost = exposure_cost(planes, x);
    for (int iteration = 0; iteration < 8; ++iteration) {
        double up = x + step;
        int up_cost = exposure_cost(planes, up);
        double down = up - (step + step);
        if (down < 0) {
            down = 0;
        }
        int down_cost = exposure_cost(planes, down);
        double next = down + step;
        if (up_cost < start_cost && up_cost < down_cost) {
            next = next + step;
        } else if (down_cost < start_cost) {
            next = next - step;
            if (next < floor) {
                next = floor;
            }
        }
        x = next;
        step = step * 0.6;
    }
    return x;
}

// Samples from the black point on, times the exposure, clamped to 0..4095.
ZARN_VECTOR_CLONES
void expose(int32_t* p, size_t begin, size_t end, int black, double x) {
    for (size_t i = begin; i < end; ++i) {
        p[i] = std::clamp(truncate_to_int((static_cast<double>(p[i]) - black) * x), 0, 4095);
    }
}

} // namespace

int black_point_level(const block_planes& planes, double fraction) {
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
    // The count is not reset here: it keeps growing from the last pass above.
    while (count < wanted && t < max) {
        count += count_below(planes, t);
        t += 1;
    }
    return t;
}

exposure_stats exposure_statistics(const block_planes& planes, double x) {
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
            int32_t red = scaled(planes.red()[i], x);
            int32_t green = scaled(planes.green()[i], x);
            int32_t blue = scaled(planes.blue()[i], x);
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
    stats.satpct = 1000 * saturated / planes.n;
    stats.peaks = peaks;
    return stats;
}

int exposure_cost(const block_planes& planes, double x) {
    if (x == 0) {
        return 1000000;
    }
    const raw_metadata_cache* cache = raw_metadata();
    exposure_stats stats = exposure_statistics(planes, x);
    int d = std::abs(stats.mean - TARGET_MEAN);
    int cost = d * d / 100 + 2 * d;
    cost += cache->env_lighting != 0 ? 5 * stats.satpct : 3 * stats.satpct / 2;
    if (stats.peaks > 2 * cache->central_saturation_count + 20) {
        cost += truncate_to_int(x * 100000);
    }
    double gained = cache->gaincode == 1 ? x * 2 : cache->gaincode == 2 ? x * 4 : x;
    if (gained > 6.0) {
        int k = truncate_to_int((gained - 6.0) * 10);
        cost += k < 10 ? 10 * k : 1000000;
    }
    return cost;
}

int tone_remap(image_buffer* image, int32_t* scratch_plane, processing_params* params) {
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    if (h < 32 || w < 32) {
        clamp_samples(image, 0, 4095);
        return 1;
    }
    const raw_metadata_cache* cache = raw_metadata();
    int z = gain_multiplier(cache->gaincode);
    block_planes planes = make_block_planes(image, scratch_plane);

    int black = params->blackpoint_value;
    if (params->blackpoint_manual == 0) {
        black = std::min(black_point_level(planes, 0.01), colour_plane_maximum(planes) / 8);
    }
    params->black_point = black;
    for (int i = 0; i < 3 * planes.n; ++i) {
        planes.values[i] = saturate(std::max<int64_t>(int64_t{planes.values[i]} - black, 0));
    }

    double x = 6.0 / z;
    int mean = cache->imageaverage;
    if (x * mean >= TARGET_MEAN) {
        x = static_cast<double>(TARGET_MEAN) / mean;
    }
    // Uncompressed data (gamma code 3) must keep its white point in range.
    double floor = cache->gammacode == 3 && black < 4095 ? 4095.0 / (4095 - black) : 0.0;
    x = search_exposure(planes, x, floor);
    exposure_stats final_stats = exposure_statistics(planes, x);

    int white = truncate_to_int(4095 / x + black);
    double ratio = 1.0;
    if (params->whitepoint_manual != 0) {
        ratio = params->whitepoint_value / (static_cast<double>(white) + 1);
        white = params->whitepoint_value;
        if (white <= black) {
            white = saturate(int64_t{black} + 1);
        }
        x = 4095.0 / (static_cast<double>(white) - black);
    }

    int32_t* p = samples(image);
    parallel_pixels(image, [&](size_t begin, size_t end) { expose(p, begin, end, black, x); });

    for (int i = 0; i < planes.n; ++i) {
        planes.luminance()[i] = static_cast<int32_t>(
            (int64_t{planes.red()[i]} + 2 * int64_t{planes.green()[i]} + planes.blue()[i]) >> 2);
    }
    double gamma = params->gamma_value;
    double max_slope = 6 * ratio;
    if (params->gamma_manual == 0) {
        double limit = cache->gaincode <= 0 ? 2.8 * ratio : 2.5 * ratio;
        if (cache->gaincode <= 0) {
            max_slope = 7 * ratio;
        }
        gamma = estimate_gamma(planes.luminance(), planes.n, black, white, limit);
    }
    build_gamma_table(image, gamma, z * x, max_slope);
    const int32_t* table = gamma_table();
    parallel_pixels(image, [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            p[i] = table[p[i]];
        }
    });

    params->gamma = gamma;
    params->exposure = x;
    params->white_point = white;
    append_log(image, "REMAP BP %d  G %.1f  X %.2f  MEAN %d  SATPCT %.1f\n", black, gamma, x,
               final_stats.mean, final_stats.satpct * 0.1);
    return 1;
}
