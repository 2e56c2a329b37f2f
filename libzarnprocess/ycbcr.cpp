// The reversible integer luminance/colour-difference form and the luminance
// star killer.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>

#include <cstddef>

const char* const LOG_RGB_TO_YCBCR = "RGB - RGB TO YCBCR\n";
const char* const LOG_YCBCR_TO_RGB = "YCBCR - YCBCR TO RGB\n";
const char* const LOG_STAR_KILLER_FINAL = "YCBCR - STAR KILLER FINAL\n";

ZARN_VECTOR_CLONES
void ycbcr_of_pixels(uint32_t* pixels, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) {
        const uint32_t p = pixels[i];
        const int r = channel_hi(p), g = channel_mid(p), b = channel_lo(p);
        const int y = (r + 2 * g + b) >> 2;
        pixels[i] = pack_channels(clamp_byte(y), clamp_byte((y - b + 255) >> 1),
                                  clamp_byte((y - r + 255) >> 1));
    }
}

ZARN_VECTOR_CLONES
void rgb_of_pixels(uint32_t* pixels, size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) {
        const uint32_t p = pixels[i];
        const int y = channel_hi(p);
        const int r = y - 2 * channel_lo(p) + 254, b = y - 2 * channel_mid(p) + 254;
        pixels[i] = pack_channels(clamp_byte(r), clamp_byte((4 * y - b - r) >> 1), clamp_byte(b));
    }
}

int rgb_to_ycbcr(int flag, image_buffer* image) {
    if (!flag)
        return 1;
    parallel_pixels(
        image, [image](size_t begin, size_t end) { ycbcr_of_pixels(image->pixels, begin, end); });
    image->type = IMAGE_YCBCR;
    append_log(image, "%s", LOG_RGB_TO_YCBCR);
    return 1;
}

int ycbcr_to_rgb(image_buffer* image) {
    parallel_pixels(
        image, [image](size_t begin, size_t end) { rgb_of_pixels(image->pixels, begin, end); });
    image->type = IMAGE_RGB;
    append_log(image, "%s", LOG_YCBCR_TO_RGB);
    return 1;
}

namespace {

constexpr int FINAL_STAR_CHUNK = 256;

// For n pixels from row on: the greatest and least luminance of the seven
// neighbours other than the left one (the row above is final, the row
// below and the right neighbour untouched), in a loop that vectorises.
ZARN_VECTOR_CLONES
void neighbour_extremes(const uint32_t* __restrict row, ptrdiff_t w, int n, int* __restrict mx,
                        int* __restrict mn) {
    for (int i = 0; i < n; i++) {
        const int around[7] = {channel_hi(row[i - w - 1]), channel_hi(row[i - w]),
                               channel_hi(row[i - w + 1]), channel_hi(row[i + 1]),
                               channel_hi(row[i + w - 1]), channel_hi(row[i + w]),
                               channel_hi(row[i + w + 1])};
        int hi = 0, lo = 255;
        for (int y : around) {
            hi = y > hi ? y : hi;
            lo = y < lo ? y : lo;
        }
        mx[i] = hi;
        mn[i] = lo;
    }
}

// The luminance y limited to half the spread of its neighbours' extremes
// beyond them.
inline int limit_luminance(int y, int hi, int lo) {
    const int d = (hi - lo) / 2;
    return y > hi + d ? hi + d : (y < lo - d ? lo - d : y);
}

// Every pixel of a run limited as if its left neighbour kept its value, all
// at once: right for every pixel whose left neighbour is not changed, which
// is most of them.
ZARN_VECTOR_CLONES
void guess_limits(const uint32_t* __restrict run, int n, const int* __restrict mx,
                  const int* __restrict mn, int* __restrict guess) {
    for (int i = 0; i < n; i++) {
        const int left = channel_hi(run[i - 1]);
        guess[i] =
            limit_luminance(channel_hi(run[i]), std::max(mx[i], left), std::min(mn[i], left));
    }
}

} // namespace

void star_killer_final_row(uint32_t* row, int w) {
    for (int c0 = 1; c0 <= w - 2; c0 += FINAL_STAR_CHUNK) {
        int mx[FINAL_STAR_CHUNK], mn[FINAL_STAR_CHUNK], guess[FINAL_STAR_CHUNK];
        const int n = std::min(FINAL_STAR_CHUNK, w - 1 - c0);
        neighbour_extremes(row + c0, w, n, mx, mn);
        guess_limits(row + c0, n, mx, mn, guess);
        // Only a pixel whose left neighbour has just changed is limited
        // again, with the neighbour's new value.
        bool left_changed = false;
        for (int i = 0; i < n; i++) {
            const int c = c0 + i;
            const int y = channel_hi(row[c]);
            int limited = guess[i];
            if (left_changed) {
                const int left = channel_hi(row[c - 1]);
                limited = limit_luminance(y, std::max(mx[i], left), std::min(mn[i], left));
            }
            left_changed = limited != y;
            if (left_changed)
                row[c] = (row[c] & 0xFF00FFFFu) | (static_cast<uint32_t>(limited) << 16);
        }
    }
}

int star_killer_final(int flag, image_buffer* image) {
    if (!flag)
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    // In place and in raster order: the row above is final, the left
    // neighbour already limited, the rest untouched. One thread: its work
    // is too light for rows to wait on each other.
    for (int r = 1; r <= h - 2; r++)
        star_killer_final_row(image->pixels + static_cast<size_t>(r) * w, w);
    append_log(image, "%s", LOG_STAR_KILLER_FINAL);
    return 1;
}
