// The arithmetic decoder of compressed raw pixel data. Every step is part of
// the file format and must stay bit-exact. The steps are written once, over
// any source of bits: the public step functions read the stream a byte at a
// time as the format describes it, decoder_decode reads it in words, and
// most of its samples from the stream with the stuffed bits taken out.
#include "libzarnraw/coder.h"
#include "libzarnraw/destuffed_stream.h"
#include "libzarnraw/loaded_stream.h"
#include "libzarnraw/packed_model.h"
#include "libzarnraw/zarnraw.h"

#include "cmake/target_clones.h"
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/large_pages.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

decoder* decoder_create() {
    decoder* dec = static_cast<decoder*>(std::calloc(1, sizeof(decoder)));
    if (dec == nullptr) {
        return nullptr;
    }
    dec->cdf1 = cdf_create(6, 7, "cdf1");
    dec->cdf2 = cdf_create(6, 7, "cdf2");
    dec->cdf3 = cdf_create(6, 3, "cdf3");
    dec->output = static_cast<uint8_t*>(std::malloc(DECODER_OUTPUT_SIZE));
    prefer_large_pages(dec->output, DECODER_OUTPUT_SIZE);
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

uint32_t get_bits(decoder* dec, int n) {
    while (dec->bit_count < 24) {
        dec->bit_buffer = (dec->bit_buffer << 8) | loaded_byte(dec, size_t(dec->position));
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
    explicit word_bits(const decoder* dec) : dec_(dec) {}

    __attribute__((always_inline)) void refill() {
        window_ = loaded_word(dec_, size_t(taken_ >> 3)) << (taken_ & 7);
    }

    // At most 8 bits, and no more than 57 between refills.
    __attribute__((always_inline)) uint32_t take(int n) {
        last_call_ = taken_;
        taken_ += uint64_t(n);
        const uint32_t bits = uint32_t((window_ >> 56) >> (8 - n));
        window_ <<= n;
        return bits;
    }

    uint64_t taken() const { return taken_; }

    // Goes on after taken bits, taken by some other reader; the next take
    // starts the loader's next count of position.
    void seek(uint64_t taken) {
        taken_ = taken;
        last_call_ = taken;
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
            buffer = (buffer << 8) | loaded_byte(dec_, size_t(i));
        }
        dec->bit_buffer = buffer & low_mask(int(loaded * 8 - last_call_));
    }

  private:
    const decoder* dec_;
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

// Returns the symbol's from_top_of, as the loop's models take it.
template <int top, typename Bits>
__attribute__((always_inline)) inline int decode_symbol_packed(coder_state& s, Bits& bits,
                                                               packed_model<top>& model) {
    const auto found = model.find(offset_in_range(s), s.range);
    // The model's table falls strictly and r is at least 8, so the width is
    // at least 2; the upper end is at most range, so it is below 256.
    const uint32_t width = found.upper - found.lower;
    narrow(s, bits, found.lower, width, 7 - highest_bit(width));
    return packed_model<top>::from_top_of(found.symbol);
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

// delta_table by where the three symbols' bytes lie in their models'
// registers: index from_top(d) * 8 + from_top(e) + from_top(s) / 8.
constexpr std::array<uint8_t, 512> make_delta_by_from_top() {
    const coder_table deltas = make_delta_table();
    std::array<uint8_t, 512> table{};
    for (int d = 0; d < 8; ++d) {
        for (int e = 0; e < 8; ++e) {
            for (int s = 0; s < 4; ++s) {
                table[(7 - d) * 64 + (7 - e) * 8 + (7 - s)] = uint8_t(deltas[d * 32 + e * 4 + s]);
            }
        }
    }
    return table;
}
constexpr std::array<uint8_t, 512> DELTA_BY_FROM_TOP = make_delta_by_from_top();

// The loop's models and the prediction of each sample by the one two
// places earlier (the previous sample of the same Bayer colour, straight
// across row ends).
struct sample_coder {
    packed_model<7> cdf1, cdf2;
    packed_model<3> cdf3;
    uint8_t* output;
    // The previous sample in bits 8-15, the one before it in bits 0-7.
    uint32_t history = 0;

    // The symbols by their from_top_of in their models.
    __attribute__((always_inline)) void put(int i, int d, int e, int sign) {
        cdf1.update_from_top(d);
        cdf2.update_from_top(e);
        cdf3.update_from_top(sign);
        const uint32_t sample =
            (DELTA_BY_FROM_TOP[size_t(d * 8 + e + (sign >> 3))] + history) & 0xFF;
        output[i] = uint8_t(sample);
        history = (history >> 8) | (sample << 8);
    }
};

// Decodes samples i to end - 1 from the destuffed bits, for as long as the
// coded value stays inside the interval (it always does in a stream the
// camera wrote), no carry is due and the bits are there, and leaves the state
// as the stream-reading steps would have it. Returns the next sample.
//
// Only (code - low) mod 65536 takes part in the decisions, and while it
// lies inside the interval it is below 256: x sits in the top byte of a
// register whose other bits are the next destuffed bits, so that narrowing
// shifts the next bits in.
ZARN_SCALAR_CLONES int decode_destuffed(coder_state& s, word_bits& bits, sample_coder& shared_coder,
                                        const destuffed_stream& stream, int i, int end) {
    uint32_t x = (s.code - s.low) & 0xFFFF;
    uint64_t at = stream.destuffed_bits_at(bits.taken());
    // A sample takes at most 18 bits (a width of 2 or more shifts by 6 at
    // most), and reads a window of 64.
    const uint64_t carry = stream.next_carry_after(at);
    const int64_t last_start =
        std::min<int64_t>(int64_t(stream.size()) - 64,
                          carry == destuffed_stream::no_carry ? INT64_MAX : int64_t(carry) - 19);
    if (x >= s.range || int64_t(at) > last_start || i >= end) {
        return i;
    }
    // A copy that no store of a sample can change, so that it stays in
    // registers.
    sample_coder coder = shared_coder;
    const destuffed_stream::reader destuffed = stream.bits();
    uint64_t value = uint64_t(x) << 56;
    uint32_t low = s.low;
    uint32_t range = s.range;
    auto narrow_inside = [&](const auto& model, uint32_t offset) __attribute__((always_inline)) {
        const auto step = model.find_inside(offset, range);
        value = (value - (uint64_t(step.lower) << 56)) << step.shift;
        low = (low + step.lower) << step.shift;
        range = step.width << step.shift;
        at += uint64_t(step.shift);
        return step.from_top;
    };
    do {
        // x is taken before the bits join it, so that loading them stays
        // off the chain of symbols.
        x = uint32_t(value >> 56);
        // Below x, value holds the destuffed bits from at on, then zeros.
        value |= destuffed.window(at) >> 8;
        const int d = narrow_inside(coder.cdf1, x);
        const int e = narrow_inside(coder.cdf2, uint32_t(value >> 56));
        const int sign = narrow_inside(coder.cdf3, uint32_t(value >> 56));
        coder.put(i, d, e, sign);
        ++i;
    } while (i < end && int64_t(at) <= last_start && (value >> 56) < range);
    shared_coder = coder;
    x = uint32_t(value >> 56);
    s.low = low;
    s.range = range;
    s.code = (low + x) & 0xFFFF;
    s.skip = stream.skip_at(at);
    bits.seek(stream.stream_bits_at(at));
    return i;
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
    sample_coder coder{packed_model<7>(dec->cdf1), packed_model<7>(dec->cdf2),
                       packed_model<3>(dec->cdf3), dec->output};
    // Without memory for the destuffed bits, every sample reads the stream.
    std::optional<destuffed_stream> destuffed;
    try {
        destuffed.emplace(dec, length);
    } catch (const std::bad_alloc&) {
    }
    const int step = std::max(dec->progress_step, 1);
    int i = 0;
    int next_report = dec->progress != nullptr ? step : INT_MAX;
    while (i < count && bits.position() < length) {
        // A destuffed run stops before the last sample, where its checks
        // fail and before the sample that completes the next report, always
        // at a sample that starts inside the stream: that sample reads the
        // stream, so the loader and the state come out exact.
        if (destuffed) {
            i = decode_destuffed(s, bits, coder, *destuffed, i, std::min(count, next_report) - 1);
        }
        bits.refill();
        const int d = decode_symbol_packed(s, bits, coder.cdf1);
        const int e = decode_symbol_packed(s, bits, coder.cdf2);
        const int sign = decode_symbol_packed(s, bits, coder.cdf3);
        coder.put(i, d, e, sign);
        ++i;
        if (i >= next_report) {
            dec->progress(dec->progress_context, i);
            next_report = int(std::min<int64_t>(int64_t{i} + step, INT_MAX));
        }
    }
    coder.cdf1.store(dec->cdf1);
    coder.cdf2.store(dec->cdf2);
    coder.cdf3.store(dec->cdf3);
    std::memset(dec->output + i, 0, size_t(count - i));
    if (dec->progress != nullptr) {
        dec->progress(dec->progress_context, count);
    }
    store_state(dec, s);
    bits.store_loader(dec);
    return length;
}
