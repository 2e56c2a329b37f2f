// The reversible integer luminance/colour-difference form and the luminance
// star killer.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"

#include <cstddef>

int rgb_to_ycbcr(int flag, image_buffer* image) {
    if (!flag)
        return 1;
    const size_t count = static_cast<size_t>(pixel_count(image));
    for (size_t i = 0; i < count; i++) {
        const uint32_t p = image->pixels[i];
        const int r = channel_hi(p), g = channel_mid(p), b = channel_lo(p);
        const int y = (r + 2 * g + b) >> 2;
        image->pixels[i] = pack_channels(clamp_byte(y), clamp_byte((y - b + 255) >> 1),
                                         clamp_byte((y - r + 255) >> 1));
    }
    image->type = IMAGE_YCBCR;
    append_log(image, "RGB - RGB TO YCBCR\n");
    return 1;
}

int ycbcr_to_rgb(image_buffer* image) {
    const size_t count = static_cast<size_t>(pixel_count(image));
    for (size_t i = 0; i < count; i++) {
        const uint32_t p = image->pixels[i];
        const int y = channel_hi(p);
        const int r = y - 2 * channel_lo(p) + 254, b = y - 2 * channel_mid(p) + 254;
        image->pixels[i] =
            pack_channels(clamp_byte(r), clamp_byte((4 * y - b - r) >> 1), clamp_byte(b));
    }
    image->type = IMAGE_RGB;
    append_log(image, "YCBCR - YCBCR TO RGB\n");
    return 1;
}

int star_killer_final(int flag, image_buffer* image) {
    if (!flag)
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    for (int r = 1; r <= h - 2; r++) {
        uint32_t* row = image->pixels + static_cast<size_t>(r) * w;
        for (int c = 1; c <= w - 2; c++) {
            const uint32_t around[8] = {row[c - w - 1], row[c - w],    row[c - w + 1],
                                        row[c - 1],     row[c + 1],    row[c + w - 1],
                                        row[c + w],     row[c + w + 1]};
            int mx = 0, mn = 255;
            for (uint32_t p : around) {
                const int y = channel_hi(p);
                mx = y > mx ? y : mx;
                mn = y < mn ? y : mn;
            }
            const int d = (mx - mn) / 2;
            const int y = channel_hi(row[c]);
            int limited = y;
            if (y > mx + d)
                limited = mx + d;
            else if (y < mn - d)
                limited = mn - d;
            if (limited != y)
                row[c] = (row[c] & 0xFF00FFFFu) | (static_cast<uint32_t>(limited) << 16);
        }
    }
    append_log(image, "YCBCR - STAR KILLER FINAL\n");
    return 1;
}
