// Decodes any bytes with decoder_decode and with its straightforward
// reference: samples, result and every field the decoder keeps must agree.
// The first four bytes choose the count, the length and how many bytes the
// caller owns; the rest is the stream.
#include "libzarnraw/tests/reference/reference_decoder.h"
#include "libzarnraw/zarnraw.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct decoders {
    decoder* fast = decoder_create();
    decoder* reference = decoder_create();
    ~decoders() {
        decoder_free(fast);
        decoder_free(reference);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) {
        return 0;
    }
    const int count = 1 + (data[0] | (data[1] << 8));
    const uint8_t* stream = data + 4;
    const size_t stream_size = size - 4;
    const int length = std::max(0, int(stream_size) + int8_t(data[2]));
    const size_t owned = data[3] & 0x80 ? stream_size * (data[3] & 0x7F) / 127 : stream_size;

    static decoders both;
    for (decoder* dec : {both.fast, both.reference}) {
        dec->input = stream;
        dec->input_size = owned;
        std::memset(dec->output, 0xA5, size_t(count));
    }
    const int fast_result = decoder_decode(both.fast, count, length);
    const int reference_result = reference_decoder_decode(both.reference, count, length);
    std::string difference = decoder_difference(both.fast, both.reference, count);
    if (fast_result != reference_result) {
        difference = "result " + std::to_string(fast_result) + " (reference " +
                     std::to_string(reference_result) + ")";
    }
    if (!difference.empty()) {
        std::fprintf(stderr, "decoders differ: %s\n", difference.c_str());
        __builtin_trap();
    }
    return 0;
}
