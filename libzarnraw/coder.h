// Interval arithmetic and tables shared by the decoder and the encoder: both
// must split and renormalise the range identically.
#ifndef ZARNRAW_CODER_H
#define ZARNRAW_CODER_H

#include "libzarnraw/zarnraw.h"

#include <array>
#include <cstdint>
#include <cstring>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

using coder_table = std::array<int32_t, 256>;

constexpr coder_table make_shift_table() {
    coder_table table{};
    for (int v = 1; v < 256; ++v) {
        int highest = 7;
        while ((v >> highest) == 0) {
            --highest;
        }
        table[v] = 7 - highest;
    }
    return table;
}

// Index d * 32 + e * 4 + s; d's bit 2 is the sign, d's low two bits, e and s
// are bits 0-1, 2-4 and 5-6 of the magnitude.
constexpr coder_table make_delta_table() {
    coder_table table{};
    for (int d = 0; d < 8; ++d) {
        for (int e = 0; e < 8; ++e) {
            for (int s = 0; s < 4; ++s) {
                const int magnitude = s * 32 + e * 4 + (d % 4);
                int delta = magnitude;
                if (d >= 4) {
                    delta = magnitude == 0 ? 128 : (256 - magnitude) % 256;
                }
                table[d * 32 + e * 4 + s] = delta;
            }
        }
    }
    return table;
}

// The symbol triple d * 32 + e * 4 + s that codes each sample difference.
constexpr coder_table make_symbols_of_delta() {
    const coder_table deltas = make_delta_table();
    coder_table symbols{};
    for (int index = 0; index < 256; ++index) {
        symbols[deltas[index]] = index;
    }
    return symbols;
}
inline constexpr coder_table SYMBOLS_OF_DELTA = make_symbols_of_delta();

// (n * QUOTIENT_FACTOR[range & 255]) >> 32 is n / r with r = (range >> 4) & 15
// for every 0 <= n < 2^27 (the factor exceeds 2^32 / r by less than 1), and 0
// where r is 0. Indexed by range rather than r: the decoder's loop can start
// the load a step earlier.
constexpr std::array<uint64_t, 256> make_quotient_factors() {
    std::array<uint64_t, 256> factors{};
    for (uint64_t range = 16; range < 256; ++range) {
        factors[range] = (uint64_t{1} << 32) / (range >> 4) + 1;
    }
    return factors;
}
inline constexpr std::array<uint64_t, 256> QUOTIENT_FACTOR = make_quotient_factors();

// The index of the highest set bit of a value that is not 0. GCC turns
// 63 - clz into two more steps after bsr; the intrinsic is bsr alone.
inline int highest_bit(uint64_t value) {
#if defined(__x86_64__)
    return __bsrq(int64_t(value));
#else
    return 63 - __builtin_clzll(value);
#endif
}

// The value unchanged, but opaque to the optimiser: a mask that the data
// decide stays arithmetic instead of becoming a branch that mispredicts.
template <typename T> inline T opaque(T value) {
    asm("" : "+r"(value));
    return value;
}

// Eight bytes of a stream as one word, the first the most significant.
inline uint64_t big_endian_word(const uint8_t* bytes) {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    return __builtin_bswap64(word);
}

// The stuffing rule, which the encoder's stuffing and the decoder's
// destuffing share: a stuffed bit follows every run of eight 1-bits, and runs
// start afresh after each stuffed bit. The scan takes up to 56 bits at a time.
class run_scan {
  public:
    // The first run that ends among the first count bits of word (most
    // significant first): the index of its last bit, after which the scan
    // starts afresh; or -1 when none ends there, and the scan has passed
    // those bits.
    int first_end(uint64_t word, int count) {
        const uint64_t ones_before = (uint64_t{1} << ones_) - 1;
        uint64_t ends = word;
        for (int k = 1; k < 8; ++k) {
            ends &= (word >> k) | (ones_before << (64 - k));
        }
        ends &= ~uint64_t{0} << (64 - count);
        if (ends == 0) {
            const uint64_t passed = word >> (64 - count);
            const int trailing_ones = __builtin_ctzll(~passed);
            ones_ = trailing_ones == count ? ones_ + count : trailing_ones;
            return -1;
        }
        ones_ = 0;
        return __builtin_clzll(ends);
    }

  private:
    int ones_ = 0; // the 1-bits just before the next word that may start a run
};

// The part [lower, lower + width) of the current range that a symbol owns.
struct symbol_span {
    uint32_t lower;
    uint32_t width;
};

inline symbol_span span_of_symbol(const cdf* model, int symbol, uint32_t range) {
    const uint32_t r = range >> 4;
    const int32_t* cum = model->cum;
    const uint32_t lower = (uint32_t(cum[symbol + 1]) * r) >> 2;
    const uint32_t upper = cum[symbol] == model->total ? range : (uint32_t(cum[symbol]) * r) >> 2;
    return {lower, upper - lower};
}

// The shift that brings a span's width back into 128..255.
inline int renormalise_shift(uint32_t width) {
    const int shift = shift_table[width & 255];
    return width < 256 ? shift : 0;
}

#endif
