#!/usr/bin/env python3
"""Writes libzarnprocess/decompress_tables.cpp, the sensors' decompression tables.

Each table maps an 8-bit companded code c to a linear value T(c). Tables are
grouped by sensor group (1, 2, 4, 5), GAINCODE and GAMMACODE; data is held for
GAMMACODE 4..31 in group 1, 4..11 in group 2 and 4..7 in groups 4 and 5.

The rule, for one table with knee k (first code above the straight start) and
end value E = T(255):

  T(c) = 16 c + X(c),   X(c) = 0 for c < k,  X nondecreasing,  X(k) >= 1.

* X follows an exponential arc from (k - 1, 0) to (255, E - 4080):
      X(c) = X0 + (X1 - X0) (exp(a u) - 1) / (exp(a) - 1),  u = (c - c0) / (255 - c0)
  with a = 4, the curvature of the measured mid-range table of group 1.
* Where calibration lists the first entries of a table, those are kept and the
  arc starts at the last of them with a curvature whose initial slope continues
  theirs.
* Where calibration lists entries across the whole range, X is the monotone
  cubic (Fritsch-Carlson) through them.
* X is rounded to the nearest integer and raised to 1 from the knee on.

Knee and end value vary smoothly with GAMMACODE: both are monotone cubics
through the calibration anchors of their block (the knee on a linear scale,
the end value on a logarithmic one), the knee rounded to the nearest code. A
knee of 256 means no knee: the table is 16 c throughout.

Since X never decreases, every table starts at 0, never decreases, is never
below 16 c, equals 16 c up to its knee and rises faster above it.

Usage: make_decompress_tables.py > libzarnprocess/decompress_tables.cpp
"""

import math

NO_KNEE = 256
MID_RANGE_CURVATURE = 4.0

# Calibration anchors per (group, GAINCODE): (GAMMACODE, knee, end value).
# The rows of the measured tables are exact; the others complete each block
# so that its knee moves down with GAMMACODE and GAINCODE and its end value
# stays within the sensor's linear range (about 1.1 million).
ANCHORS = {
    (1, 0): [(4, 237, 4152), (8, 96, 34579), (16, 57, 784050), (31, 44, 1096944)],
    (1, 1): [(4, 170, 6148), (8, 1, 79380), (16, 1, 900000), (31, 1, 1100000)],
    (1, 2): [(4, 4, 4402), (8, 1, 70000), (16, 1, 850000), (31, 1, 1100000)],
    (2, 0): [(4, NO_KNEE, 4080), (11, 91, 65850)],
    (2, 1): [(4, 160, 5600), (11, 1, 143528)],
    (4, 0): [(4, 180, 5200), (7, 1, 46996)],
    (4, 1): [(4, 120, 6400), (7, 1, 52000)],
    (4, 2): [(4, 4, 4600), (7, 1, 50000)],
    (5, 0): [(4, 180, 5300), (7, 1, 48000)],
    (5, 1): [(4, 120, 6500), (7, 1, 52000)],
    (5, 2): [(4, 4, 4700), (7, 1, 47807)],
}

# Measured entries: (group, GAINCODE, GAMMACODE) -> {code: value}.
MEASURED = {
    (1, 0, 8): {0: 0, 32: 512, 64: 1024, 96: 1540, 128: 2544, 160: 4793,
                192: 9072, 224: 17592},
    (4, 0, 7): {0: 0, 1: 18, 2: 37, 3: 56},
    (5, 2, 7): {0: 0, 1: 36, 2: 72, 3: 108},
}

GAMMA_RANGE = {1: (4, 31), 2: (4, 11), 4: (4, 7), 5: (4, 7)}
GAIN_COUNT = {1: 3, 2: 2, 4: 3, 5: 3}


def pchip(xs, ys):
    """Monotone cubic Hermite interpolant (Fritsch-Carlson) through the points."""
    n = len(xs)
    if n == 1:
        return lambda x: ys[0]
    h = [xs[i + 1] - xs[i] for i in range(n - 1)]
    delta = [(ys[i + 1] - ys[i]) / h[i] for i in range(n - 1)]
    m = [0.0] * n
    m[0], m[-1] = delta[0], delta[-1]
    for i in range(1, n - 1):
        if delta[i - 1] * delta[i] <= 0:
            m[i] = 0.0
        else:
            w1 = 2 * h[i] + h[i - 1]
            w2 = h[i] + 2 * h[i - 1]
            m[i] = (w1 + w2) / (w1 / delta[i - 1] + w2 / delta[i])
    for i in (0, n - 1):
        d = delta[0] if i == 0 else delta[-1]
        if m[i] * d <= 0:
            m[i] = 0.0
        elif abs(m[i]) > 3 * abs(d):
            m[i] = 3 * d

    def value(x):
        if x <= xs[0]:
            return ys[0]
        if x >= xs[-1]:
            return ys[-1]
        i = max(j for j in range(n - 1) if xs[j] <= x)
        t = (x - xs[i]) / h[i]
        h00 = (1 + 2 * t) * (1 - t) ** 2
        h10 = t * (1 - t) ** 2
        h01 = t * t * (3 - 2 * t)
        h11 = t * t * (t - 1)
        return (h00 * ys[i] + h10 * h[i] * m[i] + h01 * ys[i + 1]
                + h11 * h[i] * m[i + 1])

    return value


def arc(c, c0, x0, c1, x1, a):
    u = (c - c0) / (c1 - c0)
    return x0 + (x1 - x0) * math.expm1(a * u) / math.expm1(a)


def curvature_for_slope(rise, run, slope):
    """The a whose arc starts with the given slope: a / (e^a - 1) = slope run / rise."""
    target = slope * run / rise
    low, high = 1e-6, 50.0
    for _ in range(200):
        mid = (low + high) / 2
        if mid / math.expm1(mid) > target:
            low = mid
        else:
            high = mid
    return (low + high) / 2


def knee_and_end(group, gain, gamma):
    anchors = ANCHORS[(group, gain)]
    gammas = [a[0] for a in anchors]
    knee = pchip(gammas, [float(a[1]) for a in anchors])(gamma)
    end = math.exp(pchip(gammas, [math.log(a[2]) for a in anchors])(gamma))
    return int(math.floor(knee + 0.5)), int(math.floor(end + 0.5))


def table(group, gain, gamma):
    knee, end = knee_and_end(group, gain, gamma)
    if knee >= NO_KNEE:
        return [16 * c for c in range(256)]
    total = end - 16 * 255
    measured = MEASURED.get((group, gain, gamma), {})
    extra = [0.0] * 256
    if len(measured) > 4:
        knots = sorted((c, v - 16 * c) for c, v in measured.items() if c >= knee - 1)
        knots = [(knee - 1, 0)] + [k for k in knots if k[0] > knee - 1] + [(255, total)]
        curve = pchip([k[0] for k in knots], [float(k[1]) for k in knots])
        for c in range(knee, 256):
            extra[c] = curve(c)
    else:
        start = knee - 1
        head = sorted((c, v - 16 * c) for c, v in measured.items() if c >= knee)
        curvature = MID_RANGE_CURVATURE
        start_value = 0.0
        for c, x in head:
            extra[c] = float(x)
        if head:
            start, last = head[-1]
            start_value = float(last)
            previous = head[-2][1] if len(head) > 1 else 0
            curvature = curvature_for_slope(total - last, 255 - start, last - previous)
        for c in range(start + 1, 256):
            extra[c] = arc(c, start, start_value, 255, total, curvature)
    values = []
    for c in range(256):
        x = 0 if c < knee else max(1, int(math.floor(extra[c] + 0.5)))
        values.append(16 * c + x)
    return values


def main():
    rows = []
    for group in (1, 2, 4, 5):
        first, last = GAMMA_RANGE[group]
        for gain in range(GAIN_COUNT[group]):
            for gamma in range(first, last + 1):
                rows.append((group, gain, gamma, table(group, gain, gamma)))
    print("// Decompression tables of the sensors, written by")
    print("// libzarnprocess/tools/make_decompress_tables.py, which documents the rule.")
    print('#include "libzarnprocess/decompress_tables.h"')
    print()
    print("// clang-format off")
    print("const int32_t decompress_table_data[DECOMPRESS_TABLES_WITH_DATA][256] = {")
    for group, gain, gamma, values in rows:
        print(f"    // sensor group {group}, GAINCODE {gain}, GAMMACODE {gamma}")
        print("    {")
        for i in range(0, 256, 12):
            print("        " + " ".join(f"{v}," for v in values[i:i + 12]))
        print("    },")
    print("};")
    print("// clang-format on")


if __name__ == "__main__":
    main()
