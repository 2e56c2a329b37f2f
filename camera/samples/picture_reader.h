// Reads ordinary pictures (PNG or JPEG, told apart by their first bytes) as
// 8-bit sRGB. The files come from users: damaged or huge ones are refused.
#ifndef CAMERA_SAMPLES_PICTURE_READER_H
#define CAMERA_SAMPLES_PICTURE_READER_H

#include "camera/samples/rgb_picture.h"

#include <cstddef>
#include <cstdint>
#include <string>

enum class PictureReadStatus {
    Ok,
    CannotOpen,  // the file cannot be opened or read
    NotAPicture, // neither PNG nor JPEG
    Damaged,     // the data is corrupt or cut short
    TooLarge,    // more pixels or bytes than the reader accepts
    Unsupported, // a JPEG colour space without an RGB form (CMYK)
};

constexpr uint32_t kMaxPictureSide = 32768;
constexpr uint64_t kMaxPicturePixels = 40u * 1000 * 1000;
constexpr uint64_t kMaxPictureFileBytes = 256u * 1024 * 1024;

PictureReadStatus ReadPictureFile(const std::string& path, RgbPicture* picture);
// On failure *picture is left empty or as it was.
PictureReadStatus ReadPictureBytes(const uint8_t* data, size_t size, RgbPicture* picture);

#endif
