// The luminance star killer one pixel at a time.
#include "libzarnprocess/packed.h"
#include "libzarnprocess/stages.h"
#include "reference_stages.h"

#include <cstddef>

int reference_star_killer_final(int flag, image_buffer* image) {
    if (!flag)
        return 1;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    // Holds each inner pixel's luminance, the high byte, to its eight neighbours' range widened by
    // half its width: neighbours 50..150 allow 0..200, so 240 becomes 200.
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
            // The limit applies only when y lies outside it, so it stays within 0..255.
            if (y > mx + d)
                limited = mx + d;
            else if (y < mn - d)
                limited = mn - d;
            // Only the luminance byte changes, and in place, so the row above has already been
            // limited when the next row reads it.
            if (limited != y)
                row[c] = (row[c] & 0xFF00FFFFu) | (static_cast<uint32_t>(limited) << 16);
        }
    }
    append_log(image, "YCBCR - STAR KILLER FINAL\n");
    return 1;
}
