// Arbitrary bytes as a picture that may carry a raw file: the extraction
// and the reading of the camera's name never read outside the bytes, and
// what they find is no longer than the picture (the names at most 99 bytes,
// a date 19 characters or none).
#include "convert/embedded_raw.h"
#include "convert/jpeg_segments.h"
#include "convert/picture_identity.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that any read past it is caught.
    const std::vector<uint8_t> bytes(data, data + size);
    std::vector<uint8_t> raw;
    const EmbeddedRawStatus status = extract_embedded_raw(bytes.data(), bytes.size(), &raw);
    if (status != EmbeddedRawStatus::found && !raw.empty()) {
        __builtin_trap();
    }
    // A JPEG picture's chunks hold the file as it is; a PNG picture's chunk
    // unpacks to a bounded size.
    const size_t largest = looks_like_jpeg(data, size) ? size : MAX_EMBEDDED_RAW_SIZE;
    if (status == EmbeddedRawStatus::found && (raw.empty() || raw.size() > largest)) {
        __builtin_trap();
    }
    std::vector<uint8_t> input = bytes;
    if (take_raw_from_input(&input) !=
        (looks_like_picture(data, size) ? status : EmbeddedRawStatus::found)) {
        __builtin_trap();
    }
    const PictureIdentity identity = read_picture_identity(bytes.data(), bytes.size());
    if (identity.make.size() > 99 || identity.model.size() > 99) {
        __builtin_trap();
    }
    for (const std::string* date :
         {&identity.date_time, &identity.date_time_original, &identity.date_time_digitized}) {
        if (!date->empty() && date->size() != 19) {
            __builtin_trap();
        }
    }
    return 0;
}
