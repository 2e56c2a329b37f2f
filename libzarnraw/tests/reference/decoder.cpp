// The arithmetic decoder one bit and one step at a time, as the file format
// describes it: a byte-wise bit loader, a division for the target and a walk
// through the model's table.
#include "libzarnraw/coder.h"
#include "libzarnraw/zarnraw.h"
#include "reference_decoder.h"

#include "libzarnerror/zarnerror.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t ref_get_bits(decoder* dec, int n) {
    while (dec->bit_count < 24) {
        const size_t at = size_t(dec->position);
        const uint32_t byte = at < dec->input_size ? dec->input[at] : 0;
        dec->bit_buffer = (dec->bit_buffer << 8) | byte;
        if (dec->position < DECODER_OUTPUT_SIZE) {
            dec->position += 1;
        }
        dec->bit_count += 8;
    }
    dec->bit_buffer &= (uint32_t{1} << dec->bit_count) - 1;
    dec->bit_count -= n;
    return dec->bit_buffer >> dec->bit_count;
}

uint32_t low_mask(int bits) {
    return (uint32_t{1} << bits) - 1;
}

void ref_unstuff(decoder* dec, int n) {
    if (n <= 0) {
        return;
    }
    // Only runs of ones that lie wholly after the last stuffed bit count.
    int s = n - 1;
    if (dec->skip < 0) {
        const int t = n + dec->skip;
        if (t < 0) {
            dec->skip = t;
            return;
        }
        dec->skip = 0;
        s = t;
    }
    // Bit i of runs is set where bits i to i + 7 of code are all ones; the
    // highest such bit at or below s is the first run completed in the stream.
    uint32_t runs = dec->code;
    for (int width = 1; width < 8; width *= 2) {
        runs &= runs >> width;
    }
    runs &= low_mask(s + 1);
    if (runs == 0) {
        return;
    }
    s = 31 - __builtin_clz(runs);
    if (s == 0) {
        if (ref_get_bits(dec, 1) == 1) {
            dec->code += 1;
        }
        dec->skip = -8;
        return;
    }
    // The stuffed bit is already in the window: carry it into the run of
    // ones, close the gap it leaves and append the next input bit.
    const uint32_t carry = (dec->code >> (s - 1)) & 1;
    const uint32_t next = ref_get_bits(dec, 1);
    dec->code =
        ((dec->code + (carry << s)) & ~low_mask(s)) | ((dec->code & low_mask(s - 1)) << 1) | next;
    dec->skip = s - 8;
}

int ref_decode_symbol(decoder* dec, cdf* model) {
    const int32_t r = int32_t(dec->range >> 4);
    const int32_t t = int32_t((((dec->code - dec->low) & 0xFFFF) + 1) & 0xFFFF);
    const int32_t target = (4 * t - 1) / r;
    int k = 1;
    while (model->cum[k] > target) {
        ++k;
    }
    const symbol_span span = span_of_symbol(model, k - 1, dec->range);
    const int shift = renormalise_shift(span.width);
    dec->low = (dec->low + span.lower) << shift;
    dec->range = span.width << shift;
    dec->code = (ref_get_bits(dec, shift) + (dec->code << shift)) & 0xFFFF;
    ref_unstuff(dec, shift);
    return k - 1;
}

void ref_start_decoding(decoder* dec) {
    for (cdf* model : {dec->cdf1, dec->cdf2, dec->cdf3}) {
        cdf_reset(model);
        model->adapt_shift = 2;
    }
    dec->bit_buffer = 0;
    dec->bit_count = 0;
    dec->position = 0;
    ref_get_bits(dec, 8); // the first stream byte carries nothing
    dec->code = ref_get_bits(dec, 8);
    dec->low = 0;
    dec->range = 255;
    dec->skip = 0;
    ref_unstuff(dec, 1);
}

} // namespace

int reference_decoder_decode(decoder* dec, int count, int length) {
    if (dec == nullptr || dec->input == nullptr) {
        record_error(TAG_ZARNRAW, "decoder_decode", "null arguments");
        return 0;
    }
    if (count < 0 || count > DECODER_OUTPUT_SIZE) {
        record_error(TAG_ZARNRAW, "decoder_decode", ERR_INVALID_ARGS);
        return 0;
    }
    ref_start_decoding(dec);
    // Each sample is predicted by the one two places earlier: the previous
    // sample of the same Bayer colour, straight across row ends.
    uint8_t previous = 0;
    uint8_t before_previous = 0;
    int i = 0;
    while (i < count && dec->position < length) {
        const int d = ref_decode_symbol(dec, dec->cdf1);
        const int e = ref_decode_symbol(dec, dec->cdf2);
        const int s = ref_decode_symbol(dec, dec->cdf3);
        cdf_update(dec->cdf1, d);
        cdf_update(dec->cdf2, e);
        cdf_update(dec->cdf3, s);
        const uint8_t sample = uint8_t(delta_table[d * 32 + e * 4 + s] + before_previous);
        dec->output[i] = sample;
        before_previous = previous;
        previous = sample;
        ++i;
    }
    std::memset(dec->output + i, 0, size_t(count - i));
    return length;
}
