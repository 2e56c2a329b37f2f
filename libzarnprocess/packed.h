// Small helpers for packed 8-bit pixels and the pipeline's real-to-int rules.
#ifndef ZARNPROCESS_PACKED_H
#define ZARNPROCESS_PACKED_H

#include "libzarnprocess/clamped_reals.h"

#include <cstdint>

inline int channel_hi(uint32_t p) {
    return static_cast<int>((p >> 16) & 0xFF);
}
inline int channel_mid(uint32_t p) {
    return static_cast<int>((p >> 8) & 0xFF);
}
inline int channel_lo(uint32_t p) {
    return static_cast<int>(p & 0xFF);
}

// Channels must already lie in 0..255.
inline uint32_t pack_channels(int hi, int mid, int lo) {
    return (static_cast<uint32_t>(hi) << 16) | (static_cast<uint32_t>(mid) << 8) |
           static_cast<uint32_t>(lo);
}

inline int clamp_int(int v, int low, int high) {
    return v < low ? low : (v > high ? high : v);
}

inline int clamp_byte(int v) {
    return clamp_int(v, 0, 255);
}

// A real held to 0..255 (NaN gives 0), without branches.
inline double clamp_to_byte_range(double x) {
    return clamp_real(x, 0.0, 255.0);
}

// Truncation toward zero followed by a clamp to 0..255, without converting
// reals that do not fit an int. A vectorised loop that keeps the clamped
// reals apart from their truncation (in an array) clamps them in reals;
// otherwise the compiler clamps the truncated ints, with masks that it must
// narrow from real lanes to int lanes.
inline int truncate_to_byte(double x) {
    return static_cast<int>(clamp_to_byte_range(x));
}

#endif
