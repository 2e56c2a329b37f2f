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

// The greatest step to the left or upward neighbour over the 3 x 3 pixels
// around column c of the row y points at.
inline int edge_strength(const int* y, ptrdiff_t w, int c) {
    int e = 0;
    for (int dr = -1; dr <= 1; dr++) {
        const int* row = y + dr * w;
        for (int pc = c - 1; pc <= c + 1; pc++) {
            e = std::max(e, std::abs(row[pc] - row[pc - 1]));
            e = std::max(e, std::abs(row[pc] - row[pc - w]));
        }
    }
    return e;
}

inline int blur_at(const int* y, ptrdiff_t w, int c) {
    int blur = 0;
    for (int kr = 0; kr < 7; kr++) {
        const int* row = y + (kr - KERNEL_RADIUS) * w + c - KERNEL_RADIUS;
        for (int kc = 0; kc < 7; kc++)
            blur += KERNEL[kr][kc] * row[kc];
    }
    return blur;
}

} // namespace

// One row of sharpened luminance, branch-free so that it vectorises: a
// pixel without gain comes out as it went in.
ZARN_VECTOR_CLONES
void unsharp_row(const int* y, ptrdiff_t w, int gain, uint32_t* out) {
    for (int c = KERNEL_RADIUS; c <= w - 1 - KERNEL_RADIUS; c++) {
        const int e = edge_strength(y, w, c);
        const int g = e <= 10 ? 0 : (e > 30 ? gain : (e - 10) * gain / 20);
        const int v = y[c];
        const int j = g * (256 * v - blur_at(y, w, c));
        const int l = j >= 0 ? (j + 128) >> 8 : -((128 - j) >> 8);
        const int sharpened = 256 * v + l < 0 ? 0 : (256 * v + l) >> 8;
        out[c] = (out[c] & 0xFF00FFFFu) | (static_cast<uint32_t>(clamp_byte(sharpened)) << 16);
    }
}

ZARN_VECTOR_CLONES
void luminance_of_pixels(const uint32_t* pixels, size_t count, int* y) {
    for (size_t i = 0; i < count; i++)
        y[i] = channel_hi(pixels[i]);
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
