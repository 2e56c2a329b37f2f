// Each step searches the stream from where the previous one stopped, up to
// the next run end, and appends the bits before the stuffed bit.
#include "reference_destuffed_stream.h"

#include "libzarnraw/coder.h"
#include "libzarnraw/loaded_stream.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t FIRST_BYTE_BITS = 8;

void append(reference_destuffed& out, uint64_t bits, int count) {
    uint8_t* const at = out.bytes.data() + (out.size >> 3);
    uint64_t word;
    std::memcpy(&word, at, 8);
    word = __builtin_bswap64(word) | (bits << (64 - int(out.size & 7) - count));
    word = __builtin_bswap64(word);
    std::memcpy(at, &word, 8);
    out.size += uint64_t(count);
}

} // namespace

reference_destuffed reference_destuff(const decoder* dec, int length) {
    reference_destuffed out;
    const int64_t limit = 8 * int64_t(std::min(length, DECODER_OUTPUT_SIZE)) - 32;
    out.bytes.assign(size_t(std::max<int64_t>(limit, 0) / 8) + 16, 0);
    uint64_t at = FIRST_BYTE_BITS;
    run_scan runs;
    while (limit - int64_t(at) >= 2) {
        // A run may end in all but the last examined bit, which is then
        // the stuffed bit.
        const int may_end = int(std::min<int64_t>(56, limit - int64_t(at))) - 1;
        const uint64_t word = loaded_word(dec, size_t(at >> 3)) << (at & 7);
        const int last = runs.first_end(word, may_end);
        if (last < 0) {
            append(out, word >> (64 - may_end), may_end);
            at += uint64_t(may_end);
            continue;
        }
        append(out, word >> (63 - last), last + 1);
        out.run_ends.push_back(uint32_t(out.size));
        if (((word >> (62 - last)) & 1) != 0) {
            out.carry_ends.push_back(uint32_t(out.size));
        }
        at += uint64_t(last) + 2;
    }
    return out;
}
