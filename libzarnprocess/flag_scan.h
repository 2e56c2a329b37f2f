// Scanning a run of byte flags for the set ones, eight at a time over the
// stretches of clear ones: the stages that test every pixel of a run at once
// then visit only those whose test came out set.
#ifndef ZARNPROCESS_FLAG_SCAN_H
#define ZARNPROCESS_FLAG_SCAN_H

#include <cstdint>
#include <cstring>

// The first i from i on below n whose flags[i] is set, or n. flags holds
// whole words of eight from its start, zero beyond n: the set bit nearest
// to flags[i]'s end of the word tells the first set flag.
inline int next_set_flag(const uint8_t* flags, int i, int n) {
    if (i < n && flags[i] != 0) {
        return i; // set flags often come in runs
    }
    while (i < n) {
        const int word = i & ~7;
        uint64_t eight;
        std::memcpy(&eight, flags + word, sizeof eight);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        eight <<= 8 * (i - word);
        if (eight != 0) {
            return i + __builtin_clzll(eight) / 8;
        }
#else
        eight >>= 8 * (i - word);
        if (eight != 0) {
            return i + __builtin_ctzll(eight) / 8;
        }
#endif
        i = word + 8;
    }
    return n;
}

#endif
