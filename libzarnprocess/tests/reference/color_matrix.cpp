// The colour matrix one pixel at a time.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "reference_stages.h"

#include <cstddef>
#include <cstring>

namespace {

// The per-sensor base strength and the off-diagonal terms the matrix is built from.
struct matrix_coefficients {
    double base, r_from_g, r_from_b, g_from_r, g_from_b, b_from_r;
};

// imgr_type 2 and 3 share one set, 4 and 5 share another, and any other type takes the default.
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

    // Needed so the per-saturation array can be declared before it is filled.
    matrix_weights() = default;
    // g is always -0.5 k, whatever the sensor; each diagonal term is 1 minus its row's two
    // off-diagonal terms, so every row of weights sums to 1.
    matrix_weights(const matrix_coefficients& m, double k)
        : a(k * m.r_from_g), b(k * m.r_from_b), c(k * m.g_from_r), d(k * m.g_from_b),
          e(k * m.b_from_r), g(-0.5 * k), rr(1 - (b + a)), gg(1 - (d + c)), bb(1 - (e + g)) {}

    // A pixel with its own channels.
    void apply_own(int r, int gr, int bl, double out[3]) const {
        // Because every row sums to 1, a grey pixel with r = gr = bl keeps its value up to
        // truncation.
        out[0] = rr * r + b * bl + a * gr;
        out[1] = gg * gr + d * bl + c * r;
        out[2] = bb * bl + g * gr + e * r;
    }

    // A pixel with the local means of its cross-shaped neighbourhood.
    void apply_local(int r, int gr, int bl, int rm, int gm, int bm, double out[3]) const {
        // Adds the change the matrix makes to the local means onto the pixel's own sample; a
        // neighbourhood with equal means gives a change of 0 and leaves the pixel as it is.
        out[0] = (rr - 1) * rm + b * bm + a * gm + r;
        out[1] = (gg - 1) * gm + d * bm + c * rm + gr;
        out[2] = (bb - 1) * bm + g * gm + e * rm + bl;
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

// Half strength below 25, full strength above 102, and linear in between from 0.5 f at 25 to 1.0 f
// at 102; s of 64 gives (39 / 154 + 0.5) f, about 0.75 f.
double strength_at_saturation(double f, int s) {
    if (s < 25)
        return f / 2;
    if (s > 102)
        return f;
    return ((s - 25) * (1.0 / 154) + 0.5) * f;
}

uint32_t pack_reals(const double v[3]) {
    return pack_channels(truncate_to_byte(v[0]), truncate_to_byte(v[1]), truncate_to_byte(v[2]));
}

// matrix_factor always receives the computed strength; the strength used is the manual value when
// matrix_manual is set.
void choose_strength(double f, double* matrix_factor, int matrix_manual, double matrix_value,
                     double* strength) {
    *matrix_factor = f;
    *strength = matrix_manual ? matrix_value : f;
}

} // namespace

int reference_color_matrix(int mode, image_buffer* image, int32_t* scratch_plane,
                           double* matrix_factor, int matrix_manual, double matrix_value,
                           double final_b_gain) {
    // Mode 0 returns at once, with no change and no log line.
    if (mode == 0)
        return 1;
    const matrix_coefficients m = coefficients_for(raw_metadata()->imgr_type);
    double f = m.base;
    if (raw_metadata()->env_lighting > 0) {
        // In lit scenes the strength is capped by brightness: imageaverage 140, final_b_gain 1 and
        // gain code 0 give t = 140 / 70 = 2.0, no cap on a base of 2.0; gain code 1 halves t to
        // 1.0.
        double t = raw_metadata()->imageaverage / final_b_gain;
        if (raw_metadata()->gaincode != 0)
            t /= 2;
        t *= 1.0 / 70;
        if (m.base > t)
            f = t;
    }
    choose_strength(f, matrix_factor, matrix_manual, matrix_value, &f);

    // A strength of 0 or below skips the pixels but still logs.
    if (f > 0) {
        // Without per-pixel strength every entry holds the same weights, and weights_for returns
        // entry 0.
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
        // Inner results go to the scratch plane, indexed like the picture, so every neighbourhood
        // mean reads samples not yet changed; the plane must hold w * h words.
        uint32_t* out = reinterpret_cast<uint32_t*>(scratch_plane);
        for (int r = 1; r <= h - 2; r++) {
            const uint32_t* row = px + static_cast<size_t>(r) * w;
            for (int c = 1; c <= w - 2; c++) {
                const uint32_t p = row[c], up = row[c - w], down = row[c + w];
                const uint32_t left = row[c - 1], right = row[c + 1];
                // Truncated means of the pixel and its four cross neighbours, one per channel.
                const int rm = (channel_hi(p) + channel_hi(up) + channel_hi(down) +
                                channel_hi(left) + channel_hi(right)) /
                               5;
                const int gm = (channel_mid(p) + channel_mid(up) + channel_mid(down) +
                                channel_mid(left) + channel_mid(right)) /
                               5;
                const int bm = (channel_lo(p) + channel_lo(up) + channel_lo(down) +
                                channel_lo(left) + channel_lo(right)) /
                               5;
                double v[3];
                weights_for(p).apply_local(channel_hi(p), channel_mid(p), channel_lo(p), rm, gm, bm,
                                           v);
                out[static_cast<size_t>(r) * w + c] = pack_reals(v);
            }
        }
        // Copied back row by row once every inner pixel is done; with w at most 2 there is no
        // inner column, and w - 2 would not be a positive length.
        for (int r = 1; r <= h - 2 && w > 2; r++) {
            const size_t first = static_cast<size_t>(r) * w + 1;
            std::memcpy(px + first, out + first, sizeof(uint32_t) * static_cast<size_t>(w - 2));
        }
        // Border pixels lack a full cross, so they use only their own channels; each reads only
        // itself, so running them after the copy changes nothing.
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
        // Rows 0 and h - 1 already hold the corners, so the side columns start at row 1.
        for (int r = 1; r <= h - 2; r++) {
            border(r, 0);
            if (w > 1)
                border(r, w - 1);
        }
    }
    // Logged in truncated hundredths: a base of 2.0 and a strength of 1.0 print START 200 BASE
    // 100.
    append_log(image, "RGB - MATRIX  START %d  BASE %d\n", truncate_to_int(m.base * 100),
               truncate_to_int(f * 100));
    return 1;
}
