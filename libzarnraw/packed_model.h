// An adaptive model held in a vector register for the decoder's loop: the
// table cum[0..top] as 16-bit lanes (zero beyond top), so that finding a
// symbol and updating the table are a few lane operations, without loops and
// without waiting on memory the previous sample wrote.
#ifndef ZARNRAW_PACKED_MODEL_H
#define ZARNRAW_PACKED_MODEL_H

#include "libzarnraw/zarnraw.h"

#include <array>
#include <cstdint>
#include <emmintrin.h>

// UPDATE_STEP[gives][donor][symbol]: what cdf_update adds to each entry of
// cum: +1 from donor + 1 to symbol, -1 from symbol + 1 to donor, nothing when
// the donor has no unit to give.
using lane_step = std::array<int16_t, 8>;
constexpr std::array<std::array<std::array<lane_step, 8>, 8>, 2> make_update_steps() {
    std::array<std::array<std::array<lane_step, 8>, 8>, 2> steps{};
    for (int donor = 0; donor < 8; ++donor) {
        for (int symbol = 0; symbol < 8; ++symbol) {
            for (int k = 0; k < 8; ++k) {
                steps[1][donor][symbol][k] =
                    int16_t(int(k > donor && k <= symbol) - int(k > symbol && k <= donor));
            }
        }
    }
    return steps;
}
alignas(16) inline constexpr auto UPDATE_STEP = make_update_steps();

template <int top> class packed_model {
    static_assert(top == 3 || top == 7, "the decoder's models have 4 or 8 symbols");

  public:
    explicit packed_model(const cdf* model)
        : cursor_(model->cursor), counter_(model->counter), interval_(model->interval),
          adapt_shift_(model->adapt_shift) {
        for (int k = 0; k <= top; ++k) {
            table_[k] = int16_t(model->cum[k]);
        }
        cum_ = _mm_load_si128(reinterpret_cast<const __m128i*>(table_));
    }

    void store(cdf* model) {
        _mm_store_si128(reinterpret_cast<__m128i*>(table_), cum_);
        for (int k = 0; k <= top; ++k) {
            model->cum[k] = table_[k];
        }
        model->cursor = cursor_;
        model->counter = counter_;
        model->interval = interval_;
    }

    // The symbol whose span holds t (the coded value's offset from low, plus
    // one, modulo 65536) and its part [lower, upper) of range. A symbol k
    // is above cum[k + 1] once 4t - 1 >= cum[k + 1] * r, which is the
    // truncated quotient (4t - 1) / r compared without dividing.
    struct found {
        int symbol;
        uint32_t lower, upper;
    };
    __attribute__((always_inline)) found find(uint32_t t, uint32_t range) {
        const int r = int(range >> 4) & 15;
        const __m128i products = _mm_mullo_epi16(cum_, _mm_set1_epi16(int16_t(r)));
        // cum[0] takes no part in the search: it counts as above every value.
        const __m128i compared = _mm_or_si128(products, _mm_cvtsi32_si128(0x7FFF));
        // Every product is at most 62 * 15, so t beyond 256 compares alike.
        const int scaled = 4 * int(t < 256 ? t : 256) - 1;
        int above = _mm_movemask_epi8(_mm_cmpgt_epi16(compared, _mm_set1_epi16(int16_t(scaled))));
        if constexpr (top < 7) {
            above &= (1 << (2 * (top + 1))) - 1;
        }
        // The table falls strictly: the entries above form a prefix, two
        // mask bits each.
        const int symbol = (31 - __builtin_clz(uint32_t(above))) >> 1;
        // The span's ends scaled by 4; the top symbol's upper end is range.
        alignas(16) int16_t ends[16] = {};
        _mm_store_si128(reinterpret_cast<__m128i*>(ends),
                        _mm_insert_epi16(products, int(range << 2), 0));
        return {symbol, uint32_t(ends[symbol + 1]) >> 2, uint32_t(ends[symbol]) >> 2};
    }

    // cdf_update.
    __attribute__((always_inline)) void update(int symbol) {
        _mm_store_si128(reinterpret_cast<__m128i*>(table_), cum_);
        const int32_t donor = cursor_;
        const bool moves = counter_ >= interval_;
        const int32_t next = (donor + 1) & top;
        const int32_t next_interval = (table_[next] - table_[next + 1]) >> adapt_shift_;
        cursor_ = moves ? next : donor;
        interval_ = moves ? next_interval : interval_;
        counter_ = moves ? 1 : counter_ + 1;
        const int gives = table_[donor] - table_[donor + 1] > 1;
        cum_ = _mm_add_epi16(
            cum_, _mm_load_si128(reinterpret_cast<const __m128i*>(&UPDATE_STEP[gives][donor][symbol])));
    }

  private:
    __m128i cum_;
    // cum[0..top] and zeros: cum[top + 1] = 0 and room for a whole vector.
    alignas(16) int16_t table_[16] = {};
    int32_t cursor_, counter_, interval_, adapt_shift_;
};

#endif
