// Unsharp mask on the luminance, gated by the local edge strength.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

constexpr int KERNEL_RADIUS = SHARPEN_RADIUS;
constexpr int KERNEL[7][7] = {
    {0, 0, 1, 2, 1, 0, 0},    {0, 2, 5, 7, 5, 2, 0},    {1, 5, 13, 18, 13, 5, 1},
    {2, 7, 18, 40, 18, 7, 2}, {1, 5, 13, 18, 13, 5, 1}, {0, 2, 5, 7, 5, 2, 0},
    {0, 0, 1, 2, 1, 0, 0},
};

// Beyond this amount the sharpening term would overflow an int; amounts from
// a property file are held to it.
constexpr double MAX_AMOUNT = 128.0;

double sharpen_amount(double given) {
    if (raw_metadata()->imgr_type == 99)
        return given;
    if (raw_metadata()->imageaverage < 64)
        return 0.4;
    return raw_metadata()->env_lighting > 0 ? 0.8 : given;
}

// Columns of a row taken at once.
constexpr int UNSHARP_CHUNK = 256;

// The sums and steps of the columns around a run of a row, from which the
// kernel and the edge strength take what they need: the kernel is the same
// up and down and left and right, so rows k above and below are summed
// first, and the greatest step over 3 x 3 pixels is the greatest over
// 3 columns of each column's greatest over 3 rows. Integer sums, so the
// order does not change them.
struct column_terms {
    int centre[UNSHARP_CHUNK + 6], near[UNSHARP_CHUNK + 6], mid[UNSHARP_CHUNK + 6],
        far[UNSHARP_CHUNK + 6];      // rows 0, 1, 2 and 3 away
    int steepest[UNSHARP_CHUNK + 2]; // greatest step in 3 rows
};

// The greatest step to the left or upward neighbour of the pixel at p.
inline int step_at(const int* p, ptrdiff_t w) {
    return std::max(std::abs(p[0] - p[-1]), std::abs(p[0] - p[-w]));
}

// One row of sharpened luminance, branch-free so that it vectorises: a
// pixel without gain comes out as it went in.
struct sharpened_row {
    ZARN_VECTOR_LOOP static void run(const int* y, ptrdiff_t w, int gain, uint32_t* out);
};

void sharpened_row::run(const int* y, ptrdiff_t w, int gain, uint32_t* out) {
    column_terms t;
    for (int c0 = KERNEL_RADIUS; c0 <= w - 1 - KERNEL_RADIUS; c0 += UNSHARP_CHUNK) {
        const int n = std::min<int>(UNSHARP_CHUNK, static_cast<int>(w) - KERNEL_RADIUS - c0);
        for (int k = 0; k < n + 6; k++) {
            const int* p = y + c0 - 3 + k;
            t.centre[k] = p[0];
            t.near[k] = p[-w] + p[w];
            t.mid[k] = p[-2 * w] + p[2 * w];
            t.far[k] = p[-3 * w] + p[3 * w];
        }
        for (int k = 0; k < n + 2; k++) {
            const int* p = y + c0 - 1 + k;
            t.steepest[k] = std::max(std::max(step_at(p - w, w), step_at(p, w)), step_at(p + w, w));
        }
        for (int i = 0; i < n; i++) {
            const int c = c0 + i;
            const int left = t.steepest[i], middle = t.steepest[i + 1], right = t.steepest[i + 2];
            const int e = std::max(std::max(left, middle), right);
            auto pair = [i](const int* v, int d) { return v[i + 3 - d] + v[i + 3 + d]; };
            const int blur = KERNEL[3][3] * t.centre[i + 3] + KERNEL[3][4] * pair(t.centre, 1) +
                             KERNEL[3][5] * pair(t.centre, 2) + KERNEL[3][6] * pair(t.centre, 3) +
                             KERNEL[2][3] * t.near[i + 3] + KERNEL[2][4] * pair(t.near, 1) +
                             KERNEL[2][5] * pair(t.near, 2) + KERNEL[2][6] * pair(t.near, 3) +
                             KERNEL[1][3] * t.mid[i + 3] + KERNEL[1][4] * pair(t.mid, 1) +
                             KERNEL[1][5] * pair(t.mid, 2) + KERNEL[1][6] * pair(t.mid, 3) +
                             KERNEL[0][3] * t.far[i + 3] + KERNEL[0][4] * pair(t.far, 1) +
                             KERNEL[0][5] * pair(t.far, 2) + KERNEL[0][6] * pair(t.far, 3);
            // (e - 10) * gain / 20 as a float quotient: the product (at most
            // 20 * 2^15) is exact, and a quotient that is not whole lies at
            // least 1/20 from the next whole number, far beyond the float
            // rounding, so it truncates to the integer quotient.
            const int g =
                e <= 10 ? 0
                        : (e > 30 ? gain
                                  : static_cast<int>(static_cast<float>((e - 10) * gain) / 20.0f));
            const int v = y[c];
            const int j = g * (256 * v - blur);
            const int l = j >= 0 ? (j + 128) >> 8 : -((128 - j) >> 8);
            const int sharpened = 256 * v + l < 0 ? 0 : (256 * v + l) >> 8;
            out[c] = (out[c] & 0xFF00FFFFu) | (static_cast<uint32_t>(clamp_byte(sharpened)) << 16);
        }
    }
}

struct luminance_values {
    ZARN_VECTOR_LOOP static void run(const uint32_t* pixels, size_t count, int* y) {
        for (size_t i = 0; i < count; i++)
            y[i] = channel_hi(pixels[i]);
    }
};

} // namespace

void unsharp_row(const int* y, ptrdiff_t w, int gain, uint32_t* out) {
    run_vector_form<sharpened_row>(y, w, gain, out);
}

void luminance_of_pixels(const uint32_t* pixels, size_t count, int* y) {
    run_vector_form<luminance_values>(pixels, count, y);
}

bool sharpening(int flag, double amount, double* used, int* gain) {
    if (!flag)
        return false;
    if (raw_metadata()->imgr_type != 99 && raw_metadata()->imageaverage < 48)
        return false;
    double a = sharpen_amount(amount);
    if (!(a == a))
        a = 0;
    a = a > MAX_AMOUNT ? MAX_AMOUNT : (a < -MAX_AMOUNT ? -MAX_AMOUNT : a);
    *used = a;
    *gain = static_cast<int>(a * 256);
    return true;
}

void append_unsharp_log(image_buffer* image, double used) {
    append_log(image, "YCBCR - UNSHARP MASK 7X7 %d\n", truncate_to_int(used * 1000));
}

int unsharp_mask(int flag, image_buffer* image, int32_t* scratch_plane, double amount) {
    double a = 0;
    int gain = 0;
    if (!sharpening(flag, amount, &a, &gain))
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    int* y = scratch_plane; // the luminance as it was before the stage
    luminance_of_pixels(image->pixels, static_cast<size_t>(w) * h, y);
    // Each row reads the luminance as it was and writes only its own pixels.
    parallel_rows(KERNEL_RADIUS, h - KERNEL_RADIUS, 16, [&](int first, int end) {
        for (int r = first; r < end; r++)
            unsharp_row(y + static_cast<size_t>(r) * w, w, gain,
                        image->pixels + static_cast<size_t>(r) * w);
    });
    append_unsharp_log(image, a);
    return 1;
}
