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

uint64_t load_big_endian(const uint8_t* at) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    return __builtin_bswap64(word);
}

void store_big_endian(uint8_t* at, uint64_t word) {
    word = __builtin_bswap64(word);
    std::memcpy(at, &word, 8);
}

// PREFIX_ONES[k]: a 1 in bytes 1 to k. cdf_update adds one to cum[donor + 1]
// up to cum[symbol] and takes one from cum[symbol + 1] up to cum[donor]:
// PREFIX_ONES[symbol] - PREFIX_ONES[donor] does both, modulo 2^64.
constexpr std::array<uint64_t, 8> make_prefix_ones() {
    std::array<uint64_t, 8> prefixes{};
    for (int k = 1; k < 8; ++k) {
        prefixes[k] = prefixes[k - 1] | uint64_t{1} << (8 * k);
    }
    return prefixes;
}
constexpr std::array<uint64_t, 8> PREFIX_ONES = make_prefix_ones();

// One adaptive model on the scale 63 with adapt shift 2: cum[0..top] in the
// bytes of a word, the bytes above read as cum[top + 1] = 0.
template <int top> class register_model {
  public:
    explicit register_model(const cdf* model)
        : cursor_(model->cursor), remaining_(model->interval - model->counter) {
        for (int k = 0; k <= top; ++k) {
            cum_ |= uint64_t(model->cum[k]) << (8 * k);
        }
    }

    // Byte 0: cum[symbol], byte 1: cum[symbol + 1], the ends of its span.
    uint64_t span_ends(int symbol) const { return cum_ >> (8 * symbol); }

    // cdf_update. Whether the cursor moves on and whether the donor gives
    // depend on the data: masks, not branches.
    void update(int symbol) {
        const uint64_t spans = cum_ - (cum_ >> 8); // byte k: cum[k] - cum[k + 1]
        const int32_t donor = cursor_;
        const int32_t moves = opaque(-int32_t(remaining_ <= 0));
        const int32_t next = (donor + 1) & top;
        const int32_t next_interval = int32_t((spans >> (8 * next)) & 0xFF) >> ADAPT_SHIFT;
        cursor_ = donor + ((next - donor) & moves);
        remaining_ = remaining_ + ((next_interval - remaining_) & moves) - 1;
        const uint64_t gives = 0 - uint64_t(((spans >> (8 * donor)) & 0xFF) > 1);
        cum_ += (PREFIX_ONES[symbol] - PREFIX_ONES[donor]) & gives;
    }

  private:
    static constexpr int ADAPT_SHIFT = 2;
    uint64_t cum_ = 0;
    int32_t cursor_;
    int32_t remaining_; // interval - counter: symbols left before the cursor moves
};

// The interval arithmetic of decode_symbol run forwards. The coded value is
// the words stored, then held_, then the last pending_ + 8 bits of low_ (the
// last 8 of them the decoder's low). A carry out of those bits waits in the
// bit above them until the next word is stored: the interval stays below
// the value's next unit, so only one can come.
class interval_coder {
  public:
    // The value starts with a word of zeros, which the carries never reach.
    explicit interval_coder(uint8_t* value) : start_(value), out_(value) {}

    // ends as register_model::span_ends gives them; first_mask all ones for
    // symbol 0, whose span ends at range.
    __attribute__((always_inline)) void encode(uint64_t ends, uint32_t first_mask) {
        const uint32_t r = range_ >> 4;
        const uint32_t end = ((uint32_t(ends) & 0xFF) * r) >> 2;
        const uint32_t lower = ((uint32_t(ends >> 8) & 0xFF) * r) >> 2;
        const uint32_t upper = (end & ~first_mask) | (range_ & first_mask);
        const uint32_t width = upper - lower;
        const int shift = __builtin_clz(width) - 24;
        low_ = (low_ + lower) << shift;
        pending_ += shift;
        range_ = width << shift;
    }

    // Keeps pending_ below 32, so that a sample's symbols fit in low_.
    __attribute__((always_inline)) void store_full_word() {
        if (pending_ >= 32) {
            pending_ -= 32;
            const int kept = pending_ + 8;
            store_word(low_ >> kept);
            low_ &= (uint64_t{1} << kept) - 1;
        }
    }

    // The rest of the value and the padding, as two words; returns the
    // value's size in bits after the word of zeros.
    size_t finish() {
        const int kept = pending_ + 8;
        release_held(low_ >> kept);
        store_big_endian(out_, (low_ & ((uint64_t{1} << kept) - 1)) << (64 - kept));
        std::memset(out_ + 8, 0, 8);
        return size_t(out_ - start_) * 8 - 32 + size_t(kept) + END_PADDING_BITS;
    }

  private:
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
    uint64_t low_ = 0;
    int pending_ = 0;
    uint32_t range_ = 255;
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
        const uint64_t word = load_big_endian(value + (at >> 3)) << (at & 7);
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
        // Each sample is coded as its difference from the one two places
        // earlier.
        uint8_t previous = 0;
        uint8_t before_previous = 0;
        for (size_t i = 0; i < count; ++i) {
            const int symbols = SYMBOLS_OF_DELTA[uint8_t(samples[i] - before_previous)];
            before_previous = previous;
            previous = samples[i];
            const int d_symbol = symbols >> 5;
            const int e_symbol = (symbols >> 2) & 7;
            const int s_symbol = symbols & 3;
            coder.encode(d.span_ends(d_symbol), 0 - uint32_t(d_symbol == 0));
            coder.encode(e.span_ends(e_symbol), 0 - uint32_t(e_symbol == 0));
            coder.encode(s.span_ends(s_symbol), 0 - uint32_t(s_symbol == 0));
            coder.store_full_word();
            d.update(d_symbol);
            e.update(e_symbol);
            s.update(s_symbol);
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
    return 1;
}
