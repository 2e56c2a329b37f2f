// The arithmetic decoder of compressed raw pixel data. Every step is part of
// the file format and must stay bit-exact. The steps are written once, over
// any source of bits: the public step functions read the stream a byte at a
// time as the format describes it, decoder_decode reads it in words.
#include "libzarnraw/coder.h"
#include "libzarnraw/packed_model.h"
#include "libzarnraw/zarnraw.h"

#include "libzarnerror/zarnerror.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

decoder* decoder_create() {
    decoder* dec = static_cast<decoder*>(std::calloc(1, sizeof(decoder)));
    if (dec == nullptr) {
        return nullptr;
    }
    dec->cdf1 = cdf_create(6, 7, "cdf1");
    dec->cdf2 = cdf_create(6, 7, "cdf2");
    dec->cdf3 = cdf_create(6, 3, "cdf3");
    dec->output = static_cast<uint8_t*>(std::malloc(DECODER_OUTPUT_SIZE));
    if (dec->cdf1 == nullptr || dec->cdf2 == nullptr || dec->cdf3 == nullptr ||
        dec->output == nullptr) {
        decoder_free(dec);
        return nullptr;
    }
    return dec;
}

void decoder_free(decoder* dec) {
    if (dec == nullptr) {
        return;
    }
    for (cdf* model : {dec->cdf1, dec->cdf2, dec->cdf3}) {
        if (model != nullptr) {
            cdf_free(model);
        }
    }
    std::free(dec->output);
    std::free(dec);
}

// Byte i of the stream; bytes past the caller's data read as zero.
static uint32_t stream_byte(const decoder* dec, size_t i) {
    return i < dec->input_size ? dec->input[i] : 0;
}

uint32_t get_bits(decoder* dec, int n) {
    while (dec->bit_count < 24) {
        dec->bit_buffer = (dec->bit_buffer << 8) | stream_byte(dec, size_t(dec->position));
        if (dec->position < DECODER_OUTPUT_SIZE) {
            dec->position += 1;
        }
        dec->bit_count += 8;
    }
    dec->bit_buffer &= (uint32_t{1} << dec->bit_count) - 1;
    dec->bit_count -= n;
    return dec->bit_buffer >> dec->bit_count;
}

namespace {

// The interval and the window onto the coded bits.
struct coder_state {
    uint32_t low, range, code;
    int32_t skip;
};

coder_state state_of(const decoder* dec) {
    return {dec->low, dec->range, dec->code, dec->skip};
}

void store_state(decoder* dec, const coder_state& s) {
    dec->low = s.low;
    dec->range = s.range;
    dec->code = s.code;
    dec->skip = s.skip;
}

uint32_t low_mask(int bits) {
    return (uint32_t{1} << bits) - 1;
}

// The public step functions' bits: the byte-wise loader of the decoder.
struct loader_bits {
    decoder* dec;
    uint32_t take(int n) { return get_bits(dec, n); }
};

// The bits of the stream as the byte-wise loader delivers them, read in
// words: the loader reads stream byte i for i below DECODER_OUTPUT_SIZE and
// that last byte again from there on. Only the count of bits taken is kept;
// the loader's position follows from it. refill() loads the next 57 bits or
// more into a window that take() then consumes without touching memory.
class word_bits {
  public:
    explicit word_bits(const decoder* dec)
        : dec_(dec), input_(dec->input),
          fast_end_(std::min<size_t>(dec->input_size, DECODER_OUTPUT_SIZE)) {}

    __attribute__((always_inline)) void refill() {
        const size_t byte = size_t(taken_ >> 3);
        uint64_t word;
        if (byte + 8 <= fast_end_) {
            std::memcpy(&word, input_ + byte, 8);
            word = __builtin_bswap64(word);
        } else {
            word = 0;
            for (size_t i = 0; i < 8; ++i) {
                word = (word << 8) | loaded_byte(byte + i);
            }
        }
        window_ = word << (taken_ & 7);
    }

    // At most 8 bits, and no more than 57 between refills.
    __attribute__((always_inline)) uint32_t take(int n) {
        last_call_ = taken_;
        taken_ += uint64_t(n);
        const uint32_t bits = uint32_t((window_ >> 56) >> (8 - n));
        window_ <<= n;
        return bits;
    }

    // The byte-wise loader's position after the last take: it loads whole
    // bytes until 24 bits are ahead of the bits already taken.
    int32_t position() const {
        return int32_t(std::min<uint64_t>((last_call_ + 31) >> 3, DECODER_OUTPUT_SIZE));
    }

    // Leaves the loader's fields as the byte-wise loader would have them:
    // its buffer still holds the bits of the last take.
    void store_loader(decoder* dec) const {
        const uint64_t loaded = (last_call_ + 31) >> 3;
        dec->position = position();
        dec->bit_count = int32_t(loaded * 8 - taken_);
        uint32_t buffer = 0;
        for (uint64_t i = loaded >= 4 ? loaded - 4 : 0; i < loaded; ++i) {
            buffer = (buffer << 8) | loaded_byte(size_t(i));
        }
        dec->bit_buffer = buffer & low_mask(int(loaded * 8 - last_call_));
    }

  private:
    uint32_t loaded_byte(size_t i) const {
        return stream_byte(dec_, std::min<size_t>(i, DECODER_OUTPUT_SIZE));
    }

    const decoder* dec_;
    const uint8_t* input_;
    size_t fast_end_;
    uint64_t taken_ = 0, last_call_ = 0;
    uint64_t window_ = 0;
};

template <typename Bits>
__attribute__((always_inline)) inline void unstuff_bits(coder_state& s, Bits& bits, int n) {
    // Only runs of ones that lie wholly after the last stuffed bit count: a
    // check skipped after a stuffed bit resumes once its eight bits have
    // passed (n = 0 checks nothing). Written without branches for the
    // common case, in which no run of ones is found: whether any bit is
    // checked at all depends on the data.
    const int t = n + s.skip;
    const int from = s.skip < 0 ? t : n - 1;
    s.skip = t < 0 ? t : 0;
    // Bit i of runs is set where bits i to i + 7 of code are all ones; the
    // highest such bit at or below from is the first run completed in the
    // stream.
    uint32_t runs = s.code;
    for (int width = 1; width < 8; width *= 2) {
        runs &= runs >> width;
    }
    runs &= opaque(low_mask(std::max(from + 1, 0)));
    if (runs == 0) {
        return;
    }
    const int at = 31 - __builtin_clz(runs);
    if (at == 0) {
        if (bits.take(1) == 1) {
            s.code += 1;
        }
        s.skip = -8;
        return;
    }
    // The stuffed bit is already in the window: carry it into the run of
    // ones, close the gap it leaves and append the next input bit.
    const uint32_t carry = (s.code >> (at - 1)) & 1;
    const uint32_t next = bits.take(1);
    s.code = ((s.code + (carry << at)) & ~low_mask(at)) | ((s.code & low_mask(at - 1)) << 1) | next;
    s.skip = at - 8;
}

// Narrows the interval to a symbol's part [lower, lower + width) of it, shifts
// the range back into 128..255 and as many new bits into code.
template <typename Bits>
__attribute__((always_inline)) inline void narrow(coder_state& s, Bits& bits, uint32_t lower,
                                                  uint32_t width, int shift) {
    s.low = (s.low + lower) << shift;
    s.range = width << shift;
    s.code = (bits.take(shift) + (s.code << shift)) & 0xFFFF;
    unstuff_bits(s, bits, shift);
}

// The coded value's offset from low, plus one, modulo 65536.
inline uint32_t offset_in_range(const coder_state& s) {
    return (s.code - s.low + 1) & 0xFFFF;
}

template <typename Bits> int decode_symbol_bits(coder_state& s, Bits& bits, const cdf* model) {
    const uint32_t t = offset_in_range(s);
    // (4t - 1) / r truncated toward zero: 0 for t = 0.
    const uint32_t target =
        t == 0 ? 0 : uint32_t((uint64_t(4 * t - 1) * QUOTIENT_FACTOR[s.range & 255]) >> 32);
    // The symbol is the number of table entries after cum[0] above the
    // target: the table falls strictly and ends in 0.
    int k = 1;
    for (int i = 1; i <= model->top_symbol; ++i) {
        k += model->cum[i] > int32_t(target);
    }
    const symbol_span span = span_of_symbol(model, k - 1, s.range);
    narrow(s, bits, span.lower, span.width, renormalise_shift(span.width));
    return k - 1;
}

template <int top, typename Bits>
__attribute__((always_inline)) inline int decode_symbol_packed(coder_state& s, Bits& bits,
                                                               packed_model<top>& model) {
    const auto found = model.find(offset_in_range(s), s.range);
    // The model's table falls strictly and r is at least 8, so the width is
    // at least 2; the upper end is at most range, so it is below 256.
    const uint32_t width = found.upper - found.lower;
    narrow(s, bits, found.lower, width, 7 - highest_bit(width));
    return found.symbol;
}

template <typename Bits> void start_decoding(decoder* dec, coder_state& s, Bits& bits) {
    for (cdf* model : {dec->cdf1, dec->cdf2, dec->cdf3}) {
        cdf_reset(model);
        model->adapt_shift = 2;
    }
    bits.take(8); // the first stream byte carries nothing
    s.code = bits.take(8);
    s.low = 0;
    s.range = 255;
    s.skip = 0;
    unstuff_bits(s, bits, 1);
}

} // namespace

void unstuff(decoder* dec, int n) {
    coder_state s = state_of(dec);
    loader_bits bits{dec};
    unstuff_bits(s, bits, n);
    store_state(dec, s);
}

int decode_symbol(decoder* dec, cdf* model) {
    coder_state s = state_of(dec);
    loader_bits bits{dec};
    const int symbol = decode_symbol_bits(s, bits, model);
    store_state(dec, s);
    return symbol;
}

int decoder_decode(decoder* dec, int count, int length) {
    if (dec == nullptr || dec->input == nullptr) {
        record_error(TAG_ZARNRAW, "decoder_decode", "null arguments");
        return 0;
    }
    if (count < 0 || count > DECODER_OUTPUT_SIZE) {
        record_error(TAG_ZARNRAW, "decoder_decode", ERR_INVALID_ARGS);
        return 0;
    }
    coder_state s{};
    word_bits bits(dec);
    bits.refill();
    start_decoding(dec, s, bits);
    // The models of decoder_create: 8, 8 and 4 symbols on the scale 63,
    // which the loop's packed models hold in bytes.
    if (dec->cdf1->top_symbol != 7 || dec->cdf2->top_symbol != 7 || dec->cdf3->top_symbol != 3 ||
        dec->cdf1->total != 63 || dec->cdf2->total != 63 || dec->cdf3->total != 63) {
        record_error(TAG_ZARNRAW, "decoder_decode", ERR_INVALID_ARGS);
        return 0;
    }
    packed_model<7> cdf1(dec->cdf1);
    packed_model<7> cdf2(dec->cdf2);
    packed_model<3> cdf3(dec->cdf3);
    uint8_t* const output = dec->output;
    // Each sample is predicted by the one two places earlier: the previous
    // sample of the same Bayer colour, straight across row ends.
    uint8_t previous = 0;
    uint8_t before_previous = 0;
    int i = 0;
    while (i < count && bits.position() < length) {
        bits.refill();
        const int d = decode_symbol_packed(s, bits, cdf1);
        const int e = decode_symbol_packed(s, bits, cdf2);
        const int sign = decode_symbol_packed(s, bits, cdf3);
        cdf1.update(d);
        cdf2.update(e);
        cdf3.update(sign);
        const uint8_t sample = uint8_t(delta_table[d * 32 + e * 4 + sign] + before_previous);
        output[i] = sample;
        before_previous = previous;
        previous = sample;
        ++i;
    }
    cdf1.store(dec->cdf1);
    cdf2.store(dec->cdf2);
    cdf3.store(dec->cdf3);
    std::memset(dec->output + i, 0, size_t(count - i));
    store_state(dec, s);
    bits.store_loader(dec);
    return length;
}
