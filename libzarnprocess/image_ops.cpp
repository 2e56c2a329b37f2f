// Operations on the picture that several stages share.
#include "libzarnprocess/stages.h"
#include "libzarnprocess/vector_clones.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Appends after the existing text, so the text must already end in a NUL within
// PROCESSING_LOG_CAPACITY bytes; strlen finds where the new line starts.
void append_log(image_buffer* image, const char* format, ...) {
    if (image->text == nullptr) {
        return;
    }
    size_t used = std::strlen(image->text);
    // No room is left for even one character and its terminator. For example, with a capacity of
    // 100 and 99 characters used, the call returns at once.
    if (used + 1 >= PROCESSING_LOG_CAPACITY) {
        return;
    }
    char line[256];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole line would have, even when that is 256 or more, which
    // lets the check below tell a cut line from a whole one.
    int length = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // A line that does not fit whole, in the line buffer or in the log, is
    // dropped rather than cut.
    if (length < 0 || static_cast<size_t>(length) >= sizeof line ||
        used + static_cast<size_t>(length) + 1 > PROCESSING_LOG_CAPACITY) {
        return;
    }
    // Copies length + 1 bytes so that the terminating NUL moves with the line.
    std::memcpy(image->text + used, line, static_cast<size_t>(length) + 1);
}

namespace {

ZARN_VECTOR_CLONES
void clamp_range(int32_t* p, size_t begin, size_t end, int32_t low, int32_t high) {
    for (size_t i = begin; i < end; ++i)
        p[i] = std::clamp(p[i], low, high);
}

ZARN_VECTOR_CLONES
int32_t minimum_of(const int32_t* p, size_t n) {
    // Reads p[0] before looking at n, so n must be at least 1.
    int32_t least = p[0];
    for (size_t i = 1; i < n; i++)
        least = p[i] < least ? p[i] : least;
    return least;
}

ZARN_VECTOR_CLONES
int32_t maximum_of(const int32_t* p, size_t n) {
    int32_t most = p[0];
    for (size_t i = 1; i < n; i++)
        most = p[i] > most ? p[i] : most;
    return most;
}

} // namespace

ZARN_VECTOR_CLONES
void clamp_channels_of_pixels(uint32_t* p, size_t begin, size_t end, int32_t low, int32_t high) {
    for (size_t i = begin; i < end; ++i) {
        uint32_t packed = 0;
        for (int shift = 16; shift >= 0; shift -= 8) {
            int32_t channel = static_cast<int32_t>((p[i] >> shift) & 0xFF);
            packed |= static_cast<uint32_t>(std::clamp(channel, low, high)) << shift;
        }
        p[i] = packed;
    }
}

void clamp_samples(image_buffer* image, int32_t low, int32_t high) {
    int32_t* p = samples(image);
    // The signed view of the pixel words, clamped in bands of at least 64 rows on the pipeline's
    // threads.
    parallel_pixels(image,
                    [&](size_t begin, size_t end) { clamp_range(p, begin, end, low, high); });
}

void clamp_channels(image_buffer* image, int32_t low, int32_t high) {
    uint32_t* p = image->pixels;
    parallel_pixels(image, [&](size_t begin, size_t end) {
        clamp_channels_of_pixels(p, begin, end, low, high);
    });
}

namespace {

// The least or greatest sample, band by band on the pipeline's threads: the
// extreme of the bands' extremes is the picture's.
template <typename Extreme, typename Better>
int32_t image_extreme(image_buffer* image, Extreme extreme_of, Better better) {
    // An empty picture returns 0 before p[0] is read.
    const int n = pixel_count(image);
    if (n == 0)
        return 0;
    const int32_t* p = samples(image);
    // Seeded with a real sample, so the result is always a value in the picture.
    std::atomic<int32_t> found{p[0]};
    parallel_pixels(image, [&](size_t begin, size_t end) {
        const int32_t band = extreme_of(p + begin, end - begin);
        // On failure, compare_exchange_weak reloads seen, and the test is made again. The loop
        // ends when this band's extreme no longer beats the stored one or the store succeeds. A
        // band that loses a race still replaces a worse value, but never a better one.
        for (int32_t seen = found.load();
             better(band, seen) && !found.compare_exchange_weak(seen, band);) {
        }
    });
    return found.load();
}

} // namespace

int32_t image_minimum(image_buffer* image) {
    return image_extreme(image, minimum_of, [](int32_t a, int32_t b) { return a < b; });
}

int32_t image_maximum(image_buffer* image) {
    return image_extreme(image, maximum_of, [](int32_t a, int32_t b) { return a > b; });
}
