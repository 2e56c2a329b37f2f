// The coded bits of a stream with its stuffed bits taken out, for the
// decoder's fast loop. Which bits are stuffed depends on the stream alone: a
// stuffed bit follows every run of eight 1-bits that lies wholly after the
// previous stuffed bit (the first byte is never part of a run). A stuffed 1
// is a carry into the run before it, which the decoder adds to its window
// when the run's last bit arrives.
#ifndef ZARNRAW_DESTUFFED_STREAM_H
#define ZARNRAW_DESTUFFED_STREAM_H

#include "libzarnraw/coder.h"
#include "libzarnraw/zarnraw.h"

#include <cstdint>
#include <memory>
#include <vector>

class destuffed_stream {
  public:
    // Takes the stuffed bits out of the stream as the decoder's loader reads
    // it, up to where a sample may still start by the loop's end test for
    // length bytes. Throws std::bad_alloc when memory runs out.
    destuffed_stream(const decoder* dec, int length);

    // Destuffed bits available from the start (bit 0 follows the first byte).
    uint64_t size() const { return size_; }

    // The destuffed bits, for a loop to keep at hand: no store of its own
    // can move them.
    class reader {
      public:
        explicit reader(const uint8_t* bits) : bits_(bits) {}
        // 57 destuffed bits or more from bit at on, most significant first;
        // at least 64 bits must be available from at on.
        uint64_t window(uint64_t at) const {
            return big_endian_word(bits_ + (at >> 3)) << (at & 7);
        }

      private:
        const uint8_t* bits_;
    };
    reader bits() const { return reader(bits_.get()); }

    // The first carry whose run ends after destuffed bit at (a run that ends
    // at e adds its carry when the decoder has taken e bits), or no_carry.
    uint64_t next_carry_after(uint64_t at) const;
    static constexpr uint64_t no_carry = ~uint64_t{0};

    // The stream bits the decoder has taken when it has taken at destuffed
    // bits (the stuffed bits of every run that ended by then included), and
    // the skip it then keeps: the bits still to come before the next run can
    // complete.
    uint64_t stream_bits_at(uint64_t at) const;
    int32_t skip_at(uint64_t at) const;
    // The destuffed bits within the first taken stream bits (taken ends
    // outside a run's stuffed bit, as it does between two decoder steps).
    uint64_t destuffed_bits_at(uint64_t taken) const;

    // What the decoder reads, to hold against the straightforward form.
    std::vector<uint8_t> bytes() const { return {bits_.get(), bits_.get() + byte_count_}; }
    const std::vector<uint32_t>& run_ends() const { return run_ends_; }
    const std::vector<uint32_t>& carry_ends() const { return carry_ends_; }

  private:
    // Records every run that ends by stream bit last_end and writes the
    // stream's words up to the one that holds it without their stuffed bits
    // (and without the first byte), which ends within the bytes allocated.
    void destuff(const decoder* dec, uint64_t last_end);
    // The stream bit that run j stuffs.
    uint64_t stuffed_bit(size_t run) const;
    // The runs that have ended by destuffed bit at.
    size_t runs_ended_by(uint64_t at) const;

    // The destuffed bits, most significant first, then 0s up to the end
    // (allocated without filling, as every byte is written).
    std::unique_ptr<uint8_t[]> bits_;
    size_t byte_count_ = 0;
    uint64_t size_ = 0;
    // The destuffed bit count at the end of every run and the runs whose
    // stuffed bit is a 1, in stream order.
    std::vector<uint32_t> run_ends_;
    std::vector<uint32_t> carry_ends_;
};

#endif
