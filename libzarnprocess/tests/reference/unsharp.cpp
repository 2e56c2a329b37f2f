// The unsharp mask one pixel at a time.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "reference_stages.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace {

constexpr int KERNEL_RADIUS = 3;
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

// One row of sharpened luminance.
void sharpen_row(const int* y, ptrdiff_t w, int ai, uint32_t* out) {
    for (int c = KERNEL_RADIUS; c <= w - 1 - KERNEL_RADIUS; c++) {
        const int e = edge_strength(y, w, c);
        const int g = e <= 10 ? 0 : (e > 30 ? ai : (e - 10) * ai / 20);
        const int v = y[c];
        const int j = g * (256 * v - blur_at(y, w, c));
        const int l = j >= 0 ? (j + 128) >> 8 : -((128 - j) >> 8);
        const int sharpened = 256 * v + l < 0 ? 0 : (256 * v + l) >> 8;
        out[c] = (out[c] & 0xFF00FFFFu) | (static_cast<uint32_t>(clamp_byte(sharpened)) << 16);
    }
}

} // namespace

int reference_unsharp_mask(int flag, image_buffer* image, int32_t* scratch_plane, double amount) {
    if (!flag)
        return 1;
    if (raw_metadata()->imgr_type != 99 && raw_metadata()->imageaverage < 48)
        return 1;
    double a = sharpen_amount(amount);
    if (!(a == a))
        a = 0;
    a = a > MAX_AMOUNT ? MAX_AMOUNT : (a < -MAX_AMOUNT ? -MAX_AMOUNT : a);
    const int ai = static_cast<int>(a * 256);

    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    const size_t count = static_cast<size_t>(w) * h;
    int* y = scratch_plane; // the luminance as it was before the stage
    for (size_t i = 0; i < count; i++)
        y[i] = channel_hi(image->pixels[i]);
    for (int r = KERNEL_RADIUS; r <= h - 1 - KERNEL_RADIUS; r++)
        sharpen_row(y + static_cast<size_t>(r) * w, w, ai,
                    image->pixels + static_cast<size_t>(r) * w);
    append_log(image, "YCBCR - UNSHARP MASK 7X7 %d\n", truncate_to_int(a * 1000));
    return 1;
}
