// The arithmetic encoder: the exact inverse of decoder_decode. It follows the
// decoder's interval arithmetic step by step, keeps the coded value exact
// (carries are resolved in the bits already written), then bit-stuffs the
// result the way the decoder unstuffs it. Stuffed bits are always 0: no carry
// is left for the decoder to apply.
#include "libzarnraw/coder.h"
#include "libzarnraw/packed_model.h"
#include "libzarnraw/zarnraw.h"
#include "libzarnraw/zarnraw_encode.h"

#include "cmake/target_clones.h"
#include "libzarnerror/zarnerror.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr const char* ENCODE_OPERATION = "encode_samples";

// Trailing zeros after the coded value: the decoder loads up to 31 bits
// ahead and only decodes a sample while unread stream bytes remain.
constexpr int END_PADDING_BITS = 32;

// A growing string of bits, most significant first within each byte: whole
// bytes in the vector, the last few bits in a register until a byte is full.
class bit_string {
  public:
    explicit bit_string(std::vector<uint8_t>& bytes) : bytes_(bytes) { bytes_.clear(); }

    // At most 56 bits.
    void put_bits(uint64_t value, int count) {
        if (count == 0) {
            return;
        }
        pending_ |= value << (64 - pending_count_ - count);
        pending_count_ += count;
        while (pending_count_ >= 8) {
            bytes_.push_back(uint8_t(pending_ >> 56));
            pending_ <<= 8;
            pending_count_ -= 8;
        }
    }

    // Adds one at the last bit: the trailing ones become zeros and the zero
    // before them a one. The coded interval never leaves [0, 1), so that
    // zero exists.
    void add_carry() {
        if (pending_count_ > 0) {
            const uint64_t before = pending_;
            pending_ += uint64_t{1} << (64 - pending_count_);
            if (pending_ > before) {
                return;
            }
        }
        size_t at = bytes_.size();
        while (bytes_[--at] == 0xFF) {
            bytes_[at] = 0;
        }
        bytes_[at] += 1;
    }

    // The bits written, padded with zeros to whole bytes.
    void finish() {
        if (pending_count_ > 0) {
            bytes_.push_back(uint8_t(pending_ >> 56));
        }
        pending_ = 0;
        pending_count_ = 0;
    }

    size_t size() const { return bytes_.size() * 8 + size_t(pending_count_); }

  private:
    std::vector<uint8_t>& bytes_;
    uint64_t pending_ = 0; // pending_count_ bits from the top
    int pending_count_ = 0;
};

class arithmetic_encoder {
  public:
    arithmetic_encoder(bit_string& value, cdf* d_model, cdf* e_model, cdf* s_model)
        : value_(value), d_(reset(d_model)), e_(reset(e_model)), s_(reset(s_model)) {}

    void encode_difference(uint8_t delta) {
        const int symbols = SYMBOLS_OF_DELTA[delta];
        const int d = symbols >> 5;
        const int e = (symbols >> 2) & 7;
        const int s = symbols & 3;
        encode_symbol(d_, d);
        encode_symbol(e_, e);
        encode_symbol(s_, s);
        d_.update(d);
        e_.update(e);
        s_.update(s);
    }

    // The lowest value of the final interval, then the padding.
    void finish() {
        value_.put_bits(low_, 8);
        value_.put_bits(0, END_PADDING_BITS);
    }

  private:
    static const cdf* reset(cdf* model) {
        cdf_reset(model);
        model->adapt_shift = 2;
        return model;
    }

    // The coded value so far is (bits in value_) * 256 + low_, the exact
    // counterpart of the decoder's low.
    template <typename Model> void encode_symbol(const Model& model, int symbol) {
        const auto span = model.span_of(symbol, range_);
        const uint32_t width = span.upper - span.lower;
        const int shift = renormalise_shift(width);
        low_ += span.lower;
        if (low_ >= 256) {
            value_.add_carry();
            low_ -= 256;
        }
        low_ <<= shift;
        value_.put_bits(low_ >> 8, shift);
        low_ &= 255;
        range_ = width << shift;
    }

    bit_string& value_;
    packed_model<7> d_, e_;
    packed_model<3> s_;
    uint32_t low_ = 0;
    uint32_t range_ = 255;
};

// 57 bits or more of bytes from bit at on, most significant first; bytes past
// size read as zero.
uint64_t bits_at(const std::vector<uint8_t>& bytes, size_t at) {
    const size_t first = at >> 3;
    uint64_t word = 0;
    if (first + 8 <= bytes.size()) {
        std::memcpy(&word, bytes.data() + first, 8);
        word = __builtin_bswap64(word);
    } else {
        for (size_t i = first; i < first + 8; ++i) {
            word = (word << 8) | (i < bytes.size() ? bytes[i] : 0);
        }
    }
    return word << (at & 7);
}

// A stuffed 0 follows every eight 1-bits in a row, as the decoder scans
// them.
void stuff_bits(const std::vector<uint8_t>& value, size_t size, bit_string& stream) {
    run_scan runs;
    size_t at = 0;
    while (at < size) {
        const int count = int(std::min<size_t>(56, size - at));
        const uint64_t word = bits_at(value, at);
        const int last = runs.first_end(word, count);
        if (last < 0) {
            stream.put_bits(word >> (64 - count), count);
            at += size_t(count);
            continue;
        }
        stream.put_bits((word >> (63 - last)) << 1, last + 2);
        at += size_t(last) + 1;
    }
}

struct cdf_deleter {
    void operator()(cdf* model) const { cdf_free(model); }
};
using model_ptr = std::unique_ptr<cdf, cdf_deleter>;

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
        std::vector<uint8_t> value_bytes;
        value_bytes.reserve(count + 16);
        bit_string value(value_bytes);
        arithmetic_encoder encoder(value, d_model.get(), e_model.get(), s_model.get());
        uint8_t previous = 0;
        uint8_t before_previous = 0;
        for (size_t i = 0; i < count; ++i) {
            encoder.encode_difference(uint8_t(samples[i] - before_previous));
            before_previous = previous;
            previous = samples[i];
        }
        encoder.finish();
        const size_t value_size = value.size();
        value.finish();

        stream.reserve(value_bytes.size() + value_bytes.size() / 8 + 2);
        bit_string out(stream);
        out.put_bits(0, 8); // the decoder skips the first byte
        stuff_bits(value_bytes, value_size, out);
        out.finish();
    } catch (const std::bad_alloc&) {
        stream.clear();
        record_error(TAG_ZARNRAW, ENCODE_OPERATION, ERR_NO_MEMORY);
        return 0;
    }
    return 1;
}
