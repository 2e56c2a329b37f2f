// Scanning a run of byte flags for the set ones, eight at a time over the
// stretches of clear ones: the stages that test every pixel of a run at once
// then visit only those whose test came out set.
#ifndef ZARNPROCESS_FLAG_SCAN_H
#define ZARNPROCESS_FLAG_SCAN_H

#include <cstdint>
#include <cstring>

// The first i from i on below n whose flags[i] is set, or n. flags holds
// whole words of eight from its start, zero beyond n.
inline int next_set_flag(const uint8_t* flags, int i, int n) {
    while (i < n) {
        if (i % 8 == 0) {
            uint64_t eight;
            std::memcpy(&eight, flags + i, sizeof eight);
            if (eight == 0) {
                i += 8;
                continue;
            }
        }
        if (flags[i]) {
            return i;
        }
        ++i;
    }
    return n;
}

#endif
