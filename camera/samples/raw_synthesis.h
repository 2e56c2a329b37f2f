// Makes a plausible raw file of the camera from an ordinary picture: the
// scene's linear light as the sensor sees it (Bayer mosaic, channel
// sensitivities, crosstalk, shot noise, black level), companded to 8-bit
// codes through the inverse of the decompression table named in the header,
// with dark columns and a fixed-pattern-noise row.
#ifndef CAMERA_SAMPLES_RAW_SYNTHESIS_H
#define CAMERA_SAMPLES_RAW_SYNTHESIS_H

#include "camera/samples/rgb_picture.h"

#include <cstdint>
#include <vector>

struct RawSynthesisOptions {
    int version = 6;         // header version 2 to 6
    bool compressed = false; // arithmetic-coded pixel data
};

// What the synthesised files record about their sensor.
constexpr uint8_t kSynthSensorType = 1;
constexpr uint8_t kSynthGainCode = 0;
constexpr uint8_t kSynthGammaCode = 8;
constexpr uint32_t kSynthDarkColumns = 2;

constexpr bool IsRawVersion(int version) {
    return version >= 2 && version <= 6;
}

// Fills *file with the raw file of the picture. A picture larger than the
// sensor is scaled down to fit, keeping its proportions; a picture of the
// camera's own size (640 x 482) gets the camera's size code. Returns false
// for an empty picture or a version outside 2..6, or when the raw file
// cannot be laid out (recorded under "zarnraw"/"write_raw_file").
bool SynthesizeRaw(const RgbPicture& picture, const RawSynthesisOptions& options,
                   std::vector<uint8_t>* file);

#endif
