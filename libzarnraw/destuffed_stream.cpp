#include "libzarnraw/destuffed_stream.h"

#include "libzarnraw/coder.h"
#include "libzarnraw/loaded_stream.h"

#include <algorithm>

namespace {

// The stream bits before the first that may be part of a run.
constexpr uint64_t FIRST_BYTE_BITS = 8;

} // namespace

destuffed_stream::destuffed_stream(const decoder* dec, int length) {
    // A sample starts while the loader, which runs up to 31 bits ahead of
    // the bits taken, has loaded fewer than length bytes: every stream bit
    // below the limit is taken by a sample that starts.
    const int64_t limit = 8 * int64_t(std::min(length, DECODER_OUTPUT_SIZE)) - 32;
    bits_.assign(size_t(std::max<int64_t>(limit, 0) / 8) + 16, 0);
    uint64_t at = FIRST_BYTE_BITS;
    run_scan runs;
    while (limit - int64_t(at) >= 2) {
        // A run may end in all but the last examined bit, which is then
        // the stuffed bit.
        const int may_end = int(std::min<int64_t>(56, limit - int64_t(at))) - 1;
        const uint64_t word = loaded_word(dec, size_t(at >> 3)) << (at & 7);
        const int last = runs.first_end(word, may_end);
        if (last < 0) {
            append(word >> (64 - may_end), may_end);
            at += uint64_t(may_end);
            continue;
        }
        append(word >> (63 - last), last + 1);
        run_ends_.push_back(uint32_t(size_));
        if (((word >> (62 - last)) & 1) != 0) {
            carry_ends_.push_back(uint32_t(size_));
        }
        at += uint64_t(last) + 2;
    }
}

void destuffed_stream::append(uint64_t bits, int count) {
    uint8_t* const at = bits_.data() + (size_ >> 3);
    uint64_t word;
    std::memcpy(&word, at, 8);
    word = __builtin_bswap64(word) | (bits << (64 - int(size_ & 7) - count));
    word = __builtin_bswap64(word);
    std::memcpy(at, &word, 8);
    size_ += uint64_t(count);
}

uint64_t destuffed_stream::next_carry_after(uint64_t at) const {
    const auto next = std::upper_bound(carry_ends_.begin(), carry_ends_.end(), at);
    return next == carry_ends_.end() ? no_carry : *next;
}

size_t destuffed_stream::runs_ended_by(uint64_t at) const {
    return size_t(std::upper_bound(run_ends_.begin(), run_ends_.end(), at) - run_ends_.begin());
}

uint64_t destuffed_stream::stream_bits_at(uint64_t at) const {
    return FIRST_BYTE_BITS + at + runs_ended_by(at);
}

int32_t destuffed_stream::skip_at(uint64_t at) const {
    const size_t runs = runs_ended_by(at);
    if (runs == 0) {
        return 0;
    }
    const uint64_t since = at - run_ends_[runs - 1];
    return since >= 8 ? 0 : int32_t(since) - 8;
}

uint64_t destuffed_stream::destuffed_bits_at(uint64_t taken) const {
    // Run j's stuffed bit is stream bit FIRST_BYTE_BITS + end + j.
    size_t low = 0, high = run_ends_.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (FIRST_BYTE_BITS + run_ends_[middle] + middle < taken) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return taken - FIRST_BYTE_BITS - low;
}
