// write(): picks the writer from the file name.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/jpeg_encode.h"
#include "libzarnimg/maker.h"
#include "libzarnimg/zarnimg.h"

#include <cerrno>
#include <cstring>

const char* const ZARN_MAKER_NAME = ZARN_MAKER;

namespace {

bool contains_either(const char* path, const char* lower, const char* upper) {
    return std::strstr(path, lower) != nullptr || std::strstr(path, upper) != nullptr;
}

} // namespace

picture_format picture_format_for_path(const char* path) {
    if (path == nullptr) {
        return PICTURE_NONE;
    }
    // Only the file's own name counts: a folder such as "scans.png" must not
    // turn the JPEG pictures stored in it into PNG files.
    if (const char* slash = std::strrchr(path, '/')) {
        path = slash + 1;
    }
    if (contains_either(path, ".ppm", ".PPM")) {
        return PICTURE_PPM;
    }
    if (contains_either(path, ".png", ".PNG")) {
        return PICTURE_PNG;
    }
    if (contains_either(path, ".jpg", ".JPG")) {
        return PICTURE_JPG;
    }
    if (contains_either(path, ".bmp", ".BMP")) {
        return PICTURE_BMP;
    }
    return PICTURE_NONE;
}

namespace {

// The JPEG writer takes its picture data from the stream when there is one.
int write_picture(const char* path, image_buffer* img, const jpeg_stream* stream) {
    if (img == nullptr || path == nullptr) {
        record_error(TAG_ZARNIMG, "write", ERR_NULL_POINTER);
        return 0;
    }
    const picture_format format = picture_format_for_path(path);
    FILE* file = std::fopen(path, format == PICTURE_PPM ? "w" : "wb");
    if (file == nullptr) {
        record_error(TAG_ZARNIMG, "write", std::strerror(errno));
        return 0;
    }
    int result = 0;
    switch (format) {
    case PICTURE_PPM:
        result = writePPM(file, img);
        break;
    case PICTURE_PNG:
        result = writePNG(file, img);
        break;
    case PICTURE_JPG:
        result =
            stream != nullptr ? write_jpeg_with_stream(file, img, stream) : writeJPG(file, img);
        break;
    case PICTURE_BMP:
        result = writeBMP(file, img);
        break;
    case PICTURE_NONE:
        break;
    }
    // Buffered bytes that cannot be flushed (a full disk) make the write fail.
    if (std::fclose(file) != 0 && result != 0) {
        record_error(TAG_ZARNIMG, "write", std::strerror(errno));
        result = 0;
    }
    return result;
}

} // namespace

int write(const char* path, image_buffer* img) {
    return write_picture(path, img, nullptr);
}

int write_with_jpeg_stream(const char* path, image_buffer* img, const jpeg_stream* stream) {
    const bool fits = img != nullptr && jpeg_stream_fits(stream, img);
    return write_picture(path, img, fits ? stream : nullptr);
}
