// The camera's make and model that a JPEG picture's EXIF block names, so
// that a picture developed again from the raw file it carries keeps them.
#ifndef CONVERT_PICTURE_IDENTITY_H
#define CONVERT_PICTURE_IDENTITY_H

#include <cstddef>
#include <cstdint>
#include <string>

struct PictureIdentity {
    std::string make;  // empty when the picture names none
    std::string model; // empty when the picture names none
};

// Reads the Make and Model entries of IFD0 from the picture's APP1 "Exif"
// block; texts stop at their first NUL and are at most 99 bytes, as the
// EXIF builder takes them. Nothing is read past size.
PictureIdentity read_picture_identity(const uint8_t* jpeg, size_t size);

#endif
