// The arithmetic encoder: the exact inverse of decoder_decode. It follows the
// decoder's interval arithmetic step by step, keeps the coded value exact
// (carries are resolved in the bits already written), then bit-stuffs the
// result the way the decoder unstuffs it. Stuffed bits are always 0: no carry
// is left for the decoder to apply.
//
// The encoder knows every symbol in advance, so its models never wait on the
// coding: each model lives in the bytes of one register, a symbol's span is a
// shift away, and the only chain from one symbol to the next is the range.
#include "libzarnraw/coder.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include "cmake/target_clones.h"
#include "libzarnerror/zarnerror.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr const char* ENCODE_OPERATION = "encode_samples";

// Trailing zeros after the coded value: the decoder loads up to 31 bits
// ahead and only decodes a sample while unread stream bytes remain.
constexpr int END_PADDING_BITS = 32;

// A span's width is 2 or more, so one symbol adds at most 6 bits.
constexpr size_t MOST_BITS_PER_SAMPLE = 18;

// Bytes that word reads and writes may run past the data.
constexpr size_t WORD_SLACK = 8;

void store_big_endian(uint8_t* at, uint64_t word) {
    word = __builtin_bswap64(word);
    std::memcpy(at, &word, 8);
}

// UPDATE_STEP[donor * 8 + symbol]: cdf_update adds one to cum[donor + 1] up
// to cum[symbol] and takes one from cum[symbol + 1] up to cum[donor]; with
// P(k) a 1 in bytes 1 to k, P(symbol) - P(donor) does both, modulo 2^64.
constexpr std::array<uint64_t, 64> make_update_steps() {
    std::array<uint64_t, 8> prefix{};
    for (int k = 1; k < 8; ++k) {
        prefix[k] = prefix[k - 1] | uint64_t{1} << (8 * k);
    }
    std::array<uint64_t, 64> steps{};
    for (int donor = 0; donor < 8; ++donor) {
        for (int symbol = 0; symbol < 8; ++symbol) {
            steps[donor * 8 + symbol] = prefix[symbol] - prefix[donor];
        }
    }
    return steps;
}
constexpr std::array<uint64_t, 64> UPDATE_STEP = make_update_steps();

// The symbols of each sample difference, one byte per model.
struct sample_symbols {
    uint8_t d, e, s;
};
constexpr std::array<sample_symbols, 256> make_symbols_by_model() {
    std::array<sample_symbols, 256> symbols{};
    for (int delta = 0; delta < 256; ++delta) {
        const int triple = SYMBOLS_OF_DELTA[delta];
        symbols[delta] = {uint8_t(triple >> 5), uint8_t((triple >> 2) & 7), uint8_t(triple & 3)};
    }
    return symbols;
}
constexpr std::array<sample_symbols, 256> SYMBOLS_BY_MODEL = make_symbols_by_model();

// One adaptive model on the scale 63 with adapt shift 2: cum[0..top] in the
// bytes of a word, the bytes above read as cum[top + 1] = 0.
template <int top> class register_model {
  public:
    explicit register_model(const cdf* model)
        : cursor_(int32_t(model->interval - model->counter) * 256 + 8 * model->cursor) {
        for (int k = 0; k <= top; ++k) {
            cum_ |= uint64_t(model->cum[k]) << (8 * k);
        }
    }

    // Byte 0: cum[symbol], byte 1: cum[symbol + 1], the ends of its span.
    uint64_t span_ends(uint32_t symbol) const { return cum_ >> (8 * symbol); }

    // cdf_update. Whether the cursor moves on and whether the donor gives
    // depend on the data: selections, not branches.
    __attribute__((always_inline)) void update(uint32_t symbol) {
        const uint64_t spans = cum_ - (cum_ >> 8); // byte k: cum[k] - cum[k + 1]
        const uint32_t donor_byte = uint32_t(cursor_) & 63;
        const int32_t next_byte = (cursor_ + 8) & (8 * top);
        // The next interval is the next symbol's span shifted right by 2.
        const int32_t moved = int32_t(((spans >> next_byte) & 0xFC) << 6) | next_byte;
        cursor_ = move_when_due(moved) - 256;
        const uint64_t step = UPDATE_STEP[donor_byte + symbol];
        const bool gives = ((spans >> donor_byte) & 0xFE) != 0;
        cum_ += gives ? step : 0;
    }

  private:
    // moved when no symbols remain, else the cursor as it is: a conditional
    // move, which the compiler would make a branch that the data decide.
    __attribute__((always_inline)) int32_t move_when_due(int32_t moved) const {
        int32_t cursor = cursor_;
#if defined(__x86_64__)
        asm("cmp $256, %[cursor]\n\t"
            "cmovl %[moved], %[cursor]"
            : [cursor] "+r"(cursor)
            : [moved] "r"(moved)
            : "cc");
#else
        cursor = cursor < 256 ? moved : cursor;
#endif
        return cursor;
    }

    uint64_t cum_ = 0;
    // (interval - counter) * 256 + 8 * cursor: the symbols left before the
    // cursor moves (-1 to 14), and the shift to the cursor's byte.
    int32_t cursor_;
};

// The interval arithmetic of decode_symbol run forwards. The coded value is
// the words stored, then held_, then the bits of low_ below its marker bit:
// the pending bits and, last, the decoder's 8-bit low. A carry out of those
// bits waits in the bit below the marker until the next word is stored: the
// interval stays below the value's next unit, so only one can come.
class interval_coder {
  public:
    // The value starts with a word of zeros, which the carries never reach.
    explicit interval_coder(uint8_t* value) : start_(value), out_(value) {}

    // ends as register_model::span_ends gives them. The span of symbol 0
    // ends at range, which is 4 * range / 4: its end takes 4 for cum[0] and
    // the whole range for r, so that no step follows the multiplication.
    // The range is kept shifted to the top of the word, so that
    // renormalising is one shift by the width's leading zeros.
    __attribute__((always_inline)) void encode(uint32_t symbol, uint64_t ends) {
        const uint32_t first_mask = 0 - uint32_t(symbol == 0);
        const uint32_t r = range_on_top_ >> 28;
        const uint32_t end_factor = range_on_top_ >> (28 - (first_mask & 4));
        const uint32_t end = (((uint32_t(ends) & 0xFF) - (first_mask & (63 - 4))) * end_factor) >> 2;
        const uint32_t lower = ((uint32_t(ends >> 8) & 0xFF) * r) >> 2;
        const uint32_t width = end - lower;
        const int leading_zeros = __builtin_clz(width);
        low_ = (low_ + lower) << (leading_zeros - 24);
        range_on_top_ = width << leading_zeros;
    }

    // Keeps fewer than 32 bits pending, so that a sample's symbols fit in
    // low_.
    __attribute__((always_inline)) void store_full_word() {
        if (low_ >= FULL) {
            const int kept = value_bits() - 32;
            store_word((low_ >> kept) & WORD_AND_CARRY);
            low_ = (low_ & ((uint64_t{1} << kept) - 1)) | uint64_t{2} << kept;
        }
    }

    // The rest of the value and the padding, as two words; returns the
    // value's size in bits after the word of zeros.
    size_t finish() {
        const int kept = value_bits();
        release_held((low_ >> kept) & 1);
        store_big_endian(out_, (low_ & ((uint64_t{1} << kept) - 1)) << (64 - kept));
        std::memset(out_ + 8, 0, 8);
        return size_t(out_ - start_) * 8 - 32 + size_t(kept) + END_PADDING_BITS;
    }

  private:
    // The pending bits and the low below the carry and the marker.
    int value_bits() const { return 62 - __builtin_clzll(low_); }

    // Stores held_ with the carry in bit 32 of word; the low 32 bits of word
    // are held next.
    void store_word(uint64_t word) {
        release_held(word >> 32);
        held_ = word & 0xFFFFFFFF;
    }

    void release_held(uint64_t carry) {
        held_ += carry;
        if (held_ >> 32 != 0) {
            carry_into_stored();
        }
        const uint32_t bytes = __builtin_bswap32(uint32_t(held_));
        std::memcpy(out_, &bytes, 4);
        out_ += 4;
    }

    // held_ was all ones: its carry goes on into the bytes stored.
    void carry_into_stored() {
        held_ = 0;
        uint8_t* at = out_;
        while (*--at == 0xFF) {
            *at = 0;
        }
        ++*at;
    }

    uint8_t* const start_;
    uint8_t* out_;
    uint64_t held_ = 0;
    // The marker bit goes up with the bits: 32 bits pending put it at 41.
    static constexpr uint64_t FULL = uint64_t{1} << 41;
    static constexpr uint64_t WORD_AND_CARRY = (uint64_t{1} << 33) - 1;
    uint64_t low_ = uint64_t{1} << 9; // the marker above the low and its carry
    uint32_t range_on_top_ = uint32_t{255} << 24;
};

// Bits appended to a buffer with room for them and WORD_SLACK bytes more,
// most significant first.
class bit_writer {
  public:
    explicit bit_writer(uint8_t* out) : start_(out), out_(out) {}

    // count is at most 56.
    void put(uint64_t value, int count) {
        bits_ |= value << (64 - count) >> count_;
        count_ += count;
        store_big_endian(out_, bits_);
        out_ += count_ >> 3;
        bits_ <<= count_ & ~7;
        count_ &= 7;
    }

    // Bytes written, the last one padded with zeros.
    size_t finish() {
        store_big_endian(out_, bits_);
        return size_t(out_ - start_) + (count_ > 0 ? 1 : 0);
    }

  private:
    uint8_t* const start_;
    uint8_t* out_;
    uint64_t bits_ = 0; // count_ bits (fewer than 8) from the top
    int count_ = 0;
};

// A stuffed 0 follows every eight 1-bits in a row, as the decoder scans
// them. value holds size bits from bit 0 and WORD_SLACK bytes more.
void stuff_bits(const uint8_t* value, size_t size, bit_writer& stream) {
    run_scan runs;
    size_t at = 0;
    while (at < size) {
        // With the stuffed bit, no more than the writer takes at once.
        const int count = int(std::min<size_t>(55, size - at));
        const uint64_t word = big_endian_word(value + (at >> 3)) << (at & 7);
        const int last = runs.first_end(word, count);
        if (last < 0) {
            stream.put(word >> (64 - count), count);
            at += size_t(count);
            continue;
        }
        stream.put((word >> (63 - last)) << 1, last + 2);
        at += size_t(last) + 1;
    }
}

struct cdf_deleter {
    void operator()(cdf* model) const { cdf_free(model); }
};
using model_ptr = std::unique_ptr<cdf, cdf_deleter>;

cdf* reset(cdf* model) {
    cdf_reset(model);
    model->adapt_shift = 2;
    return model;
}

} // namespace

ZARN_SCALAR_CLONES int encode_samples(const uint8_t* samples, size_t count,
                                      std::vector<uint8_t>& stream) {
    if (samples == nullptr && count != 0) {
        record_error(TAG_ZARNRAW, ENCODE_OPERATION, ERR_NULL_POINTER);
        return 0;
    }
    if (count > size_t(DECODER_OUTPUT_SIZE)) {
        record_error(TAG_ZARNRAW, ENCODE_OPERATION, ERR_INVALID_ARGS);
        return 0;
    }
    model_ptr d_model(cdf_create(6, 7, "cdf1"));
    model_ptr e_model(cdf_create(6, 7, "cdf2"));
    model_ptr s_model(cdf_create(6, 3, "cdf3"));
    if (!d_model || !e_model || !s_model) {
        record_error(TAG_ZARNRAW, ENCODE_OPERATION, ERR_NO_MEMORY);
        return 0;
    }
    try {
        // The word of zeros, the samples' words, the last word held, then
        // the final bits and the padding, written as two words.
        const size_t value_capacity = 4 + (count * MOST_BITS_PER_SAMPLE + 7) / 8 + 4 + 16;
        const std::unique_ptr<uint8_t[]> value(new uint8_t[value_capacity]);
        interval_coder coder(value.get());
        register_model<7> d(reset(d_model.get()));
        register_model<7> e(reset(e_model.get()));
        register_model<3> s(reset(s_model.get()));
        const auto code = [&](uint8_t delta) __attribute__((always_inline)) {
            const sample_symbols symbols = SYMBOLS_BY_MODEL[delta];
            coder.encode(symbols.d, d.span_ends(symbols.d));
            coder.encode(symbols.e, e.span_ends(symbols.e));
            coder.encode(symbols.s, s.span_ends(symbols.s));
            coder.store_full_word();
            d.update(symbols.d);
            e.update(symbols.e);
            s.update(symbols.s);
        };
        // Each sample is coded as its difference from the one two places
        // earlier, the first two from 0.
        for (size_t i = 0; i < std::min<size_t>(count, 2); ++i) {
            code(samples[i]);
        }
        for (size_t i = 2; i < count; ++i) {
            code(uint8_t(samples[i] - samples[i - 2]));
        }
        const size_t value_size = coder.finish();

        stream.clear();
        stream.resize((8 + value_size + value_size / 8 + 7) / 8 + WORD_SLACK);
        bit_writer out(stream.data());
        out.put(0, 8); // the decoder skips the first byte
        stuff_bits(value.get() + 4, value_size, out);
        stream.resize(out.finish());
    } catch (const std::bad_alloc&) {
        stream.clear();
        record_error(TAG_ZARNRAW, ENCODE_OPERATION, ERR_NO_MEMORY);
        return 0;
    }
    // The decoder reads no further than DECODER_OUTPUT_SIZE bytes in.
    if (stream.size() > size_t(DECODER_OUTPUT_SIZE)) {
        stream.clear();
        record_error(TAG_ZARNRAW, ENCODE_OPERATION, "the coded samples are too long to decode");
        return 0;
    }
    return 1;
}
