// Raw noise stages on the 12-bit Bayer samples: the recount of the image
// mean and fixed-pattern column noise.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

constexpr int SATURATED_SAMPLE = 4080;
constexpr int MAX_SAMPLE = 4095;

inline int32_t sample(const image_buffer* image, size_t i) {
    return static_cast<int32_t>(image->pixels[i]);
}

ZARN_VECTOR_CLONES
int64_t sample_sum(const uint32_t* p, size_t count) {
    int64_t sum = 0;
    for (size_t i = 0; i < count; i++)
        sum += static_cast<int32_t>(p[i]);
    return sum;
}

// The samples of row r of 4080 or more in the central columns.
int central_saturation(const image_buffer* image, int r) {
    const int w = static_cast<int>(image->width);
    int saturated = 0;
    for (int c = w / 4; c <= 3 * w / 4 - 1; c++)
        saturated += sample(image, static_cast<size_t>(r) * w + c) >= SATURATED_SAMPLE;
    return saturated;
}

} // namespace

int recalc_image_mean(image_buffer* image) {
    // The integer sum is the real sum of the samples: exact, in any
    // order, while it stays below 2^53.
    image_mean_count count;
    for (int r = 0; r < static_cast<int>(image->height); r++)
        count.add_row(image, r);
    store_image_mean(image, count);
    return 1;
}

void image_mean_count::add_row(const image_buffer* image, int r) {
    sum += sample_sum(image->pixels + static_cast<size_t>(r) * image->width, image->width);
    const int h = static_cast<int>(image->height);
    if (r >= h / 4 && r <= 3 * h / 4 - 1)
        saturated += central_saturation(image, r);
}

void store_image_mean(image_buffer* image, const image_mean_count& count) {
    const size_t samples = static_cast<size_t>(image->width) * image->height;
    const double sum = static_cast<double>(count.sum);
    raw_metadata()->imageaverage =
        samples ? truncate_to_int(sum / (static_cast<double>(samples) * 16)) : 0;
    raw_metadata()->central_saturation_count = count.saturated;
    append_log(image, "UTIL - RECALC IMAGE MEAN %d\n", raw_metadata()->imageaverage);
}

int remove_fpn(int flag, image_buffer* image) {
    if (!flag || image->fpn_count < 1 || !image->fpn || image->width == 0)
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    // The samples are 16 times the gain too large; a gain code outside the
    // camera's 0..2 must not make the shift negative.
    const int shift = 4 - clamp_int(raw_metadata()->gaincode, 4 - 31, 4);
    int32_t* fpn = image->fpn;
    int mx = 0, mn = fpn[0];
    int64_t sum = 0;
    for (int c = 0; c < w; c++) {
        fpn[c] = static_cast<int32_t>(static_cast<uint32_t>(fpn[c]) >> shift);
        mx = fpn[c] > mx ? fpn[c] : mx;
        mn = fpn[c] < mn ? fpn[c] : mn;
        sum += fpn[c];
    }
    const int avg = static_cast<int>(sum / w);
    if (mx > 0) {
        for (int r = 0; r < h; r++) {
            uint32_t* row = image->pixels + static_cast<size_t>(r) * w;
            for (int c = 0; c < w; c++) {
                const int64_t v = static_cast<int64_t>(static_cast<int32_t>(row[c])) - fpn[c] + mx;
                row[c] = static_cast<uint32_t>(v < 0 ? 0 : (v > MAX_SAMPLE ? MAX_SAMPLE : v));
            }
        }
    }
    append_log(image, "NOISE - FPN MAX %d  MIN %d  AVG %d\n", mx >> 4, mn >> 4, avg >> 4);
    return 1;
}
