// Bilinear resampling of a packed picture by a rational factor.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

// The three channels of source columns x and x + 1, already blended between
// rows y and y + 1.
struct column_pair {
    int left[3], right[3];
};

void blend_rows(const uint32_t* top, const uint32_t* below, int fy, int a, int out[3]) {
    const int t[3] = {channel_hi(*top), channel_mid(*top), channel_lo(*top)};
    const int u[3] = {channel_hi(*below), channel_mid(*below), channel_lo(*below)};
    for (int ch = 0; ch < 3; ch++)
        out[ch] = t[ch] + fy * (u[ch] - t[ch]) / a;
}

// Keeps fraction x channel difference (at most 255) within an int.
constexpr int MAX_UPSAMPLE = 1 << 23;

} // namespace

// Factors below 1 or above MAX_UPSAMPLE, and sizes that would not fit or would be empty, leave
// the picture as it is.
int resize_image(int flag, image_buffer* image, int32_t* scratch_plane, int upsample,
                 int downsample) {
    if (!flag)
        return 1;
    const int a = upsample, b = downsample;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    if (a < 1 || a > MAX_UPSAMPLE || b < 1 || w < 1 || h < 1)
        return 1;
    const int64_t wide_w = static_cast<int64_t>(a) * w / b,
                  wide_h = static_cast<int64_t>(a) * h / b;
    if (wide_w < 1 || wide_h < 1 || static_cast<int64_t>(a) * w > INT32_MAX ||
        static_cast<int64_t>(a) * h > INT32_MAX || wide_w * wide_h > INT32_MAX)
        return 1;
    const int new_w = static_cast<int>(wide_w), new_h = static_cast<int>(wide_h);

    uint32_t* out = reinterpret_cast<uint32_t*>(scratch_plane);
    const uint32_t* src = image->pixels;
    for (int i = 0; i < new_h; i++) {
        const int y = static_cast<int>(static_cast<int64_t>(i) * b / a);
        const int fy = static_cast<int>(static_cast<int64_t>(i) * b % a);
        const uint32_t* top = src + static_cast<size_t>(y) * w;
        const uint32_t* below = y + 1 < h ? top + w : top;
        column_pair pair{};
        int pair_x = -1;
        for (int j = 0; j < new_w; j++) {
            const int x = static_cast<int>(static_cast<int64_t>(j) * b / a);
            const int fx = static_cast<int>(static_cast<int64_t>(j) * b % a);
            if (x != pair_x) {
                const int x1 = x + 1 < w ? x + 1 : x;
                blend_rows(top + x, below + x, fy, a, pair.left);
                blend_rows(top + x1, below + x1, fy, a, pair.right);
                pair_x = x;
            }
            int v[3];
            for (int ch = 0; ch < 3; ch++)
                v[ch] = pair.left[ch] + (pair.right[ch] - pair.left[ch]) * fx / a;
            out[static_cast<size_t>(i) * new_w + j] = pack_channels(v[0], v[1], v[2]);
        }
    }
    if (!image_alloc(image, static_cast<uint32_t>(new_w), static_cast<uint32_t>(new_h),
                     image->dark_count, image->fpn_count))
        return 0;
    std::memcpy(image->pixels, out, sizeof(uint32_t) * static_cast<size_t>(new_w) * new_h);
    return 1;
}
