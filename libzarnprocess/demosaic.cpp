// Demosaicing: 12-bit Bayer samples to packed 8-bit RGB (or to three int
// planes on the HDR path).
#include "libzarnprocess/packed.h"
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

enum { RED = 0, GREEN = 1, BLUE = 2 };

// 0 red (even row, even column), 1 green, 2 blue (odd row, odd column).
inline int bayer_colour(int r, int c) {
    return (r & 1) + (c & 1);
}

inline int sample_at(const uint32_t* samples, int stride, int r, int c) {
    return static_cast<int32_t>(samples[static_cast<size_t>(r) * stride + c]);
}

// The bilinear estimate of all three channels at an inner pixel (r, c): the
// pixel's own sample and truncated means of its neighbours of the missing colours.
void bilinear_pixel(const uint32_t* samples, int stride, int r, int c, int rgb[3]) {
    const uint32_t* p = samples + static_cast<size_t>(r) * stride + c;
    auto at = [p, stride](int dr, int dc) { return static_cast<int32_t>(p[dr * stride + dc]); };
    const int v = at(0, 0);
    const int cross = at(-1, 0) + at(1, 0) + at(0, -1) + at(0, 1);
    const int diagonal = at(-1, -1) + at(-1, 1) + at(1, -1) + at(1, 1);
    const int horizontal = (at(0, -1) + at(0, 1)) / 2;
    const int vertical = (at(-1, 0) + at(1, 0)) / 2;
    switch (bayer_colour(r, c)) {
    case RED:
        rgb[RED] = v, rgb[GREEN] = cross / 4, rgb[BLUE] = diagonal / 4;
        break;
    case BLUE:
        rgb[RED] = diagonal / 4, rgb[GREEN] = cross / 4, rgb[BLUE] = v;
        break;
    default:
        if ((r & 1) == 0)
            rgb[RED] = horizontal, rgb[GREEN] = v, rgb[BLUE] = vertical;
        else
            rgb[RED] = vertical, rgb[GREEN] = v, rgb[BLUE] = horizontal;
        break;
    }
}

// The truncated mean of the values whose gradient is within 1.5 times the
// least gradient plus 5 (branch-free: the picture decides). The quotient of
// the sum by the count (1 to 4) is taken as a real quotient, which truncates
// to the same value: in float (which vectorises best) while the values stay
// below 2^20 in magnitude, in double beyond.
template <typename Quotient>
inline int mean_within_threshold(const int value[4], const int gradient[4]) {
    const int least =
        std::min(std::min(gradient[0], gradient[1]), std::min(gradient[2], gradient[3]));
    const int threshold = least * 3 / 2 + 5;
    int sum = 0, count = 0;
    for (int i = 0; i < 4; i++) {
        const int taken = gradient[i] <= threshold;
        sum += taken * value[i];
        count += taken;
    }
    return static_cast<int>(static_cast<Quotient>(sum) / static_cast<Quotient>(count));
}

// Magnitudes below which float quotients of the means are exact.
constexpr int FLOAT_MEAN_LIMIT = 1 << 20;

constexpr int ED_CHUNK = 256;

// Green at the n red or blue sites c0, c0 + 2, ... of the row at s,
// clamped into [lo, hi], in a loop that vectorises. s points at 8-bit
// samples.
template <typename Quotient> struct green_estimates {
    ZARN_VECTOR_LOOP static void run(const uint32_t* s, ptrdiff_t w, int c0, int n, int lo, int hi,
                                     int* out);
};

template <typename Quotient>
void green_estimates<Quotient>::run(const uint32_t* s, ptrdiff_t w, int c0, int n, int lo, int hi,
                                    int* out) {
    for (int i = 0; i < n; i++) {
        const int c = c0 + 2 * i;
        auto S = [&](ptrdiff_t dr, int dc) { return static_cast<int32_t>(s[dr * w + c + dc]); };
        const int v = S(0, 0);
        const int xw = S(0, -2), xe = S(0, 2), xn = S(-2, 0), xs = S(2, 0);
        const int gl = S(0, -1), gr = S(0, 1), gu = S(-1, 0), gd = S(1, 0);
        const int ul = S(-1, -1), ur = S(-1, 1), dl = S(1, -1), dr = S(1, 1);
        const int est[4] = {gl + (v - xw) / 2, gr + (v - xe) / 2, gu + (v - xn) / 2,
                            gd + (v - xs) / 2};
        const int hb = std::abs(gl - gr) + (std::abs(ul - ur) >> 1) + (std::abs(dl - dr) >> 1);
        const int vb = std::abs(gu - gd) + (std::abs(ul - dl) >> 1) + (std::abs(ur - dr) >> 1);
        const int grad[4] = {hb + std::abs(v - xw), hb + std::abs(v - xe), vb + std::abs(v - xn),
                             vb + std::abs(v - xs)};
        out[i] = clamp_int(mean_within_threshold<Quotient>(est, grad), lo, hi);
    }
}

// The opposite colour (channel x) at the n red or blue sites c0, c0 + 2,
// ... of a row, from its four green neighbours, clamped into [lo, hi];
// green and x point at the row in their planes.
template <typename Quotient, typename T> struct opposite_estimates {
    ZARN_VECTOR_LOOP static void run(const T* green, const T* x, ptrdiff_t w, int c0, int n, int lo,
                                     int hi, int* out);
};

template <typename Quotient, typename T>
void opposite_estimates<Quotient, T>::run(const T* green, const T* x, ptrdiff_t w, int c0, int n,
                                          int lo, int hi, int* out) {
    for (int i = 0; i < n; i++) {
        const int c = c0 + 2 * i;
        const int g = green[c];
        const ptrdiff_t at[4] = {c - 1, c + 1, c - w, c + w};
        int grad[4], diff[4];
        for (int k = 0; k < 4; k++) {
            const int gn = green[at[k]];
            grad[k] = std::abs(gn - g);
            diff[k] = x[at[k]] - gn;
        }
        out[i] = clamp_int(g + mean_within_threshold<Quotient>(diff, grad), lo, hi);
    }
}

// Colour difference of the two neighbours x (samples) with their greens g,
// each weighted by the other's green gradient, added to the site's green;
// the real order is part of the result. Every value is a whole number, so
// the gradients, their sum and the weighted differences are exact as reals:
// Whole, the type they are taken in, is int where they cannot overflow it
// (which vectorises twice as wide) and double elsewhere.
template <typename Whole>
inline int weighted_difference(Whole g, Whole xl, Whole gl, Whole xr, Whole gr, double lo,
                               double hi) {
    const Whole wl = std::abs(g - gl) + 5, wr = std::abs(g - gr) + 5;
    const double sum = static_cast<double>(wl + wr);
    const double value = static_cast<double>((xr - gr) * wl) / sum +
                         static_cast<double>((xl - gl) * wr) / sum + static_cast<double>(g);
    // The sum is at least 10, so the value is a finite real; clamping it
    // into the integer bounds before truncating gives the same int as
    // truncating first, without a branch.
    return static_cast<int>(std::min(std::max(value, lo), hi));
}

// Magnitudes below which the weighted differences fit in an int: values
// under 2^14 differ by under 2^15, and 2^15 * (2^15 + 5) < 2^31.
constexpr int INT_WEIGHT_LIMIT = 1 << 14;

// At the n green sites c0, c0 + 2, ... of a row (s its samples, green its
// green plane row), the colour of the neighbours step before and after:
// step 1 across the row, the row's stride along the column. One loop that
// vectorises.
template <typename Whole, typename T> struct weighted_estimates {
    ZARN_VECTOR_LOOP static void run(const uint32_t* s, const T* green, ptrdiff_t step, int c0,
                                     int n, int lo, int hi, int* out);
};

template <typename Whole, typename T>
void weighted_estimates<Whole, T>::run(const uint32_t* s, const T* green, ptrdiff_t step, int c0,
                                       int n, int lo, int hi, int* out) {
    for (int i = 0; i < n; i++) {
        const ptrdiff_t c = c0 + 2 * i;
        auto at = [&](ptrdiff_t k) { return static_cast<Whole>(static_cast<int32_t>(s[k])); };
        out[i] =
            weighted_difference<Whole>(at(c), at(c - step), static_cast<Whole>(green[c - step]),
                                       at(c + step), static_cast<Whole>(green[c + step]), lo, hi);
    }
}

// The n values at every other element of out from its first on, the
// elements between rewritten as they were, which makes the stores whole
// pairs, so that the loop vectorises. Only the thread that writes a row
// reads or writes those elements meanwhile.
template <typename T> struct every_other {
    ZARN_VECTOR_LOOP static void run(const int* __restrict values, int n, T* __restrict out) {
        T pairs[2 * ED_CHUNK];
        for (int i = 0; i < n; i++) {
            pairs[2 * i] = static_cast<T>(values[i]);
            pairs[2 * i + 1] = out[2 * i + 1];
        }
        for (int k = 0; k < 2 * n - 1; k++)
            out[k] = pairs[k];
    }
};

// Every pixel grey at its own sample, in all three planes.
template <typename T> struct grey_pixels {
    ZARN_VECTOR_LOOP static void run(const uint32_t* __restrict samples, size_t n,
                                     T* __restrict red, T* __restrict green, T* __restrict blue) {
        for (size_t i = 0; i < n; i++) {
            const T v = static_cast<T>(static_cast<int32_t>(samples[i]));
            red[i] = v, green[i] = v, blue[i] = v;
        }
    }
};

struct pack_planes {
    ZARN_VECTOR_LOOP static void run(const uint8_t* __restrict red, const uint8_t* __restrict green,
                                     const uint8_t* __restrict blue, size_t n,
                                     uint32_t* __restrict out) {
        for (size_t i = 0; i < n; i++)
            out[i] = pack_channels(red[i], green[i], blue[i]);
    }
};

// Edge-directed demosaicing into three planes of T (bytes for the packed
// result, ints on the HDR path). The steps run on the largest even-sized
// region; an odd last column or row repeats its neighbour, and a region
// smaller than 4 x 4 keeps every pixel grey at its own sample.
//
// The steps go over the picture in three passes of bands, each band's rows
// one after the other while they are in the cache: grey pixels and green
// (which read only the samples), red and blue at green (which read the
// samples and green), and the opposite colours (which read the planes
// alone), after which each row is final and handed to finish_row.
template <typename T> class EdgeDirected {
  public:
    EdgeDirected(const uint32_t* samples, int width, int height, T* red, T* green, T* blue)
        : s_(samples), stride_(width), width_(width), height_(height), plane_{red, green, blue} {}

    // lo and hi: the least and greatest sample. finish_row(r) is called once
    // for every row, on any thread, when its pixels are final; it must not
    // write the samples or planes of other rows.
    template <typename FinishRow> void run(int lo, int hi, const FinishRow& finish_row) {
        lo_ = lo, hi_ = hi;
        small_ = lo_ > -FLOAT_MEAN_LIMIT && hi_ < FLOAT_MEAN_LIMIT;
        // The plane's values are within the samples' range, or bytes.
        whole_in_int_ = lo_ > -INT_WEIGHT_LIMIT && hi_ < INT_WEIGHT_LIMIT;
        w_ = width_ & ~1;
        h_ = height_ & ~1;
        const bool steps = w_ >= 4 && h_ >= 4;
        parallel_rows(0, height_, 16, [this, steps](int first, int end) {
            for (int r = first; r < end; r++) {
                const size_t begin = static_cast<size_t>(r) * stride_;
                run_vector_form<grey_pixels<T>>(s_ + begin, static_cast<size_t>(width_),
                                                plane_[RED] + begin, plane_[GREEN] + begin,
                                                plane_[BLUE] + begin);
                if (steps)
                    green_at_red_and_blue(r);
            }
        });
        if (steps) {
            second_ring();
            outer_ring();
            repeat_odd_edges();
            parallel_rows(2, h_ - 2, 16, [this](int first, int end) {
                for (int r = first; r < end; r++)
                    red_and_blue_at_green(r);
            });
        }
        parallel_rows(0, height_, 16, [this, steps, &finish_row](int first, int end) {
            for (int r = first; r < end; r++) {
                if (steps)
                    red_at_blue_and_blue_at_red(r);
                finish_row(r);
            }
        });
    }

  private:
    int S(int r, int c) const { return sample_at(s_, stride_, r, c); }
    int get(int ch, int r, int c) const { return plane_[ch][static_cast<size_t>(r) * stride_ + c]; }
    void set(int ch, int r, int c, int v) {
        plane_[ch][static_cast<size_t>(r) * stride_ + c] = static_cast<T>(v);
    }
    int clamp(int v) const { return clamp_int(v, lo_, hi_); }

    void bilinear_at(int r, int c) {
        int rgb[3];
        bilinear_pixel(s_, stride_, r, c, rgb);
        set(RED, r, c, rgb[RED]), set(GREEN, r, c, rgb[GREEN]), set(BLUE, r, c, rgb[BLUE]);
    }

    // Bilinear reads only the neighbours' own samples, so each ring pixel
    // needs computing once.
    void second_ring() {
        for (int c = 1; c <= w_ - 2; c++) {
            bilinear_at(1, c);
            bilinear_at(h_ - 2, c);
        }
        for (int r = 2; r <= h_ - 3; r++) {
            bilinear_at(r, 1);
            bilinear_at(r, w_ - 2);
        }
    }

    void outer_ring() {
        const int top = 0, bottom = h_ - 1, left = 0, right = w_ - 1;
        for (int c = 1; c <= w_ - 2; c++) {
            if (c & 1) { // G on the R row
                const int g = S(top, c);
                set(RED, top, c, (S(top, c - 1) + S(top, c + 1)) / 2);
                set(BLUE, top, c, clamp(g + S(1, c) - get(GREEN, 1, c)));
            } else { // R
                const int g = (S(top, c - 1) + S(top, c + 1)) / 2;
                set(GREEN, top, c, g);
                set(BLUE, top, c, clamp((S(1, c - 1) + S(1, c + 1)) / 2 + g - S(1, c)));
            }
        }
        for (int c = 1; c <= w_ - 2; c++) {
            if (c & 1) { // B
                const int g = (S(bottom, c - 1) + S(bottom, c + 1)) / 2;
                set(GREEN, bottom, c, g);
                set(RED, bottom, c,
                    clamp((S(bottom - 1, c - 1) + S(bottom - 1, c + 1)) / 2 + g -
                          S(bottom - 1, c)));
            } else { // G on the B row
                const int g = S(bottom, c);
                set(BLUE, bottom, c, (S(bottom, c - 1) + S(bottom, c + 1)) / 2);
                set(RED, bottom, c, clamp(S(bottom - 1, c) + g - get(GREEN, bottom - 1, c)));
            }
        }
        for (int r = 1; r <= h_ - 2; r++) {
            if (r & 1) { // G on the B row
                const int g = S(r, left);
                set(RED, r, left, (S(r - 1, left) + S(r + 1, left)) / 2);
                set(BLUE, r, left, clamp(g + S(r, 1) - get(GREEN, r, 1)));
            } else { // R
                const int g = (S(r - 1, left) + S(r + 1, left)) / 2;
                set(GREEN, r, left, g);
                set(BLUE, r, left, clamp((S(r - 1, 1) + S(r + 1, 1)) / 2 + g - S(r, 1)));
            }
        }
        for (int r = 1; r <= h_ - 2; r++) {
            if (r & 1) { // B
                const int g = (S(r - 1, right) + S(r + 1, right)) / 2;
                set(GREEN, r, right, g);
                set(RED, r, right,
                    clamp((S(r - 1, right - 1) + S(r + 1, right - 1)) / 2 + g - S(r, right - 1)));
            } else { // G on the R row
                const int g = S(r, right);
                set(BLUE, r, right, (S(r - 1, right) + S(r + 1, right)) / 2);
                set(RED, r, right, clamp(S(r, right - 1) + g - get(GREEN, r, right - 1)));
            }
        }
        corner(top, left, top, left + 1, top + 1, left);
        corner(top, right, top, right - 1, top + 1, right);
        corner(bottom, left, bottom, left + 1, bottom - 1, left);
        corner(bottom, right, bottom, right - 1, bottom - 1, right);
    }

    void corner(int r, int c, int r1, int c1, int r2, int c2) {
        for (int ch = RED; ch <= BLUE; ch++)
            set(ch, r, c, (get(ch, r1, c1) + get(ch, r2, c2)) / 2);
    }

    // Channel ch at the sites c, c + 2, ... up to last of row r, from
    // estimate(c0, n, values), which gives the values of the n sites from
    // c0 on.
    template <typename Estimate>
    void at_sites(int ch, int r, int c, int last, const Estimate& estimate) {
        int values[ED_CHUNK];
        T* out = plane_[ch] + static_cast<size_t>(r) * stride_;
        for (int c0 = c; c0 <= last; c0 += 2 * ED_CHUNK) {
            const int n = std::min(ED_CHUNK, (last - c0) / 2 + 1);
            estimate(c0, n, values);
            run_vector_form<every_other<T>>(values, n, out + c0);
        }
    }

    void green_at_sites(int r, int c, int last) {
        const uint32_t* row = s_ + static_cast<size_t>(r) * stride_;
        at_sites(GREEN, r, c, last, [&](int c0, int n, int* values) {
            if (small_)
                run_vector_form<green_estimates<float>>(row, stride_, c0, n, lo_, hi_, values);
            else
                run_vector_form<green_estimates<double>>(row, stride_, c0, n, lo_, hi_, values);
        });
    }

    // Each of the steps below writes one channel at sites whose neighbours it
    // reads only in other channels or at sites of other colours, so its rows
    // are independent; each does its part of row r, if any.
    void green_at_red_and_blue(int r) {
        if (r < 2 || r >= h_ - 2)
            return;
        if (r & 1)
            green_at_sites(r, 3, w_ - 3);
        else if (r <= h_ - 4)
            green_at_sites(r, 2, w_ - 4);
    }

    // Red and blue at the green sites c, c + 2, ... up to last of row r: the
    // colour across (left and right) and the colour along (above and below).
    void weighted_at_sites(int r, int c, int last, int across, int along) {
        const size_t row = static_cast<size_t>(r) * stride_;
        for (const int ch : {across, along}) {
            const ptrdiff_t step = ch == across ? 1 : stride_;
            at_sites(ch, r, c, last, [&](int c0, int n, int* values) {
                if (whole_in_int_)
                    run_vector_form<weighted_estimates<int, T>>(s_ + row, plane_[GREEN] + row, step,
                                                                c0, n, lo_, hi_, values);
                else
                    run_vector_form<weighted_estimates<double, T>>(s_ + row, plane_[GREEN] + row,
                                                                   step, c0, n, lo_, hi_, values);
            });
        }
    }

    void red_and_blue_at_green(int r) {
        // The colours of the left and right neighbours and of those above and below.
        if (r & 1)
            weighted_at_sites(r, 2, w_ - 3, BLUE, RED);
        else
            weighted_at_sites(r, 3, w_ - 3, RED, BLUE);
    }

    // The opposite colour, channel ch, at the sites c, c + 2, ... up to last
    // of row r.
    void opposite_at_sites(int ch, int r, int c, int last) {
        const size_t row = static_cast<size_t>(r) * stride_;
        at_sites(ch, r, c, last, [&](int c0, int n, int* values) {
            if (small_)
                run_vector_form<opposite_estimates<float, T>>(plane_[GREEN] + row, plane_[ch] + row,
                                                              stride_, c0, n, lo_, hi_, values);
            else
                run_vector_form<opposite_estimates<double, T>>(
                    plane_[GREEN] + row, plane_[ch] + row, stride_, c0, n, lo_, hi_, values);
        });
    }

    void red_at_blue_and_blue_at_red(int r) {
        if (r < 2 || r >= h_ - 2)
            return;
        if (r & 1)
            opposite_at_sites(RED, r, 3, w_ - 3);
        else if (r <= h_ - 4)
            opposite_at_sites(BLUE, r, 2, w_ - 4);
    }

    // The last odd column and row copy the outer ring, final by now.
    void repeat_odd_edges() {
        for (int ch = RED; ch <= BLUE; ch++) {
            T* p = plane_[ch];
            if (width_ != w_)
                for (int r = 0; r < h_; r++)
                    p[static_cast<size_t>(r) * stride_ + width_ - 1] =
                        p[static_cast<size_t>(r) * stride_ + width_ - 2];
            if (height_ != h_)
                std::memcpy(p + static_cast<size_t>(height_ - 1) * stride_,
                            p + static_cast<size_t>(height_ - 2) * stride_,
                            sizeof(T) * static_cast<size_t>(width_));
        }
    }

    const uint32_t* s_;
    int stride_, width_, height_;
    T* plane_[3];
    int w_ = 0, h_ = 0; // the even-sized region the steps run on
    int lo_ = 0, hi_ = 0;
    bool small_ = true;        // every sample within FLOAT_MEAN_LIMIT
    bool whole_in_int_ = true; // every sample within INT_WEIGHT_LIMIT
};

// The samples of n pixels shifted right by shift (0 leaves them as they
// are), with the least and greatest of the results.
template <int shift> struct shifted_range {
    ZARN_VECTOR_LOOP static void run(int32_t* samples, size_t n, int32_t* least, int32_t* most) {
        int32_t lo = samples[0] >> shift, hi = lo;
        for (size_t i = 0; i < n; i++) {
            const int32_t v = samples[i] >> shift;
            if (shift != 0)
                samples[i] = v;
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
        *least = lo, *most = hi;
    }
};

// Shifts the samples right by shift and finds their least and greatest
// value (both 0 for an empty picture), in one pass of bands.
template <int shift> void shift_with_range(image_buffer* image, int32_t* least, int32_t* most) {
    int32_t* p = samples(image);
    *least = 0, *most = 0;
    if (pixel_count(image) == 0)
        return;
    std::atomic<int32_t> lo{std::numeric_limits<int32_t>::max()},
        hi{std::numeric_limits<int32_t>::min()};
    parallel_pixels(image, [&](size_t begin, size_t end) {
        int32_t band_lo = 0, band_hi = 0;
        run_vector_form<shifted_range<shift>>(p + begin, end - begin, &band_lo, &band_hi);
        for (int32_t seen = lo.load();
             band_lo < seen && !lo.compare_exchange_weak(seen, band_lo);) {
        }
        for (int32_t seen = hi.load();
             band_hi > seen && !hi.compare_exchange_weak(seen, band_hi);) {
        }
    });
    *least = lo.load(), *most = hi.load();
}

// A 12-bit picture's samples reduced to 8 bits and retyped, with the range
// of the picture's samples afterwards.
void reduce_to_8_bits(image_buffer* image, int32_t* least, int32_t* most) {
    if (image->type != IMAGE_BAYER12) {
        shift_with_range<0>(image, least, most);
        return;
    }
    shift_with_range<4>(image, least, most);
    image->type -= 10;
}

// Edge-directed demosaicing of the 8-bit samples, whose range is [lo, hi],
// packed into the picture.
int edge_directed_packed(image_buffer* image, int32_t* scratch_plane, int lo, int hi) {
    const size_t count = static_cast<size_t>(pixel_count(image));
    uint8_t* planes = reinterpret_cast<uint8_t*>(scratch_plane);
    uint8_t *red = planes, *green = planes + count, *blue = planes + 2 * count;
    const size_t w = image->width;
    uint32_t* pixels = image->pixels;
    // A finished row's samples are read no more, so it takes its packed pixels.
    EdgeDirected<uint8_t>(pixels, static_cast<int>(w), static_cast<int>(image->height), red, green,
                          blue)
        .run(lo, hi, [=](int r) {
            const size_t begin = r * w;
            run_vector_form<pack_planes>(red + begin, green + begin, blue + begin, w,
                                         pixels + begin);
        });
    image->type = IMAGE_RGB;
    return 1;
}

// Edge-directed demosaicing of the samples, whose range is [lo, hi], into
// three int planes.
int edge_directed_planes(image_buffer* image, int32_t* scratch_plane, int lo, int hi) {
    const size_t count = static_cast<size_t>(pixel_count(image));
    EdgeDirected<int>(image->pixels, static_cast<int>(image->width),
                      static_cast<int>(image->height), scratch_plane, scratch_plane + count,
                      scratch_plane + 2 * count)
        .run(lo, hi, [](int) {});
    return 1;
}

} // namespace

int interpolate_bilinear(image_buffer* image, int32_t* scratch_plane) {
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    uint32_t* out = reinterpret_cast<uint32_t*>(scratch_plane);
    const uint32_t* s = image->pixels;
    if (w >= 3 && h >= 3) {
        for (int r = 1; r <= h - 2; r++) {
            for (int c = 1; c <= w - 2; c++) {
                int rgb[3];
                bilinear_pixel(s, w, r, c, rgb);
                out[static_cast<size_t>(r) * w + c] =
                    pack_channels(rgb[RED], rgb[GREEN], rgb[BLUE]);
            }
        }
        // The outermost ring has no full neighbourhood: it repeats the
        // nearest inner pixel.
        auto repeat_inner = [out, w, h](int r, int c) {
            out[static_cast<size_t>(r) * w + c] =
                out[static_cast<size_t>(clamp_int(r, 1, h - 2)) * w + clamp_int(c, 1, w - 2)];
        };
        for (int c = 0; c < w; c++)
            repeat_inner(0, c), repeat_inner(h - 1, c);
        for (int r = 1; r <= h - 2; r++)
            repeat_inner(r, 0), repeat_inner(r, w - 1);
    } else {
        for (size_t i = 0; i < static_cast<size_t>(pixel_count(image)); i++) {
            const int v = clamp_byte(static_cast<int32_t>(s[i]));
            out[i] = pack_channels(v, v, v);
        }
    }
    std::memcpy(image->pixels, out, sizeof(uint32_t) * static_cast<size_t>(pixel_count(image)));
    image->type = IMAGE_RGB;
    return 1;
}

int interpolate_ed(image_buffer* image, int32_t* scratch_plane) {
    int32_t lo = 0, hi = 0;
    shift_with_range<0>(image, &lo, &hi);
    return edge_directed_packed(image, scratch_plane, lo, hi);
}

int interpolate(int mode, image_buffer* image, int32_t* scratch_plane) {
    static const char* const texts[] = {"RGB - INTERPOLATE NONE\n", "RGB - INTERPOLATE ED\n",
                                        "RGB - INTERPOLATE BILINEAR\n"};
    append_log(image, "%s", mode >= 0 && mode <= 2 ? texts[mode] : "RGB - INTERPOLATE INVALID\n");
    if (mode == 0)
        return 1;
    int32_t lo = 0, hi = 0;
    reduce_to_8_bits(image, &lo, &hi);
    if (mode == 1)
        return edge_directed_packed(image, scratch_plane, lo, hi);
    if (mode == 2)
        return interpolate_bilinear(image, scratch_plane);
    return 0;
}

int interpolate_ed_hdr(image_buffer* image, int32_t* scratch_plane) {
    int32_t lo = 0, hi = 0;
    shift_with_range<0>(image, &lo, &hi);
    return edge_directed_planes(image, scratch_plane, lo, hi);
}

int interpolate_hdr(int mode, image_buffer* image, int32_t* scratch_plane) {
    static const char* const texts[] = {"RGB HDR - INTERPOLATE NONE\n",
                                        "RGB HDR - INTERPOLATE ED\n",
                                        "RGB HDR - INTERPOLATE BILINEAR UNSUPPORTED\n"};
    append_log(image, "%s", mode >= 0 && mode <= 2 ? texts[mode] : "RGB - INTERPOLATE INVALID\n");
    if (mode == 0)
        return 1;
    int32_t lo = 0, hi = 0;
    reduce_to_8_bits(image, &lo, &hi);
    if (mode == 1)
        return edge_directed_planes(image, scratch_plane, lo, hi);
    return 0;
}

int deliver_hdr_planes(image_buffer* image, const int32_t* scratch_plane) {
    const size_t count = static_cast<size_t>(pixel_count(image));
    const int *red = scratch_plane, *green = scratch_plane + count,
              *blue = scratch_plane + 2 * count;
    for (size_t i = 0; i < count; i++)
        image->pixels[i] =
            pack_channels(clamp_byte(red[i]), clamp_byte(green[i]), clamp_byte(blue[i]));
    image->type = IMAGE_RGB;
    return 1;
}
