// An adaptive model as the decoder's loop holds it: the table in the bytes of
// one register, so that the symbol search is a few word operations without a
// loop, the update one addition, and the next sample's search
// never waits on a table in memory that this sample wrote.
#ifndef ZARNRAW_PACKED_MODEL_H
#define ZARNRAW_PACKED_MODEL_H

#include "libzarnraw/coder.h"
#include "libzarnraw/zarnraw.h"

#include <algorithm>
#include <array>
#include <cstdint>

// UPDATE_STEP[gives][donor][symbol]: what cdf_update adds to the table's
// bytes, one to donor + 1 to symbol and minus one to symbol + 1 to donor
// (modulo 2^64, so that one addition does both); nothing when the donor has
// no unit to give. No entry leaves 0..63, so no carry crosses a byte.
constexpr std::array<std::array<std::array<uint64_t, 8>, 8>, 2> make_update_steps() {
    std::array<std::array<std::array<uint64_t, 8>, 8>, 2> steps{};
    for (int donor = 0; donor < 8; ++donor) {
        for (int symbol = 0; symbol < 8; ++symbol) {
            for (int k = 0; k < 8; ++k) {
                const uint64_t byte = uint64_t{1} << (8 * k);
                steps[1][donor][symbol] += k > donor && k <= symbol ? byte : 0;
                steps[1][donor][symbol] -= k > symbol && k <= donor ? byte : 0;
            }
        }
    }
    return steps;
}
inline constexpr auto UPDATE_STEP = make_update_steps();

template <int top> class packed_model {
    static_assert(top == 3 || top == 7, "the decoder's models have 4 or 8 symbols");

  public:
    // A model on the scale 63 with adapt shift 2, as the decoder's start
    // leaves it.
    explicit packed_model(const cdf* model)
        : cursor_(model->cursor), interval_(model->interval),
          remaining_(model->interval - model->counter) {
        for (int k = 0; k <= top; ++k) {
            cum_ |= uint64_t(model->cum[k]) << (8 * k);
        }
    }

    void store(cdf* model) const {
        for (int k = 0; k <= top; ++k) {
            model->cum[k] = int32_t((cum_ >> (8 * k)) & 0xFF);
        }
        model->cursor = cursor_;
        model->counter = interval_ - remaining_;
        model->interval = interval_;
    }

    // The symbol whose span holds t (the coded value's offset from low, plus
    // one, modulo 65536) and its part [lower, upper) of range.
    struct found {
        int symbol;
        uint32_t lower, upper;
    };
    __attribute__((always_inline)) found find(uint32_t t, uint32_t range) const {
        const uint32_t r = (range >> 4) & 15;
        // The entries above the target (4t - 1) / r, truncated toward zero,
        // are those not below bound = (4t + r - 1) / r, which needs no sign
        // (0 for t = 0). Entries after cum[0] lie in 1..62, so a bound beyond
        // 63 compares with them as 63 does, and cum[0] = 63 is never below it.
        const uint64_t quotient = (uint64_t(4 * t + (r - 1)) * QUOTIENT_FACTOR[range & 255]) >> 32;
        const uint64_t bound = std::min<uint64_t>(quotient, 63);
        // Bit 7 of each entry's byte stays set where the entry is not below
        // bound: the table falls strictly, so these are cum[0..symbol]. No
        // entry borrows from the one above it.
        const uint64_t above = ((cum_ | MARKS) - bound * ONE_BITS) & MARKS;
        const int last_mark = highest_bit(above);
        const uint64_t from_symbol = span_ends(range, r) >> (last_mark - 7);
        const int symbol = last_mark >> 3;
        const uint32_t upper = uint32_t(from_symbol & 0xFF);
        const uint32_t lower = uint32_t((from_symbol >> 8) & 0xFF);
        return {symbol, lower, upper};
    }

    // The part [lower, upper) of range that a symbol owns.
    found span_of(int symbol, uint32_t range) const {
        const uint64_t from_symbol = span_ends(range, range >> 4) >> (8 * symbol);
        return {symbol, uint32_t((from_symbol >> 8) & 0xFF), uint32_t(from_symbol & 0xFF)};
    }

    // The symbol of an offset x that lies inside the interval (x < range):
    // the symbols whose spans end above x are 0 to symbol, and
    // cum[k] * r / 4 > x exactly when cum[k] * r >= 4x + 4. That is compared
    // in 16-bit lanes without a division; the symbol's lower end and width
    // follow from where the last such span lies.
    struct narrowing {
        int symbol;
        uint32_t lower, width;
        int shift; // renormalises the width
    };
    __attribute__((always_inline)) narrowing find_inside(uint32_t x, uint32_t range) const {
        const uint64_t r = range >> 4;
        const uint64_t cum = cum_;
        // Lane k of even or odd plus against holds cum[k] * r + 0x8000 - 4x - 4
        // (no lane borrows or carries): bit 15 is set where the span of k
        // ends above x. Lane 0 takes 255 for cum[0], so that symbol 0 always
        // counts (its span ends at range, which is above x). Bit 8k + 7 of
        // above is that bit of symbol k.
        const uint64_t even = ((cum & EVEN_BYTES) | 0xFF) * r;
        const uint64_t odd = ((cum >> 8) & EVEN_BYTES) * r;
        const uint64_t against = (LANE_BIAS - 4 * LANE_ONES) - uint64_t(x) * (4 * LANE_ONES);
        const uint64_t above =
            (((even + against) & LANE_MARKS) >> 8) | ((odd + against) & LANE_MARKS);
        const int from_top = __builtin_clzll(above); // 56 - 8 * symbol
        const uint64_t ends =
            ((((even >> 2) & EVEN_BYTES) | (((odd >> 2) & EVEN_BYTES) << 8)) & ~uint64_t{0xFF}) |
            range;
        const uint64_t lowers = ends >> 8;
        // The bytes of ends fall, so no byte borrows; each width is 2 or more.
        const uint64_t width_on_top = (ends - lowers) << from_top;
        return {7 - (from_top >> 3), uint32_t((lowers << from_top) >> 56),
                uint32_t(width_on_top >> 56), __builtin_clzll(width_on_top)};
    }

    // cdf_update.
    __attribute__((always_inline)) void update(int symbol) {
        // Byte k: cum[k] - cum[k + 1] (the table falls, so no byte borrows).
        const uint64_t spans = cum_ - (cum_ >> 8);
        // Whether the cursor moves on depends on the data: masks, not a
        // branch.
        const int32_t donor = cursor_;
        const int32_t moves = opaque(-int32_t(remaining_ <= 0));
        const int32_t next = (donor + 1) & top;
        const int32_t next_interval = int32_t((spans >> (8 * next)) & 0xFF) >> ADAPT_SHIFT;
        cursor_ = donor + ((next - donor) & moves);
        interval_ += (next_interval - interval_) & moves;
        remaining_ = (remaining_ + ((interval_ - remaining_) & moves)) - 1;
        const bool gives = ((spans >> (8 * donor)) & 0xFF) > 1;
        cum_ += UPDATE_STEP[gives][donor][symbol];
    }

  private:
    // Byte k: where symbol k's span ends in range, cum[k] * r / 4, and range
    // itself for k = 0. Worked out for all symbols at once, before the
    // symbol is known, as 16-bit lanes (cum[k] * r is at most 63 * 15).
    uint64_t span_ends(uint32_t range, uint32_t r) const {
        const uint64_t cum = cum_;
        const uint64_t even = (((cum & EVEN_BYTES) * r) >> 2) & EVEN_BYTES;
        const uint64_t odd = ((((cum >> 8) & EVEN_BYTES) * r) >> 2) & EVEN_BYTES;
        return ((even | (odd << 8)) & ~uint64_t{0xFF}) | range;
    }

    static constexpr int ADAPT_SHIFT = 2;
    static constexpr uint64_t ONE_BITS = 0x0101010101010101;
    static constexpr uint64_t EVEN_BYTES = 0x00FF00FF00FF00FF;
    static constexpr uint64_t LANE_ONES = 0x0001000100010001;
    static constexpr uint64_t LANE_BIAS = 0x8000 * LANE_ONES;
    static constexpr uint64_t LANE_MARKS = LANE_BIAS;
    // Bit 7 of the bytes of cum[0..top].
    static constexpr uint64_t MARKS = 0x8080808080808080 >> (8 * (7 - top));

    // Byte k holds cum[k] for k = 0..top; the bytes above are 0 and read as
    // cum[top + 1] = 0.
    uint64_t cum_ = 0;
    int32_t cursor_, interval_;
    int32_t remaining_; // interval - counter: symbols left before the cursor moves
};

#endif
