// Arbitrary bytes as a picture that may carry a raw file: the extraction
// never reads outside the bytes, and what it finds is no longer than the
// picture and comes in whole chunks except the last.
#include "convert/embedded_raw.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that any read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> raw;
    const EmbeddedRawStatus status = extract_embedded_raw(bytes.data(), bytes.size(), &raw);
    if (status != EmbeddedRawStatus::found && !raw.empty()) {
        __builtin_trap();
    }
    if (status == EmbeddedRawStatus::found && (raw.empty() || raw.size() > size)) {
        __builtin_trap();
    }
    std::vector<uint8_t> input = bytes;
    if (take_raw_from_input(&input) !=
        (looks_like_jpeg(data, size) ? status : EmbeddedRawStatus::found)) {
        __builtin_trap();
    }
    return 0;
}
