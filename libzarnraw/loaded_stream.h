// The compressed stream as the decoder's byte-wise loader reads it: byte i
// of the caller's data for i below DECODER_OUTPUT_SIZE and that last byte
// again from there on; bytes past the caller's data read as zero.
#ifndef ZARNRAW_LOADED_STREAM_H
#define ZARNRAW_LOADED_STREAM_H

#include "libzarnraw/coder.h"
#include "libzarnraw/zarnraw.h"

#include <algorithm>
#include <cstdint>

inline uint32_t loaded_byte(const decoder* dec, size_t i) {
    const size_t at = std::min<size_t>(i, DECODER_OUTPUT_SIZE);
    return at < dec->input_size ? dec->input[at] : 0;
}

// The eight loaded bytes from byte on, the first the most significant.
inline uint64_t loaded_word(const decoder* dec, size_t byte) {
    if (byte + 8 <= std::min<size_t>(dec->input_size, DECODER_OUTPUT_SIZE)) {
        return big_endian_word(dec->input + byte);
    }
    uint64_t word = 0;
    for (size_t i = 0; i < 8; ++i) {
        word = (word << 8) | loaded_byte(dec, byte + i);
    }
    return word;
}

#endif
