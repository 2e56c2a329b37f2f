// Real products truncated to ints in forms that vectorise: the bounds are
// applied to the real, as min and max, before the conversion.
#ifndef ZARNPROCESS_CLAMPED_REALS_H
#define ZARNPROCESS_CLAMPED_REALS_H

#include <cfloat>
#include <cstdint>

constexpr double INT32_MIN_REAL = -2147483648.0;
constexpr double INT32_MAX_REAL = 2147483647.0;

// d held to low..high (low <= high; NaN gives low), written as selects
// that become min and max instructions.
inline double clamp_real(double d, double low, double high) {
    d = d > low ? d : low;
    return d < high ? d : high;
}

// The truncation of d clamped to low..high (ints as reals, low <= high):
// std::clamp(truncate_to_int(d), low, high) for every d but NaN, which
// gives low.
inline int32_t truncate_between(double d, double low, double high) {
    return static_cast<int32_t>(clamp_real(d, low, high));
}

// A factor whose products with ints are never NaN and truncate as those of
// f do: NaN becomes 0 (its products truncate to 0), an infinity the largest
// real of its sign (0 times it is 0, any other int saturates).
inline double finite_factor(double f) {
    if (!(f == f)) {
        return 0.0;
    }
    return f > DBL_MAX ? DBL_MAX : (f < -DBL_MAX ? -DBL_MAX : f);
}

#endif
