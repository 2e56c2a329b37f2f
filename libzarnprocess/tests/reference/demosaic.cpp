// Edge-directed demosaicing one step after the other on one thread.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "reference_stages.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Indices into plane_, in this order.
enum { RED = 0, GREEN = 1, BLUE = 2 };

// 0 red (even row, even column), 1 green, 2 blue (odd row, odd column).
inline int bayer_colour(int r, int c) {
    return (r & 1) + (c & 1);
}

// Reads the original mosaic sample as a signed int.
inline int sample_at(const uint32_t* samples, int stride, int r, int c) {
    return static_cast<int32_t>(samples[static_cast<size_t>(r) * stride + c]);
}

// The bilinear estimate of all three channels at an inner pixel (r, c): the
// pixel's own sample and truncated means of its neighbours of the missing colours.
void bilinear_pixel(const uint32_t* samples, int stride, int r, int c, int rgb[3]) {
    // Reads all eight neighbours, so r and c must be at least 1 away from every edge.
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
        // A green on an even row lies between reds on its row and has blues above and below; on an
        // odd row the two are swapped.
        if ((r & 1) == 0)
            rgb[RED] = horizontal, rgb[GREEN] = v, rgb[BLUE] = vertical;
        else
            rgb[RED] = vertical, rgb[GREEN] = v, rgb[BLUE] = horizontal;
        break;
    }
}

// Edge-directed demosaicing into three planes of T (bytes for the packed
// result, ints on the HDR path). The steps run on the largest even-sized
// region; an odd last column or row repeats its neighbour, and a region
// smaller than 4 x 4 keeps every pixel grey at its own sample.
template <typename T> class EdgeDirected {
  public:
    // The planes use the picture's width as stride and each needs width * height entries; the
    // samples are only read.
    EdgeDirected(const uint32_t* samples, int width, int height, T* red, T* green, T* blue)
        : s_(samples), stride_(width), width_(width), height_(height), plane_{red, green, blue} {}

    void run() {
        // lo_ and hi_ become the smallest and largest sample of the whole picture, so clamp keeps
        // every interpolated value inside the picture's own range; an empty picture leaves both at
        // 0.
        const size_t count = static_cast<size_t>(width_) * height_;
        lo_ = 0, hi_ = 0;
        if (count > 0) {
            lo_ = hi_ = static_cast<int32_t>(s_[0]);
            for (size_t i = 0; i < count; i++) {
                const int v = static_cast<int32_t>(s_[i]);
                lo_ = v < lo_ ? v : lo_;
                hi_ = v > hi_ ? v : hi_;
            }
        }
        // Every plane starts as a copy of the sample, which is the whole result when the
        // even-sized region is below 4 x 4.
        for (size_t i = 0; i < count; i++) {
            const T v = static_cast<T>(static_cast<int32_t>(s_[i]));
            plane_[RED][i] = v, plane_[GREEN][i] = v, plane_[BLUE][i] = v;
        }
        // Clearing bit 0 rounds each size down to even: a width of 7 gives a region 6 wide.
        w_ = width_ & ~1;
        h_ = height_ & ~1;
        if (w_ < 4 || h_ < 4)
            return;
        // The order matters: outer_ring reads greens from second_ring, red_and_blue_at_green reads
        // greens from the rings and from green_at_red_and_blue, red_at_blue_and_blue_at_red reads
        // the red and blue planes that the step before filled at greens, and repeat_odd_edges
        // copies the finished values.
        second_ring();
        outer_ring();
        green_at_red_and_blue();
        red_and_blue_at_green();
        red_at_blue_and_blue_at_red();
        repeat_odd_edges();
    }

  private:
    // S reads the original mosaic; get reads the planes being built.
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
        // Rows 1 and h_ - 2 and columns 1 and w_ - 2; every pixel there has all its neighbours
        // inside the region.
        for (int c = 1; c <= w_ - 2; c++) {
            bilinear_at(1, c);
            bilinear_at(h_ - 2, c);
        }
        for (int r = 2; r <= h_ - 3; r++) {
            bilinear_at(r, 1);
            bilinear_at(r, w_ - 2);
        }
    }

    // Row 0 is a red row and row h_ - 1 a blue row; column 0 starts red and column w_ - 1 starts
    // green. Each edge pixel takes the mean of its two neighbours along the edge and adds a colour
    // difference from the adjacent inner line, clamped. The loops leave out the corners, which are
    // filled last from their edge neighbours.
    void outer_ring() {
        const int top = 0, bottom = h_ - 1, left = 0, right = w_ - 1;
        for (int c = 1; c <= w_ - 2; c++) {
            if (c & 1) { // G on the R row
                // At a top green, blue is this green plus the blue-minus-green difference at (1,
                // c), whose green came from second_ring.
                const int g = S(top, c);
                set(RED, top, c, (S(top, c - 1) + S(top, c + 1)) / 2);
                set(BLUE, top, c, clamp(g + S(1, c) - get(GREEN, 1, c)));
            } else { // R
                // At a top red, blue is the mean of the two diagonal blues below, plus this green
                // estimate, minus the green sample at (1, c).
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
        // Each corner takes the mean of its neighbour along the row and its neighbour along the
        // column, so the edges must be done first.
        corner(top, left, top, left + 1, top + 1, left);
        corner(top, right, top, right - 1, top + 1, right);
        corner(bottom, left, bottom, left + 1, bottom - 1, left);
        corner(bottom, right, bottom, right - 1, bottom - 1, right);
    }

    void corner(int r, int c, int r1, int c1, int r2, int c2) {
        // All three channels, the corner's own sample included, become that mean.
        for (int ch = RED; ch <= BLUE; ch++)
            set(ch, r, c, (get(ch, r1, c1) + get(ch, r2, c2)) / 2);
    }

    // Green at the inner R and B samples: the mean of the directional
    // estimates whose gradient is within 1.5 times the smallest plus 5.
    void green_at(int r, int c) {
        const int v = S(r, c);
        const int xw = S(r, c - 2), xe = S(r, c + 2), xn = S(r - 2, c), xs = S(r + 2, c);
        const int gl = S(r, c - 1), gr = S(r, c + 1), gu = S(r - 1, c), gd = S(r + 1, c);
        const int ul = S(r - 1, c - 1), ur = S(r - 1, c + 1);
        const int dl = S(r + 1, c - 1), dr = S(r + 1, c + 1);
        // Each directional estimate is the neighbouring green plus half the difference to the
        // same-colour sample two steps away, so reads reach two pixels in each direction.
        const int est[4] = {gl + (v - xw) / 2, gr + (v - xe) / 2, gu + (v - xn) / 2,
                            gd + (v - xs) / 2};
        // Horizontal and vertical activity is the green difference across the pixel plus half of
        // each diagonal pair's difference; each direction then adds its own same-colour
        // difference.
        const int hb = std::abs(gl - gr) + (std::abs(ul - ur) >> 1) + (std::abs(dl - dr) >> 1);
        const int vb = std::abs(gu - gd) + (std::abs(ul - dl) >> 1) + (std::abs(ur - dr) >> 1);
        const int grad[4] = {hb + std::abs(v - xw), hb + std::abs(v - xe), vb + std::abs(v - xn),
                             vb + std::abs(v - xs)};
        set(GREEN, r, c, clamp(mean_within_threshold(est, grad)));
    }

    // The truncated mean of the values whose gradient is within 1.5 times
    // the least gradient plus 5 (branch-free: the picture decides).
    static int mean_within_threshold(const int value[4], const int gradient[4]) {
        const int least =
            std::min(std::min(gradient[0], gradient[1]), std::min(gradient[2], gradient[3]));
        // Gradients are sums of absolute values, so the least is below the threshold and count is
        // at least 1. Gradients 10, 20, 12 and 40 give a threshold of 20 and take the first three
        // values.
        const int threshold = least * 3 / 2 + 5;
        int sum = 0, count = 0;
        for (int i = 0; i < 4; i++) {
            const int taken = gradient[i] <= threshold;
            sum += taken * value[i];
            count += taken;
        }
        return sum / count;
    }

    void green_at_red_and_blue() {
        // Blue sites (odd row and column) and red sites (even row and column) at least two away
        // from the region's edges, since green_at reads two away.
        for (int r = 3; r <= h_ - 3; r += 2)
            for (int c = 3; c <= w_ - 3; c += 2)
                green_at(r, c);
        for (int r = 2; r <= h_ - 4; r += 2)
            for (int c = 2; c <= w_ - 4; c += 2)
                green_at(r, c);
    }

    // Colour difference of the two neighbours, each weighted by the other's
    // green gradient; the real order is part of the result.
    int weighted(int g, int xl, int gl, int xr, int gr) const {
        // A neighbour whose green is close to g gives a small weight to the other side: g 100, gl
        // 100 and gr 120 give wl 5 and wr 25, so the left difference counts 25 / 30 and the right
        // 5 / 30.
        const int wl = std::abs(g - gl) + 5, wr = std::abs(g - gr) + 5;
        const double sum = static_cast<double>(wl + wr);
        const double value = static_cast<double>(xr - gr) * wl / sum +
                             static_cast<double>(xl - gl) * wr / sum + static_cast<double>(g);
        return clamp(truncate_to_int(value));
    }

    void red_and_blue_at_green() {
        for (int r = 2; r <= h_ - 3; r++) {
            const int across = (r & 1) ? BLUE : RED; // colour of the left and right neighbours
            const int along = (r & 1) ? RED : BLUE;  // colour above and below
            // Even rows have their greens at odd columns, and odd rows at even columns.
            for (int c = (r & 1) ? 2 : 3; c <= w_ - 3; c += 2) {
                const int g = S(r, c);
                set(across, r, c,
                    weighted(g, S(r, c - 1), get(GREEN, r, c - 1), S(r, c + 1),
                             get(GREEN, r, c + 1)));
                set(along, r, c,
                    weighted(g, S(r - 1, c), get(GREEN, r - 1, c), S(r + 1, c),
                             get(GREEN, r + 1, c)));
            }
        }
    }

    void opposite_at(int ch, int r, int c) {
        // At a blue site the four cross neighbours are greens whose red plane
        // red_and_blue_at_green has already filled, and likewise for blue at red. Their colour
        // differences are averaged over those whose green is close to this one's, and the mean is
        // added to this pixel's green.
        const int g = get(GREEN, r, c);
        const int nr[4] = {r, r, r - 1, r + 1}, nc[4] = {c - 1, c + 1, c, c};
        int grad[4], diff[4];
        for (int i = 0; i < 4; i++) {
            const int gn = get(GREEN, nr[i], nc[i]);
            grad[i] = std::abs(gn - g);
            diff[i] = get(ch, nr[i], nc[i]) - gn;
        }
        set(ch, r, c, clamp(g + mean_within_threshold(diff, grad)));
    }

    void red_at_blue_and_blue_at_red() {
        for (int r = 3; r <= h_ - 3; r += 2)
            for (int c = 3; c <= w_ - 3; c += 2)
                opposite_at(RED, r, c);
        for (int r = 2; r <= h_ - 4; r += 2)
            for (int c = 2; c <= w_ - 4; c += 2)
                opposite_at(BLUE, r, c);
    }

    void repeat_odd_edges() {
        // An odd last column copies the column before it over the region's rows; an odd last row
        // then copies the whole row above, which by then includes its last column.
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
};

} // namespace

int reference_interpolate_ed(image_buffer* image, int32_t* scratch_plane) {
    // The scratch plane serves as three byte planes of count bytes each, so it must hold 3 * count
    // bytes and must not overlap the pixels, which are read until run returns and only then
    // overwritten.
    const size_t count = static_cast<size_t>(pixel_count(image));
    uint8_t* planes = reinterpret_cast<uint8_t*>(scratch_plane);
    uint8_t *red = planes, *green = planes + count, *blue = planes + 2 * count;
    EdgeDirected<uint8_t>(image->pixels, static_cast<int>(image->width),
                          static_cast<int>(image->height), red, green, blue)
        .run();
    // Packs the three channels into each pixel and marks the picture as RGB.
    for (size_t i = 0; i < count; i++)
        image->pixels[i] = pack_channels(red[i], green[i], blue[i]);
    image->type = IMAGE_RGB;
    return 1;
}

int reference_interpolate_ed_hdr(image_buffer* image, int32_t* scratch_plane) {
    const size_t count = static_cast<size_t>(pixel_count(image));
    // On the HDR path the three int planes stay in the scratch plane, which needs 3 * count ints;
    // the pixels and the image type are left as they were.
    EdgeDirected<int>(image->pixels, static_cast<int>(image->width),
                      static_cast<int>(image->height), scratch_plane, scratch_plane + count,
                      scratch_plane + 2 * count)
        .run();
    return 1;
}
