// The reversible integer luminance/colour-difference form and the luminance
// star killer.
#include "libzarnprocess/flag_scan.h"
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>

#include <cstddef>

const char* const LOG_RGB_TO_YCBCR = "RGB - RGB TO YCBCR\n";
const char* const LOG_YCBCR_TO_RGB = "YCBCR - YCBCR TO RGB\n";
const char* const LOG_STAR_KILLER_FINAL = "YCBCR - STAR KILLER FINAL\n";

namespace {

struct ycbcr_loop {
    ZARN_VECTOR_LOOP static void run(uint32_t* pixels, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            const uint32_t p = pixels[i];
            const int r = channel_hi(p), g = channel_mid(p), b = channel_lo(p);
            const int y = (r + 2 * g + b) >> 2;
            pixels[i] = pack_channels(clamp_byte(y), clamp_byte((y - b + 255) >> 1),
                                      clamp_byte((y - r + 255) >> 1));
        }
    }
};

struct rgb_loop {
    ZARN_VECTOR_LOOP static void run(uint32_t* pixels, size_t begin, size_t end) {
        for (size_t i = begin; i < end; i++) {
            const uint32_t p = pixels[i];
            const int y = channel_hi(p);
            const int r = y - 2 * channel_lo(p) + 254, b = y - 2 * channel_mid(p) + 254;
            pixels[i] =
                pack_channels(clamp_byte(r), clamp_byte((4 * y - b - r) >> 1), clamp_byte(b));
        }
    }
};

} // namespace

void ycbcr_of_pixels(uint32_t* pixels, size_t begin, size_t end) {
    run_vector_form<ycbcr_loop>(pixels, begin, end);
}

void rgb_of_pixels(uint32_t* pixels, size_t begin, size_t end) {
    run_vector_form<rgb_loop>(pixels, begin, end);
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

// For the n + 2 columns from the one left of run[0] on: the greater and
// the lesser luminance of the pixels above and below (the row above is
// final, the row below untouched).
ZARN_VECTOR_CLONES
void column_extremes(const uint32_t* __restrict run, ptrdiff_t w, int n, int* __restrict hi,
                     int* __restrict lo) {
    for (int k = 0; k < n + 2; k++) {
        const int above = channel_hi(run[k - 1 - w]);
        const int below = channel_hi(run[k - 1 + w]);
        hi[k] = std::max(above, below);
        lo[k] = std::min(above, below);
    }
}

// The luminance y limited to half the spread of its neighbours' extremes
// beyond them. The spread is never negative, so halving is a shift.
inline int limit_luminance(int y, int hi, int lo) {
    const int d = (hi - lo) >> 1;
    return y > hi + d ? hi + d : (y < lo - d ? lo - d : y);
}

// Every pixel of a run limited as if its left neighbour kept its value, all
// at once: right for every pixel whose left neighbour is not changed, which
// is most of them. mx and mn get the greatest and least luminance of the
// seven neighbours other than the left one (the right one untouched), and
// differs[i] tells whether the guess changes the pixel.
ZARN_VECTOR_CLONES
void guess_limits(const uint32_t* __restrict run, int n, const int* __restrict column_hi,
                  const int* __restrict column_lo, int* __restrict mx, int* __restrict mn,
                  int* __restrict guess, uint8_t* __restrict differs) {
    for (int i = 0; i < n; i++) {
        const int right = channel_hi(run[i + 1]);
        const int hi =
            std::max(std::max(column_hi[i], column_hi[i + 1]), std::max(column_hi[i + 2], right));
        const int lo =
            std::min(std::min(column_lo[i], column_lo[i + 1]), std::min(column_lo[i + 2], right));
        mx[i] = hi;
        mn[i] = lo;
        const int left = channel_hi(run[i - 1]);
        const int y = channel_hi(run[i]);
        guess[i] = limit_luminance(y, std::max(hi, left), std::min(lo, left));
        differs[i] = guess[i] != y;
    }
}

void set_luminance(uint32_t* pixel, int y) {
    *pixel = (*pixel & 0xFF00FFFFu) | (static_cast<uint32_t>(y) << 16);
}

// The pixels c0 .. c0 + n - 1 (n at most FINAL_STAR_CHUNK) of a row, in
// order, the pixels before them already limited.
void limit_pixels(uint32_t* row, int w, int c0, int n) {
    int column_hi[FINAL_STAR_CHUNK + 2], column_lo[FINAL_STAR_CHUNK + 2];
    int mx[FINAL_STAR_CHUNK], mn[FINAL_STAR_CHUNK], guess[FINAL_STAR_CHUNK];
    alignas(8) uint8_t differs[FINAL_STAR_CHUNK] = {};
    uint32_t* run = row + c0;
    column_extremes(run, w, n, column_hi, column_lo);
    guess_limits(run, n, column_hi, column_lo, mx, mn, guess, differs);
    // A guess that changes its pixel is right (its left neighbour is
    // unchanged); from there on each pixel is limited again with its left
    // neighbour's new value until one stays as it was.
    for (int i = next_set_flag(differs, 0, n); i < n; i = next_set_flag(differs, i, n)) {
        set_luminance(&run[i], guess[i]);
        for (i++; i < n; i++) {
            const int left = channel_hi(run[i - 1]);
            const int y = channel_hi(run[i]);
            const int limited = limit_luminance(y, std::max(mx[i], left), std::min(mn[i], left));
            if (limited == y) {
                i++;
                break;
            }
            set_luminance(&run[i], limited);
        }
    }
}

} // namespace

void star_killer_final_row(uint32_t* row, int w) {
    for (int c0 = 1; c0 <= w - 2; c0 += FINAL_STAR_CHUNK)
        limit_pixels(row, w, c0, std::min(FINAL_STAR_CHUNK, w - 1 - c0));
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
