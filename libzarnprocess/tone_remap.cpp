// Tone remap: black point, automatic exposure, white point and gamma bring
// the linear samples back onto the 12-bit range.
#include "libzarnprocess/tone_remap.h"
#include "libzarnprocess/clamped_reals.h"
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

// Columns of a block row summed at once: twice this many 64-bit sums fit
// the stack of any thread.
constexpr int SUM_COLUMNS = 512;

// Every column from first on, summed over the even and over the odd rows of
// the block row that starts at row top; exact integer sums, in loops that
// vectorise.
ZARN_VECTOR_CLONES
void column_sums(const int32_t* p, size_t w, int top, int b, int first, int count,
                 int64_t* __restrict even_rows, int64_t* __restrict odd_rows) {
    const int32_t* even = p + top * w + first;
    for (int k = 0; k < count; ++k) {
        even_rows[k] = even[k];
        odd_rows[k] = even[w + k];
    }
    for (int r = top + 2; r < top + b; r += 2) {
        even = p + r * w + first;
        for (int k = 0; k < count; ++k) {
            even_rows[k] += even[k];
            odd_rows[k] += even[w + k];
        }
    }
}

block_planes make_block_planes(image_buffer* image, int32_t* scratch_plane) {
    int w = static_cast<int>(image->width);
    int h = static_cast<int>(image->height);
    int b = h >= 240 && w >= 320 ? 16 : 4;
    block_planes planes{scratch_plane, h / b, w / b, (h / b) * (w / b)};
    const int32_t* p = samples(image);
    int cells = (b / 2) * (b / 2);
    const int blocks_per_pass = SUM_COLUMNS / b;
    // Rows of blocks are independent. Wide sums: manual gains may leave very
    // large samples. Red is the even rows' even columns, green their odd
    // columns, blue the odd rows' odd columns.
    parallel_rows(0, planes.rows, 4, [&](int first_block_row, int end_block_row) {
        int64_t even_rows[SUM_COLUMNS];
        int64_t odd_rows[SUM_COLUMNS];
        for (int br = first_block_row; br < end_block_row; ++br) {
            for (int bc0 = 0; bc0 < planes.columns; bc0 += blocks_per_pass) {
                const int blocks = std::min(blocks_per_pass, planes.columns - bc0);
                column_sums(p, static_cast<size_t>(w), br * b, b, bc0 * b, blocks * b, even_rows,
                            odd_rows);
                for (int k = 0; k < blocks; ++k) {
                    int64_t red = 0;
                    int64_t green = 0;
                    int64_t blue = 0;
                    for (int c = k * b; c < (k + 1) * b; c += 2) {
                        red += even_rows[c];
                        green += even_rows[c + 1];
                        blue += odd_rows[c + 1];
                    }
                    int i = br * planes.columns + bc0 + k;
                    planes.red()[i] = static_cast<int32_t>(red / cells);
                    planes.green()[i] = static_cast<int32_t>(green / cells);
                    planes.blue()[i] = static_cast<int32_t>(blue / cells);
                }
            }
        }
    });
    return planes;
}

int32_t colour_plane_maximum(const block_planes& planes) {
    return *std::max_element(planes.values, planes.values + 3 * planes.n);
}

ZARN_VECTOR_CLONES
int count_below(const int32_t* values, int n, int32_t level) {
    int count = 0;
    for (int i = 0; i < n; ++i) {
        count += values[i] < level;
    }
    return count;
}

int32_t saturate(int64_t value) {
    return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

inline int32_t clamp_12bit(int32_t v) {
    return v < 0 ? 0 : (v > 4095 ? 4095 : v);
}

// Values converted at a time: loops that convert reals to ints vectorise
// apart from the sums and lookups that use the ints.
constexpr int RUN = 256;

// For at most RUN blocks: the red, green and blue times x, truncated and
// clamped to low..high (x made finite by finite_factor, the bounds
// parameters as in exposed_positions below).
ZARN_VECTOR_CLONES
void scale_blocks(const block_planes& planes, int first, int n, double x, double low, double high,
                  int32_t* __restrict red, int32_t* __restrict green, int32_t* __restrict blue) {
    const int32_t* r = planes.red() + first;
    const int32_t* g = planes.green() + first;
    const int32_t* b = planes.blue() + first;
    for (int i = 0; i < n; ++i) {
        red[i] = truncate_between(x * r[i], low, high);
        green[i] = truncate_between(x * g[i], low, high);
        blue[i] = truncate_between(x * b[i], low, high);
    }
}

// The sum of the clamped scaled values of n blocks, and how many have a
// saturated red.
ZARN_VECTOR_CLONES
void add_exposure_sums(const int32_t* red, const int32_t* green, const int32_t* blue, int n,
                       int64_t* sum, int* saturated) {
    int run_sum = 0; // at most 3 * 4095 * RUN
    int run_saturated = 0;
    for (int i = 0; i < n; ++i) {
        run_sum += clamp_12bit(red[i]) + clamp_12bit(green[i]) + clamp_12bit(blue[i]);
        run_saturated += red[i] >= SATURATED;
    }
    *sum += run_sum;
    *saturated += run_saturated;
}

// Saturated blocks of a primary colour among n scaled blocks.
ZARN_VECTOR_CLONES
int peak_count(const int32_t* red, const int32_t* green, const int32_t* blue, int n) {
    int peaks = 0;
    for (int i = 0; i < n; ++i) {
        const int32_t r = red[i];
        const int32_t g = green[i];
        const int32_t b = blue[i];
        peaks += (r >= SATURATED && r > g && r > b) + (g >= SATURATED && g > r && g > b);
    }
    return peaks;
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

// Samples from the black point on, times the exposure and clamped to
// low..high (NaN gives low), as gamma table positions. The bounds come in
// as parameters: constant ones make the compiler turn the min and max into
// slower selects on the ints.
ZARN_VECTOR_CLONES
void exposed_positions(const int32_t* p, int n, int black, double x, double low, double high,
                       int32_t* __restrict at) {
    for (int i = 0; i < n; ++i) {
        at[i] = truncate_between((static_cast<double>(p[i]) - black) * x, low, high);
    }
}

ZARN_VECTOR_CLONES
void look_up(int32_t* p, int n, const int32_t* __restrict at, const int32_t* __restrict table) {
    for (int i = 0; i < n; ++i) {
        p[i] = table[at[i]];
    }
}

// The samples exposed and put through the gamma table.
void expose(int32_t* p, size_t begin, size_t end, int black, double x, const int32_t* table) {
    int32_t at[RUN];
    for (size_t first = begin; first < end; first += RUN) {
        const int n = static_cast<int>(std::min<size_t>(RUN, end - first));
        exposed_positions(p + first, n, black, x, 0.0, GAMMA_TABLE_SIZE - 1, at);
        look_up(p + first, n, at, table);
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
        count = count_below(planes.values, 3 * planes.n, t);
        if (wanted <= count) {
            t = t - step;
        } else {
            t = t + step;
        }
        step = (step + 1) / 2;
    }
    // The count is not reset here: it keeps growing from the last pass above.
    while (count < wanted && t < max) {
        count += count_below(planes.values, 3 * planes.n, t);
        t += 1;
    }
    return t;
}

exposure_stats exposure_statistics(const block_planes& planes, double x) {
    // Every term is an integer, so the integer sum is the real one.
    int64_t sum = 0;
    int saturated = 0;
    int32_t red[RUN];
    int32_t green[RUN];
    int32_t blue[RUN];
    x = finite_factor(x);
    for (int first = 0; first < planes.n; first += RUN) {
        const int n = std::min(RUN, planes.n - first);
        scale_blocks(planes, first, n, x, INT32_MIN_REAL, INT32_MAX_REAL, red, green, blue);
        add_exposure_sums(red, green, blue, n, &sum, &saturated);
    }
    int peaks = 0;
    int first_column = planes.columns / 4;
    for (int br = planes.rows / 4; br < 3 * planes.rows / 4; ++br) {
        for (int bc = first_column; bc < 3 * planes.columns / 4; bc += RUN) {
            const int n = std::min(RUN, 3 * planes.columns / 4 - bc);
            scale_blocks(planes, br * planes.columns + bc, n, x, INT32_MIN_REAL, INT32_MAX_REAL,
                         red, green, blue);
            peaks += peak_count(red, green, blue, n);
        }
    }
    exposure_stats stats;
    stats.mean = truncate_to_int(static_cast<double>(sum) / (planes.n * 48));
    stats.satpct = 1000 * saturated / planes.n;
    stats.peaks = peaks;
    return stats;
}

int exposure_cost(const block_planes& planes, double x) {
    if (x == 0) {
        return 1000000;
    }
    return exposure_cost_of(exposure_statistics(planes, x), x);
}

int exposure_cost_of(const exposure_stats& stats, double x) {
    const raw_metadata_cache* cache = raw_metadata();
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

    // The gamma comes from the block planes alone, so the table is ready
    // before the samples are exposed, and both happen in one pass.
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
    int32_t* p = samples(image);
    parallel_pixels(image,
                    [&](size_t begin, size_t end) { expose(p, begin, end, black, x, table); });

    params->gamma = gamma;
    params->exposure = x;
    params->white_point = white;
    append_log(image, "REMAP BP %d  G %.1f  X %.2f  MEAN %d  SATPCT %.1f\n", black, gamma, x,
               final_stats.mean, final_stats.satpct * 0.1);
    return 1;
}
