// Row and column offset removal on the green samples.
#include "libzarnprocess/stages.h"

#include <cstddef>
#include <cstdlib>

namespace {

constexpr int BALANCE_LIMIT = 48;

inline bool is_green(int r, int c) {
    return ((r + c) & 1) != 0;
}

// The first column of a row that is not green and lies inside the row.
inline int first_other(int r) {
    return (r & 1) ? 1 : 2;
}

class row_column_filter {
  public:
    row_column_filter(image_buffer* image, int* plane, int* offsets)
        : p_(reinterpret_cast<const int*>(image->pixels)), v_(plane), offset_(offsets),
          w_(static_cast<int>(image->width)), h_(static_cast<int>(image->height)) {}

    void run(bool balance_pairs) {
        fill_rows();
        remove_row_offsets();
        refill_columns();
        remove_column_offsets();
        if (balance_pairs && w_ > 4)
            balance_column_pairs();
    }

  private:
    int P(int r, int c) const { return p_[static_cast<size_t>(r) * w_ + c]; }
    int& V(int r, int c) { return v_[static_cast<size_t>(r) * w_ + c]; }

    // Greens as they are, the others from their left and right greens. The
    // last column has no right neighbour: where it is not green it keeps
    // the image sample.
    void fill_rows() {
        for (int r = 1; r <= h_ - 2; r++) {
            for (int c = 0; c < w_; c++)
                V(r, c) = P(r, c);
            for (int c = first_other(r); c <= w_ - 2; c += 2)
                V(r, c) = (P(r, c - 1) + P(r, c + 1)) >> 1;
        }
    }

    // The offset of a line whose deviations from the mean of its four
    // neighbouring lines agree often enough.
    static int line_offset(int sum, int count, int length) {
        return count > 3 * length / 4 ? sum * 16 / count : 0;
    }

    // The deviation of V(r, c) from the mean a of its four neighbours across
    // the line, counted when it is small.
    static void tally(int v, int a, int& sum, int& count) {
        const int u = (v - a) / 16;
        const int small = std::abs(u) < 4;
        sum += small * u;
        count += small;
    }

    void remove_row_offsets() {
        for (int r = 3; r <= h_ - 4; r++) {
            int sum = 0, count = 0;
            for (int c = 1; c <= w_ - 2; c++)
                tally(V(r, c), (V(r - 2, c) + V(r - 1, c) + V(r + 1, c) + V(r + 2, c)) >> 2, sum,
                      count);
            offset_[r] = line_offset(sum, count, w_);
        }
        for (int r = 3; r <= h_ - 4; r++)
            for (int c = 1; c <= w_ - 2; c++)
                V(r, c) -= offset_[r];
    }

    void refill_columns() {
        for (int r = 1; r <= h_ - 2; r++)
            for (int c = first_other(r); c <= w_ - 2; c += 2)
                V(r, c) = (P(r - 1, c) + P(r + 1, c)) >> 1;
    }

    // Walks the plane row by row: the column sums go to V's unused top row,
    // the counts to the offsets they become.
    void remove_column_offsets() {
        int* sum = v_;
        int* count = offset_;
        for (int c = 3; c <= w_ - 4; c++)
            sum[c] = 0, count[c] = 0;
        for (int r = 1; r <= h_ - 2; r++)
            for (int c = 3; c <= w_ - 4; c++)
                tally(V(r, c), (V(r, c - 2) + V(r, c - 1) + V(r, c + 1) + V(r, c + 2)) >> 2, sum[c],
                      count[c]);
        for (int c = 3; c <= w_ - 4; c++)
            offset_[c] = line_offset(sum[c], count[c], h_);
        for (int r = 1; r <= h_ - 2; r++)
            for (int c = 3; c <= w_ - 4; c++)
                V(r, c) -= offset_[c];
    }

    // Evens out a step between two pairs of neighbouring columns where both
    // pairs are smooth and the step is small.
    void balance_column_pairs() {
        for (int r = 1; r <= h_ - 2; r++) {
            for (int c = 3; c <= w_ - 2; c++) {
                int &a = V(r, c - 1), &b = V(r, c - 2), &x = V(r, c), &y = V(r, c + 1);
                if (std::abs(a - b) >= BALANCE_LIMIT || std::abs(x - y) >= BALANCE_LIMIT)
                    continue;
                const int left = (a + b) >> 1, right = (x + y) >> 1;
                if (std::abs(left - right) >= BALANCE_LIMIT)
                    continue;
                const int d = (right - left) / 2;
                a += d, b += d, x -= d, y -= d;
            }
        }
    }

    const int* p_;
    int* v_;
    int* offset_;
    int w_, h_;
};

} // namespace

int remove_row_column_noise(int flag, image_buffer* image, int32_t* scratch_plane,
                            int32_t* scratch_line) {
    if (!flag)
        return 1;
    append_log(image, "NOISE - ROW COLUMN\n");
    row_column_filter(image, scratch_plane, scratch_line).run(raw_metadata()->imageaverage > 64);
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    for (int r = 1; r <= h - 2; r++)
        for (int c = is_green(r, 0) ? 0 : 1; c < w; c += 2)
            image->pixels[static_cast<size_t>(r) * w + c] =
                static_cast<uint32_t>(scratch_plane[static_cast<size_t>(r) * w + c]);
    return 1;
}
