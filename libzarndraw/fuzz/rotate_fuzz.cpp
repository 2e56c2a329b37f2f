// Lossless rotation of arbitrary bytes: the first byte picks the angle, the
// rest is the JPEG data.
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    static const int angles[] = {90, 180, 270};
    std::vector<uint8_t> out;
    rotate_jpeg_bytes(data + 1, size - 1, angles[data[0] % 3], &out);
    error_list_reset();
    return 0;
}
