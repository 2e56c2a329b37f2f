// resize() and resample_row(): nearest-pixel scaling that averages with the
// right-hand pixel or the row below where the scaled position falls past half.
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Per-channel mean of two packed pixels.
uint32_t average(uint32_t p, uint32_t q) {
    // Clearing the lowest bit of the three upper bytes makes their sums even, so the shift halves
    // each one without a bit crossing into the byte below. Blue keeps all its bits, and its carry
    // lands in the cleared bit 8, coming back as its top bit: 0xFF and 0x01 give 0x80.
    return ((p & 0xFEFEFEFF) + (q & 0xFEFEFEFF)) >> 1;
}

// When enlarging, the last outputs repeat the last source pixel or row so the
// average never reaches past the picture.
int enlarge_tail(int src_size, int dst_size) {
    // Shrinking needs no tail. Otherwise 2 source pixels to 5 give 5 / 4 + 1 = 2, and equal sizes
    // give 1, so the last output is a plain copy.
    return dst_size < src_size ? 0 : dst_size / (2 * src_size) + 1;
}

} // namespace

// Steps through the source like a line drawing: step is the whole part of the ratio and acc the
// remainder in units of 1/dst_width. An output whose remainder reaches half is averaged with its
// right-hand neighbour. For 5 to 2 (step 2, frac 1, half 1) the outputs are src[0], then the
// average of src[2] and src[3].
void resample_row(uint32_t* dst, const uint32_t* src, int src_width, int dst_width) {
    const int step = src_width / dst_width;
    const int frac = src_width % dst_width;
    const int half = dst_width / 2;
    const int tail = enlarge_tail(src_width, dst_width);
    int acc = 0;
    int position = 0;
    for (int i = 0; i < dst_width - tail; i++) {
        if (acc >= half) {
            // A one-pixel-wide output may reach past the last source pixel.
            const int next = position + 1 < src_width ? position + 1 : position;
            dst[i] = average(src[position], src[next]);
        } else {
            dst[i] = src[position];
        }
        acc += frac;
        position += step;
        // A remainder that reaches a whole source pixel moves position one pixel further.
        if (acc >= dst_width) {
            acc -= dst_width;
            position++;
        }
    }
    for (int i = dst_width - tail; i < dst_width; i++) {
        dst[i] = src[position < src_width ? position : src_width - 1];
    }
}

int resize(const image_buffer* src, image_buffer* dst) {
    if (src == nullptr || dst == nullptr) {
        record_error(TAG_ZARNDRAW, "resize", ERR_NULL_POINTER);
        return 0;
    }
    // Zero sizes would also divide by zero in the step ratios computed below.
    if (src->width == 0 || src->height == 0 || dst->width == 0 || dst->height == 0) {
        record_error(TAG_ZARNDRAW, "resize", "invalid image sizes");
        return 0;
    }
    // Only the source type is checked; dst is marked RGB on success.
    if (src->type != IMAGE_RGB) {
        record_error(TAG_ZARNDRAW, "resize", "RGB src/dest imgs reqd.");
        return 0;
    }
    if (src->pixels == nullptr || dst->pixels == nullptr) {
        record_error(TAG_ZARNDRAW, "resize", ERR_NULL_POINTER);
        return 0;
    }
    const int src_width = static_cast<int>(src->width);
    const int dst_width = static_cast<int>(dst->width);
    const uint32_t src_height = src->height;
    const uint32_t dst_height = dst->height;
    const uint32_t step = src_height / dst_height;
    const uint32_t frac = src_height % dst_height;
    const uint32_t half = dst_height / 2;
    const uint32_t tail = static_cast<uint32_t>(
        enlarge_tail(static_cast<int>(src_height), static_cast<int>(dst_height)));

    uint32_t* current = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * dst_width));
    uint32_t* next = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) * dst_width));
    if (current == nullptr || next == nullptr) {
        std::free(current);
        std::free(next);
        record_error(TAG_ZARNDRAW, "resize", ERR_NO_MEMORY);
        return 0;
    }
    constexpr uint32_t NONE = UINT32_MAX;
    auto source_row = [&](uint32_t row) {
        // A one-row-high output may reach past the last source row.
        return src->pixels +
               static_cast<size_t>(row < src_height ? row : src_height - 1) * src->width;
    };
    // current and next each hold one source row resampled to dst_width, and in_current and in_next
    // name that row (NONE when empty). When row advances onto the row held in next, the buffers
    // are swapped instead of resampling again.
    uint32_t row = 0;
    uint32_t sum = 0;
    uint32_t in_current = NONE;
    uint32_t in_next = NONE;
    for (uint32_t y = 0; y < dst_height - tail; y++) {
        if (row != in_current) {
            if (row == in_next) {
                std::swap(current, next);
                in_next = NONE;
            } else {
                resample_row(current, source_row(row), src_width, dst_width);
            }
            in_current = row;
        }
        // Averaging writes into current, so next keeps the plain row below. While enlarging, the
        // same row can come up again with sum still past half, and the row + 1 test then keeps the
        // already averaged current rather than averaging it twice.
        if (sum >= half && row + 1 != in_next) {
            resample_row(next, source_row(row + 1), src_width, dst_width);
            in_next = row + 1;
            for (int x = 0; x < dst_width; x++) {
                current[x] = average(current[x], next[x]);
            }
        }
        std::memcpy(dst->pixels + static_cast<size_t>(y) * dst->width, current,
                    sizeof(uint32_t) * dst_width);
        row += step;
        sum += frac;
        if (sum >= dst_height) {
            sum -= dst_height;
            row++;
        }
    }
    // When enlarging, the last tail rows copy the final source row, resampled again unless current
    // already belongs to that row.
    if (tail > 0) {
        if (row != in_current) {
            resample_row(current, source_row(row), src_width, dst_width);
        }
        for (uint32_t y = dst_height - tail; y < dst_height; y++) {
            std::memcpy(dst->pixels + static_cast<size_t>(y) * dst->width, current,
                        sizeof(uint32_t) * dst_width);
        }
    }
    std::free(current);
    std::free(next);
    dst->type = IMAGE_RGB;
    return 1;
}
