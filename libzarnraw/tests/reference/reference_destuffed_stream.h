// The straightforward form of destuffed_stream's constructor, the reference
// of its fast form: one run search after another along the stream.
#ifndef ZARNRAW_TESTS_REFERENCE_DESTUFFED_STREAM_H
#define ZARNRAW_TESTS_REFERENCE_DESTUFFED_STREAM_H

#include "libzarnraw/zarnraw.h"

#include <cstdint>
#include <vector>

struct reference_destuffed {
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    std::vector<uint32_t> run_ends;
    std::vector<uint32_t> carry_ends;
};

reference_destuffed reference_destuff(const decoder* dec, int length);

#endif
