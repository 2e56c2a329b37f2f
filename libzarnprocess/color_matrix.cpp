// Colour matrix: raises saturation with a sensor-dependent matrix whose
// strength follows the picture's brightness and each pixel's own saturation.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>

#include <cstddef>
#include <cstring>

namespace {

// The colour filters of a Bayer sensor overlap: each channel also picks up
// some of the light meant for the other two, which leaves colours washed
// out. The matrix takes those shares back out: every off-diagonal term is
// negative, and the diagonal is 1 minus the row's other terms, so each row
// sums to 1 and a grey pixel stays exactly grey. The shares differ by
// sensor family because their filters overlap differently (types 4 and 5
// the most); base scales the strength the brightness rule arrives at.
// Values such as -0.30000000000000004 are the doubles the original sums
// produce; they are kept to the last bit because the results are truncated
// to integers, where a last-bit change alters output bytes.
struct matrix_coefficients {
    double base, r_from_g, r_from_b, g_from_r, g_from_b, b_from_r;
};

matrix_coefficients coefficients_for(int sensor_type) {
    switch (sensor_type) {
    case 2:
    case 3:
        return {2.0, -0.5, -0.1, -0.30000000000000004, -0.6000000000000001, -0.3};
    case 4:
    case 5:
        return {1.0, -0.6, -0.4, -0.4, -0.8, -0.5};
    default:
        return {1.0, -0.5, -0.1, -0.2, -0.4, -0.3};
    }
}

// The matrix at one strength k: each product is kept as a real, and the
// diagonal terms are formed exactly as the evaluation order needs them.
struct matrix_weights {
    double a, b, c, d, e, g; // k times R<-G, R<-B, G<-R, G<-B, B<-R, B<-G
    double rr, gg, bb;       // 1 - (b + a), 1 - (d + c), 1 - (e + g)

    matrix_weights() = default;
    matrix_weights(const matrix_coefficients& m, double k)
        : a(k * m.r_from_g), b(k * m.r_from_b), c(k * m.g_from_r), d(k * m.g_from_b),
          e(k * m.b_from_r), g(-0.5 * k), rr(1 - (b + a)), gg(1 - (d + c)), bb(1 - (e + g)) {}

    // A pixel with its own channels.
    void apply_own(int r, int gr, int bl, double out[3]) const {
        out[0] = rr * r + b * bl + a * gr;
        out[1] = gg * gr + d * bl + c * r;
        out[2] = bb * bl + g * gr + e * r;
    }
};

constexpr int SATURATION_LEVELS = 129; // pixel saturation folded into 0..128

// The pixel's saturation on a 0..128 scale (0 grey, 128 fully saturated).
int pixel_saturation(int r, int g, int b) {
    int mx = r, mn = r;
    mx = g > mx ? g : mx, mx = b > mx ? b : mx;
    mn = g < mn ? g : mn, mn = b < mn ? b : mn;
    int s = mx == 0 ? 0 : (mx - mn) * 256 / mx;
    return s > 128 ? 256 - s : s;
}

// Already saturated pixels get the full strength, nearly grey ones half of
// it, so noise in grey areas is not turned into colour; between the two
// (saturation 25 to 102 of 128) the strength rises linearly. Written as
// selects so that loops over pixels vectorise (f * 0.5 is f / 2 exactly).
inline double strength_at_saturation(double f, int s) {
    const double between = ((s - 25) * (1.0 / 154) + 0.5) * f;
    return s < 25 ? f * 0.5 : (s > 102 ? f : between);
}

inline uint32_t pack_reals(const double v[3]) {
    return pack_channels(truncate_to_byte(v[0]), truncate_to_byte(v[1]), truncate_to_byte(v[2]));
}

void choose_strength(double f, double* matrix_factor, int matrix_manual, double matrix_value,
                     double* strength) {
    *matrix_factor = f;
    *strength = matrix_manual ? matrix_value : f;
}

constexpr int MATRIX_CHUNK = 256;

// The mean of five channel values (a sum of at most 1275) as a multiply and
// a shift: 52429 / 2^18 exceeds 1/5 by less than 1/2^20, too little to carry
// such a sum's quotient past a whole number.
inline int mean_of_five(int sum) {
    return static_cast<int>((static_cast<uint32_t>(sum) * 52429u) >> 18);
}

// One channel of an interior pixel, from the local means of its
// cross-shaped neighbourhood: own_mean and the means x1 and x2 of the other
// channels, weighted k * c1 and k * c2 (for red: B and G, for green: B and
// R, for blue: G and R), the diagonal term formed as matrix_weights forms it
// (reals add in either order to the same bits), summed from left to right
// as (diagonal - 1) * own_mean + w1 * x1 + w2 * x2 + own. Held to 0..255,
// not yet truncated.
inline double mixed_channel(double k, double c1, double x1, double c2, double x2, double own_mean,
                            int own) {
    const double w1 = k * c1, w2 = k * c2;
    const double diagonal = 1 - (w1 + w2);
    return clamp_to_byte_range((diagonal - 1) * own_mean + w1 * x1 + w2 * x2 + own);
}

// The interior pixels of a band of rows, a run of up to MATRIX_CHUNK
// columns at a time, in short loops that vectorise (each keeps few values
// live, so the vector registers hold them all, and the clamped reals are
// truncated apart from their clamp): the local means of each pixel's cross
// and its saturation, whose integer quotient is taken as a float quotient
// (numerator below 2^16, divisor below 256: it truncates to the same
// value); the pixel's strength; each channel; and the packing.
struct interior_rows {
    ZARN_VECTOR_LOOP
    static void run(const uint32_t* pixels, uint32_t* out, int w, int first, int end,
                    const matrix_coefficients* m, double f, bool per_pixel) {
        for (int r = first; r < end; r++) {
            const uint32_t* row = pixels + static_cast<size_t>(r) * w;
            for (int c0 = 1; c0 <= w - 2; c0 += MATRIX_CHUNK) {
                const int n = std::min(MATRIX_CHUNK, w - 1 - c0);
                chunk(row + c0, w, n, *m, f, per_pixel, out + static_cast<size_t>(r) * w + c0);
            }
        }
    }

    ZARN_VECTOR_LOOP
    static void chunk(const uint32_t* __restrict row, ptrdiff_t w, int n,
                      const matrix_coefficients& m, double f, bool per_pixel,
                      uint32_t* __restrict out) {
        double red[MATRIX_CHUNK], green[MATRIX_CHUNK], blue[MATRIX_CHUNK];
        int saturation[MATRIX_CHUNK];
        double strength[MATRIX_CHUNK];
        double channel[3][MATRIX_CHUNK];
        const uint32_t* up = row - w;
        const uint32_t* down = row + w;
        for (int i = 0; i < n; i++) {
            const uint32_t p = row[i];
            const int r = channel_hi(p), g = channel_mid(p), b = channel_lo(p);
            red[i] = mean_of_five(r + channel_hi(up[i]) + channel_hi(down[i]) +
                                  channel_hi(row[i - 1]) + channel_hi(row[i + 1]));
            green[i] = mean_of_five(g + channel_mid(up[i]) + channel_mid(down[i]) +
                                    channel_mid(row[i - 1]) + channel_mid(row[i + 1]));
            blue[i] = mean_of_five(b + channel_lo(up[i]) + channel_lo(down[i]) +
                                   channel_lo(row[i - 1]) + channel_lo(row[i + 1]));
            const int mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
            const int s = static_cast<int>(static_cast<float>((mx - mn) * 256) /
                                           static_cast<float>(mx == 0 ? 1 : mx));
            saturation[i] = s > 128 ? 256 - s : s;
        }
        for (int i = 0; i < n; i++)
            strength[i] = per_pixel ? strength_at_saturation(f, saturation[i]) : f;
        for (int i = 0; i < n; i++)
            channel[0][i] = mixed_channel(strength[i], m.r_from_b, blue[i], m.r_from_g, green[i],
                                          red[i], channel_hi(row[i]));
        for (int i = 0; i < n; i++)
            channel[1][i] = mixed_channel(strength[i], m.g_from_b, blue[i], m.g_from_r, red[i],
                                          green[i], channel_mid(row[i]));
        for (int i = 0; i < n; i++)
            channel[2][i] = mixed_channel(strength[i], -0.5, green[i], m.b_from_r, red[i], blue[i],
                                          channel_lo(row[i]));
        for (int i = 0; i < n; i++)
            out[i] = pack_channels(static_cast<int>(channel[0][i]), static_cast<int>(channel[1][i]),
                                   static_cast<int>(channel[2][i]));
    }
};

} // namespace

int color_matrix(int mode, image_buffer* image, int32_t* scratch_plane, double* matrix_factor,
                 int matrix_manual, double matrix_value, double final_b_gain) {
    if (mode == 0)
        return 1;
    const matrix_coefficients m = coefficients_for(raw_metadata()->imgr_type);
    double f = m.base;
    if (raw_metadata()->env_lighting > 0) {
        double t = raw_metadata()->imageaverage / final_b_gain;
        if (raw_metadata()->gaincode != 0)
            t /= 2;
        t *= 1.0 / 70;
        if (m.base > t)
            f = t;
    }
    choose_strength(f, matrix_factor, matrix_manual, matrix_value, &f);

    if (f > 0) {
        const bool per_pixel = raw_metadata()->gaincode >= 1 || raw_metadata()->env_lighting >= 1;
        matrix_weights weights[SATURATION_LEVELS];
        for (int s = 0; s < SATURATION_LEVELS; s++)
            weights[s] = matrix_weights(m, per_pixel ? strength_at_saturation(f, s) : f);
        auto weights_for = [&](uint32_t p) -> const matrix_weights& {
            return per_pixel
                       ? weights[pixel_saturation(channel_hi(p), channel_mid(p), channel_lo(p))]
                       : weights[0];
        };

        const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
        uint32_t* px = image->pixels;
        uint32_t* out = reinterpret_cast<uint32_t*>(scratch_plane);
        parallel_rows(1, h - 1, 16, [&](int first, int end) {
            run_vector_form<interior_rows>(px, out, w, first, end, &m, f, per_pixel);
        });
        for (int r = 1; r <= h - 2 && w > 2; r++) {
            const size_t first = static_cast<size_t>(r) * w + 1;
            std::memcpy(px + first, out + first, sizeof(uint32_t) * static_cast<size_t>(w - 2));
        }
        auto border = [&](int r, int c) {
            uint32_t& p = px[static_cast<size_t>(r) * w + c];
            double v[3];
            weights_for(p).apply_own(channel_hi(p), channel_mid(p), channel_lo(p), v);
            p = pack_reals(v);
        };
        // A picture one pixel high or wide has its border pixels once only.
        for (int c = 0; c < w; c++) {
            border(0, c);
            if (h > 1)
                border(h - 1, c);
        }
        for (int r = 1; r <= h - 2; r++) {
            border(r, 0);
            if (w > 1)
                border(r, w - 1);
        }
    }
    append_log(image, "RGB - MATRIX  START %d  BASE %d\n", truncate_to_int(m.base * 100),
               truncate_to_int(f * 100));
    return 1;
}

int color_matrix_hdr(int mode, image_buffer* image, int32_t* scratch_plane, double* matrix_factor,
                     int matrix_manual, double matrix_value, double final_b_gain) {
    if (mode == 0)
        return 1;
    matrix_coefficients m = coefficients_for(raw_metadata()->imgr_type);
    if (raw_metadata()->imgr_type == 4 || raw_metadata()->imgr_type == 5)
        m.base = 0.8;
    const double level = raw_metadata()->imageaverage / final_b_gain;
    double f = level < 8 ? 0 : (level < 16 ? m.base / 2 : m.base);
    choose_strength(f, matrix_factor, matrix_manual, matrix_value, &f);
    if (f > 0) {
        const matrix_weights weights(m, f);
        const size_t count = static_cast<size_t>(image->width) * image->height;
        int *red = scratch_plane, *green = scratch_plane + count, *blue = scratch_plane + 2 * count;
        for (size_t i = 0; i < count; i++) {
            double v[3];
            weights.apply_own(red[i], green[i], blue[i], v);
            int* out[3] = {&red[i], &green[i], &blue[i]};
            for (int ch = 0; ch < 3; ch++) {
                const int x = truncate_to_int(v[ch]);
                *out[ch] = x < 0 ? 0 : x;
            }
        }
    }
    return 1;
}
