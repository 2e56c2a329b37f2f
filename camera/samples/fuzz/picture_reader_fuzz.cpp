// Arbitrary bytes as a PNG or JPEG picture: refused or read, never a crash.
// Its dictionary is picture.dict joined with libzarndraw/fuzz/jpeg.dict.
#include "camera/samples/picture_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // ReadPictureFile refuses larger files before reading them.
    if (size > kMaxPictureFileBytes) {
        return 0;
    }
    RgbPicture picture;
    if (ReadPictureBytes(data, size, &picture) == PictureReadStatus::Ok &&
        picture.rgb.size() != size_t{picture.width} * picture.height * 3) {
        __builtin_trap();
    }
    return 0;
}
