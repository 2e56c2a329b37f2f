// Decodes any bytes as a JPEG picture for the screen. The first byte picks
// the size the picture is shown at, so every reduction is reached; a
// decoded picture must have the size libjpeg promised for it.
#include "app/jpeg_display_decoder.h"

#include <cstdint>
#include <cstdio>

namespace {

void check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    const int shown_eighths = 1 + data[0] % 8;  // shown at 1/8 .. 8/8 of the picture
    std::FILE* file = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
    if (file == nullptr) {
        return 0;
    }
    const JpegDisplayPicture picture =
        decode_jpeg_for_display(file, [shown_eighths](wxSize file_size) {
            return wxSize(file_size.x * shown_eighths / 8, file_size.y * shown_eighths / 8);
        });
    std::fclose(file);
    if (picture.error == nullptr) {
        const int r = picture.reduction;
        check(r == 1 || r == 2 || r == 4 || r == 8);
        check(picture.image.IsOk());
        check(picture.image.GetWidth() == (picture.file_size.x + r - 1) / r);
        check(picture.image.GetHeight() == (picture.file_size.y + r - 1) / r);
    } else {
        check(!picture.image.IsOk());
    }
    return 0;
}
