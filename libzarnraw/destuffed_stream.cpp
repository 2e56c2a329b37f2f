#include "libzarnraw/destuffed_stream.h"

#include "cmake/target_clones.h"
#include "libzarnraw/coder.h"
#include "libzarnraw/loaded_stream.h"

#include <algorithm>

namespace {

// The stream bits before the first that may be part of a run.
constexpr uint64_t FIRST_BYTE_BITS = 8;
// Stream words searched for run ends before their candidates are walked.
constexpr size_t BLOCK_WORDS = 256;

// Stream words first to first + count - 1 into words.
ZARN_VECTOR_CLONES void load_words(const decoder* dec, size_t first, size_t count,
                                   uint64_t* __restrict words) {
    // The words that are the caller's data read straight.
    const size_t plain_words = std::min<size_t>(dec->input_size, DECODER_OUTPUT_SIZE) / 8;
    const size_t plain = first < plain_words ? std::min(count, plain_words - first) : 0;
    const uint8_t* const input = dec->input + 8 * first;
    for (size_t i = 0; i < plain; ++i) {
        words[i] = big_endian_word(input + 8 * i);
    }
    for (size_t i = plain; i < count; ++i) {
        words[i] = loaded_word(dec, 8 * (first + i));
    }
}

// The bits of words[1] to words[count] that end eight 1-bits, whether a
// stuffed bit lies among them or not, into ends: each word with the last
// seven bits of the word before, so no word waits for another.
ZARN_VECTOR_CLONES void find_eight_ones(const uint64_t* words, size_t count, uint64_t* ends) {
    for (size_t i = 0; i < count; ++i) {
        const uint64_t before = words[i], word = words[i + 1];
        const uint64_t pairs_before = before & (before >> 1);
        const uint64_t fours_before = pairs_before & (pairs_before >> 2);
        const uint64_t pairs = word & ((word >> 1) | (before << 63));
        const uint64_t fours = pairs & ((pairs >> 2) | (pairs_before << 62));
        ends[i] = fours & ((fours >> 4) | (fours_before << 60));
    }
}

// Takes bit at (0 is the most significant) out of a word; the bits after it
// close up behind it.
uint64_t without_bit(uint64_t word, int at) {
    const uint64_t before = at == 0 ? 0 : ~uint64_t{0} << (64 - at);
    return (word & before) | ((word << 1) & ~before);
}

// Appends bits to big-endian bytes a word at a time.
class bit_writer {
  public:
    explicit bit_writer(uint8_t* out) : out_(out) {}

    // The first count (1 to 64) bits of bits, whose other bits are 0.
    void append(uint64_t bits, int count) {
        pending_ |= bits >> filled_;
        filled_ += count;
        if (filled_ >= 64) {
            store(pending_);
            filled_ -= 64;
            pending_ = (bits << 1) << (count - 1 - filled_);
        }
    }

    // Stores the bits still pending.
    void finish() {
        if (filled_ > 0) {
            store(pending_);
        }
    }

  private:
    void store(uint64_t word) {
        word = __builtin_bswap64(word);
        std::memcpy(out_, &word, 8);
        out_ += 8;
    }

    uint8_t* out_;
    uint64_t pending_ = 0;
    int filled_ = 0;
};

// Appends the first kept[i] bits of words[i] for i from first to count - 1;
// stream word 0 is words[0] when first is 1, and it goes without its first
// byte. Returns the writer (a copy, which the stores through it cannot
// touch, stays in registers).
ZARN_SCALAR_CLONES bit_writer append_words(const uint64_t* words, const int* kept, size_t first,
                                           size_t count, bit_writer out) {
    if (first == 1) {
        out.append(words[0] << FIRST_BYTE_BITS, kept[0] - int(FIRST_BYTE_BITS));
    }
    for (size_t i = first; i < count; ++i) {
        out.append(words[i], kept[i]);
    }
    return out;
}

} // namespace

destuffed_stream::destuffed_stream(const decoder* dec, int length) {
    // A sample starts while the loader, which runs up to 31 bits ahead of
    // the bits taken, has loaded fewer than length bytes: every stream bit
    // below the limit is taken by a sample that starts.
    const int64_t limit = 8 * int64_t(std::min(length, DECODER_OUTPUT_SIZE)) - 32;
    byte_count_ = size_t(std::max<int64_t>(limit, 0) / 8) + 16;
    bits_.reset(new uint8_t[byte_count_]);
    if (limit >= int64_t(FIRST_BYTE_BITS) + 2) {
        // A run may end up to the last bit but one below the limit, the last
        // then being its stuffed bit; the bits taken end before that last
        // bit unless it is stuffed.
        const uint64_t last_end = uint64_t(limit) - 2;
        destuff(dec, last_end);
        const bool last_stuffed =
            !run_ends_.empty() && stuffed_bit(run_ends_.size() - 1) == last_end + 1;
        size_ = last_end + 1 + uint64_t(last_stuffed) - FIRST_BYTE_BITS - run_ends_.size();
    }
    // 0s from the end of the bits on.
    size_t zero_from = size_t(size_ / 8);
    if ((size_ & 7) != 0) {
        bits_[zero_from++] &= uint8_t(0xFF << (8 - (size_ & 7)));
    }
    std::fill(bits_.get() + zero_from, bits_.get() + byte_count_, uint8_t{0});
}

void destuffed_stream::destuff(const decoder* dec, uint64_t last_end) {
    // Block by block: the candidate run ends of every word; a walk over
    // them that takes a run only where it begins after the previous stuffed
    // bit, and takes that bit out of its word; then the block's words.
    const size_t words = size_t(last_end / 64) + 1;
    uint64_t next_end = FIRST_BYTE_BITS + 7; // the first stream bit that may end a run
    // The word before the block as loaded, then the block's, which the walk
    // takes the stuffed bits out of.
    uint64_t block_words[BLOCK_WORDS + 1];
    uint64_t candidates[BLOCK_WORDS];
    uint32_t candidate_words[BLOCK_WORDS];
    int kept[BLOCK_WORDS];    // the bits of each word that are not stuffed
    uint64_t word_before = 0; // as loaded
    bool first_bit_stuffed = false;
    bit_writer out(bits_.get());
    for (size_t block = 0; block < words; block += BLOCK_WORDS) {
        const size_t count = std::min(words - block, BLOCK_WORDS);
        block_words[0] = word_before;
        load_words(dec, block, count, block_words + 1);
        word_before = block_words[count];
        find_eight_ones(block_words, count, candidates);
        size_t found = 0;
        for (size_t i = 0; i < count; ++i) {
            candidates[found] = candidates[i];
            candidate_words[found] = uint32_t(block + i);
            found += candidates[i] != 0;
        }
        std::fill(kept, kept + count, 64);
        if (first_bit_stuffed) {
            block_words[1] = without_bit(block_words[1], 0);
            kept[0] = 63;
            first_bit_stuffed = false;
        }
        for (size_t c = 0; c < found; ++c) {
            const uint64_t first = 64 * uint64_t(candidate_words[c]);
            uint64_t ends = candidates[c];
            while (true) {
                if (next_end > first) {
                    ends = next_end - first >= 64 ? 0 : ends & (~uint64_t{0} >> (next_end - first));
                }
                if (ends == 0) {
                    break;
                }
                const uint64_t run_end = first + uint64_t(__builtin_clzll(ends));
                if (run_end > last_end) {
                    next_end = UINT64_MAX;
                    break;
                }
                const uint64_t bit = run_end + 1;
                const size_t in_block = size_t(bit / 64 - block);
                if (in_block < count) {
                    // After the stuffed bits taken out before it in its word.
                    const int at = int(bit % 64) - (64 - kept[in_block]);
                    block_words[in_block + 1] = without_bit(block_words[in_block + 1], at);
                    kept[in_block]--;
                } else {
                    first_bit_stuffed = true; // the next block's
                }
                const auto destuffed_end = uint32_t(bit - FIRST_BYTE_BITS - run_ends_.size());
                run_ends_.push_back(destuffed_end);
                if (((loaded_byte(dec, size_t(bit >> 3)) >> (7 - (bit & 7))) & 1) != 0) {
                    carry_ends_.push_back(destuffed_end);
                }
                next_end = bit + 8;
            }
        }
        out = append_words(block_words + 1, kept, block == 0 ? 1 : 0, count, out);
    }
    out.finish();
}

uint64_t destuffed_stream::stuffed_bit(size_t run) const {
    return FIRST_BYTE_BITS + run_ends_[run] + run;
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
    size_t low = 0, high = run_ends_.size();
    while (low < high) {
        const size_t middle = (low + high) / 2;
        if (stuffed_bit(middle) < taken) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return taken - FIRST_BYTE_BITS - low;
}
