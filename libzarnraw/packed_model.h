// An adaptive model as the decoder's loop holds it: the table in the bytes of
// one register, so that the symbol search is a few word operations without a
// loop, the update one addition, and the next sample's search
// never waits on a table in memory that this sample wrote.
#ifndef ZARNRAW_PACKED_MODEL_H
#define ZARNRAW_PACKED_MODEL_H

#include "libzarnraw/coder.h"
#include "libzarnraw/zarnraw.h"

#include <algorithm>
#include <cstdint>

template <int top> class packed_model {
    static_assert(top == 3 || top == 7, "the decoder's models have 4 or 8 symbols");

  public:
    // A model on the scale 63 with adapt shift 2, as the decoder's start
    // leaves it.
    explicit packed_model(const cdf* model)
        : progress_(uint32_t(from_top_of(model->cursor)) +
                    uint32_t(model->interval) * INTERVAL_UNIT +
                    uint32_t(model->interval - model->counter + 1) * REMAINING_UNIT) {
        for (int k = 0; k <= top; ++k) {
            cum_ |= uint64_t(model->cum[k]) << (8 * k);
        }
    }

    void store(cdf* model) const {
        for (int k = 0; k <= top; ++k) {
            model->cum[k] = int32_t((cum_ >> (8 * k)) & 0xFF);
        }
        const int32_t interval = int32_t((progress_ / INTERVAL_UNIT) & 0xFF);
        model->cursor = (56 - int32_t(progress_ & 63)) / 8;
        model->counter = interval + 1 - int32_t(progress_ / REMAINING_UNIT);
        model->interval = interval;
    }

    // Where symbol's byte lies below the top of a register: 56 - 8 * symbol.
    static constexpr int from_top_of(int symbol) { return 56 - 8 * symbol; }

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

    // The symbol of an offset x that lies inside the interval (x < range):
    // the symbols whose spans end above x are 0 to symbol, and
    // cum[k] * r / 4 > x exactly when cum[k] * r >= 4x + 4. That is compared
    // in 16-bit lanes without a division; the symbol's lower end and width
    // follow from where the last such span lies.
    struct narrowing {
        int symbol;
        int from_top; // from_top_of(symbol)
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
        return {7 - (from_top >> 3), from_top, uint32_t((lowers << from_top) >> 56),
                uint32_t(width_on_top >> 56), __builtin_clzll(width_on_top)};
    }

    // cdf_update.
    void update(int symbol) { update_from_top(from_top_of(symbol)); }

    // cdf_update of the symbol whose byte lies from_top bits below the top.
    __attribute__((always_inline)) void update_from_top(int symbol_from_top) {
        // Byte k: cum[k] - cum[k + 1] (the table falls, so no byte borrows).
        const uint64_t spans = cum_ - (cum_ >> 8);
        const int donor_from_top = int(progress_ & 63);
        // The donor's span tops spans << donor_from_top. It gives one unit
        // to the symbol when it has two or more: bytes donor + 1 to symbol
        // gain one, bytes symbol + 1 to donor lose one. No byte leaves
        // 0..63, so no carry or borrow crosses a byte.
        // Whether it gives and whether the cursor moves depend on the
        // data: masks, not branches.
        const uint64_t gives = opaque(uint64_t{0} - (((spans << donor_from_top) >> 57) != 0));
        const uint64_t step = (ONE_BITS >> symbol_from_top) - (ONE_BITS >> donor_from_top);
        cum_ += step & gives;
        // When the count is used up the cursor moves on to the next symbol
        // (N + 1 is a power of two), whose span, shifted, is the interval.
        const uint32_t next_from_top =
            top == 7 ? uint32_t(donor_from_top - 8) & 56 : uint32_t(donor_from_top - 8) | 32;
        const uint32_t next_interval = uint32_t((spans << next_from_top) >> (56 + ADAPT_SHIFT));
        const uint32_t moved = next_interval * (INTERVAL_UNIT + REMAINING_UNIT) + next_from_top;
        const uint32_t moves = opaque(0u - (progress_ < 2 * REMAINING_UNIT));
        const uint32_t counted = progress_ - REMAINING_UNIT;
        progress_ = counted ^ ((counted ^ moved) & moves);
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

    // Fields of progress_ above the cursor's from_top_of (bits 0-5).
    static constexpr uint32_t INTERVAL_UNIT = 1 << 8;
    static constexpr uint32_t REMAINING_UNIT = 1 << 16;

    // Byte k holds cum[k] for k = 0..top; the bytes above are 0 and read as
    // cum[top + 1] = 0.
    uint64_t cum_ = 0;
    // The cursor, the interval and interval - counter + 1 (the symbols
    // left before the cursor moves, plus one: 0 to 15) in one word, so
    // that counting is one subtraction and moving one selection. The
    // interval is at most 62 >> ADAPT_SHIFT.
    uint32_t progress_;
};

#endif
