// The camera's make and model and the dates that a JPEG picture's EXIF
// block names, so that a picture developed again from the raw file it
// carries keeps them.
#ifndef CONVERT_PICTURE_IDENTITY_H
#define CONVERT_PICTURE_IDENTITY_H

#include <cstddef>
#include <cstdint>
#include <string>

struct PictureIdentity {
    std::string make;  // empty when the picture names none
    std::string model; // empty when the picture names none
    // "YYYY:MM:DD HH:MM:SS" (digits or blanks) as the entries hold them;
    // empty when the picture has no such date.
    std::string date_time;           // DateTime
    std::string date_time_original;  // DateTimeOriginal: when it was taken
    std::string date_time_digitized; // DateTimeDigitized
};

// Reads the Make, Model and DateTime entries of IFD0 and the two dates of
// the EXIF IFD from the picture's APP1 "Exif" block; texts stop at their
// first NUL and are at most 99 bytes, as the EXIF builder takes them; a
// date not in the EXIF form counts as none. Nothing is read past size.
PictureIdentity read_picture_identity(const uint8_t* jpeg, size_t size);

#endif
