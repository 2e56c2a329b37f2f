// The arithmetic encoder one bit and one step at a time: the models' tables
// in memory, every bit written, carried and stuffed on its own.
#include "libzarnraw/coder.h"
#include "libzarnraw/zarnraw.h"
#include "reference_encoder.h"

#include <memory>

namespace {

// Trailing zeros after the coded value: the decoder loads up to 31 bits
// ahead and only decodes a sample while unread stream bytes remain.
constexpr int END_PADDING_BITS = 32;

// A growing string of bits, most significant first within each byte.
class bit_string {
  public:
    explicit bit_string(std::vector<uint8_t>& bytes) : bytes_(bytes) { bytes_.clear(); }

    void put(uint32_t bit) {
        if ((size_ & 7) == 0) {
            bytes_.push_back(0);
        }
        bytes_.back() |= uint8_t(bit << (7 - (size_ & 7)));
        ++size_;
    }

    void put_bits(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            put((value >> i) & 1);
        }
    }

    // Adds one at the last bit: the trailing ones become zeros and the zero
    // before them a one. The coded interval never leaves [0, 1), so that
    // zero exists.
    void add_carry() {
        size_t at = size_;
        while (at > 0) {
            --at;
            uint8_t& byte = bytes_[at >> 3];
            const uint8_t mask = uint8_t(0x80 >> (at & 7));
            if ((byte & mask) == 0) {
                byte |= mask;
                return;
            }
            byte &= uint8_t(~mask);
        }
    }

    uint32_t at(size_t index) const { return (bytes_[index >> 3] >> (7 - (index & 7))) & 1; }
    size_t size() const { return size_; }

  private:
    std::vector<uint8_t>& bytes_;
    size_t size_ = 0;
};

struct cdf_deleter {
    void operator()(cdf* model) const { cdf_free(model); }
};
using model_ptr = std::unique_ptr<cdf, cdf_deleter>;

class arithmetic_encoder {
  public:
    arithmetic_encoder(bit_string& value, cdf* d_model, cdf* e_model, cdf* s_model)
        : value_(value), models_{d_model, e_model, s_model} {
        for (cdf* model : models_) {
            cdf_reset(model);
            model->adapt_shift = 2;
        }
    }

    void encode_difference(uint8_t delta) {
        const int symbols = SYMBOLS_OF_DELTA[delta];
        const int d = symbols >> 5;
        const int e = (symbols >> 2) & 7;
        const int s = symbols & 3;
        encode_symbol(models_[0], d);
        encode_symbol(models_[1], e);
        encode_symbol(models_[2], s);
        cdf_update(models_[0], d);
        cdf_update(models_[1], e);
        cdf_update(models_[2], s);
    }

    // The lowest value of the final interval, then the padding.
    void finish() {
        value_.put_bits(low_, 8);
        value_.put_bits(0, END_PADDING_BITS);
    }

  private:
    // The coded value so far is (bits in value_) * 256 + low_, the exact
    // counterpart of the decoder's low.
    void encode_symbol(cdf* model, int symbol) {
        const symbol_span span = span_of_symbol(model, symbol, range_);
        const int shift = renormalise_shift(span.width);
        low_ += span.lower;
        if (low_ >= 256) {
            value_.add_carry();
            low_ -= 256;
        }
        low_ <<= shift;
        value_.put_bits(low_ >> 8, shift);
        low_ &= 255;
        range_ = span.width << shift;
    }

    bit_string& value_;
    cdf* models_[3];
    uint32_t low_ = 0;
    uint32_t range_ = 255;
};

// A stuffed 0 follows every eight 1-bits in a row; runs start afresh after
// each stuffed bit, as the decoder scans them.
void stuff_bits(const bit_string& value, bit_string& stream) {
    int ones = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        const uint32_t bit = value.at(i);
        stream.put(bit);
        ones = bit != 0 ? ones + 1 : 0;
        if (ones == 8) {
            stream.put(0);
            ones = 0;
        }
    }
}

} // namespace

// Samples and count as encode_samples takes them; the tests give valid ones.
void reference_encode_samples(const uint8_t* samples, size_t count, std::vector<uint8_t>& stream) {
    model_ptr d_model(cdf_create(6, 7, "cdf1"));
    model_ptr e_model(cdf_create(6, 7, "cdf2"));
    model_ptr s_model(cdf_create(6, 3, "cdf3"));
    std::vector<uint8_t> value_bytes;
    bit_string value(value_bytes);
    arithmetic_encoder encoder(value, d_model.get(), e_model.get(), s_model.get());
    // Each sample is coded as its difference from the one two places earlier.
    for (size_t i = 0; i < count; ++i) {
        encoder.encode_difference(uint8_t(samples[i] - (i >= 2 ? samples[i - 2] : 0)));
    }
    encoder.finish();
    bit_string out(stream);
    out.put_bits(0, 8); // the decoder skips the first byte
    stuff_bits(value, out);
}
