// Decodes any bytes as a raw file. A decoded picture must be whole and
// consistent; its samples must also survive the encoder and decoder.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include <cstdint>
#include <vector>

namespace {

// Stops the process with a trap when the condition is false, so the fuzzer records that input as a
// crash.
void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

constexpr size_t RE_ENCODE_LIMIT = 1 << 16; // samples; keeps the runs fast

// Requires a 12-bit Bayer picture within 1288 by 1028 with pixels that are multiples of 16 up to
// 4080; pictures of at most 65536 pixels must also survive an 8-bit round trip through
// encode_samples and decoder_decode.
void check_picture(const image_buffer* img) {
    check(img->type == IMAGE_BAYER12 && img->width > 0 && img->height > 0);
    check(img->width <= 1288 && img->height <= 1028);
    const size_t count = size_t{img->width} * img->height;
    std::vector<uint8_t> samples(count);
    for (size_t i = 0; i < count; ++i) {
        // Only then does dividing by 16 lose nothing: 4080 becomes 255, the largest byte.
        check(img->pixels[i] % 16 == 0 && img->pixels[i] <= 4080);
        samples[i] = uint8_t(img->pixels[i] / 16);
    }
    for (size_t i = 0; i < size_t(img->dark_count) * img->height; ++i) {
        check(img->dark[i] >= -4080 && img->dark[i] <= 2 * 4080);
    }
    // fpn spans fpn_count rows of the picture plus its dark columns.
    for (size_t i = 0; i < size_t(img->fpn_count) * (img->width + img->dark_count); ++i) {
        check(img->fpn[i] % 16 == 0 && img->fpn[i] <= 4080);
    }
    if (count > RE_ENCODE_LIMIT) {
        return;
    }
    std::vector<uint8_t> stream;
    check(encode_samples(samples.data(), count, stream) == 1);
    decoder* dec = decoder_create();
    check(dec != nullptr);
    dec->input = stream.data();
    dec->input_size = stream.size();
    decoder_decode(dec, int(count), int(stream.size()));
    for (size_t i = 0; i < count; ++i) {
        check(dec->output[i] == samples[i]);
    }
    decoder_free(dec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Cleared first, so that error_count below counts only this decode's errors.
    error_list_reset();
    image_buffer* img = image_create();
    if (img == nullptr) {
        return 0;
    }
    if (decode(img, data, size) == 1) {
        check_picture(img);
    } else {
        check(error_count() >= 1);
    }
    image_free(img);
    return 0;
}
