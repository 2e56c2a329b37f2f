// Lossless rotation of arbitrary bytes: the first byte picks the angle, the
// rest is the JPEG data. The corpus holds real pictures of every kind
// (baseline, progressive, arithmetic, restart markers, 4:4:4, 4:2:2, 4:2:0,
// grey, CMYK, EXIF, odd sizes) and two bombs; jpeg.dict its markers.
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/jpeg_limits.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // rotateJPEG refuses larger files before reading them.
    if (size < 1 || size - 1 > JPEG_MAX_FILE_BYTES) {
        return 0;
    }
    static const int angles[] = {90, 180, 270};
    std::vector<uint8_t> out;
    rotate_jpeg_bytes(data + 1, size - 1, angles[data[0] % 3], &out);
    error_list_reset();
    return 0;
}
