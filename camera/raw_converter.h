// What the download needs of a raw conversion. Decoding, the processing
// pipeline and the picture writers live above the camera layer: a program
// hands the conversion in when it makes the camera, so reaching a camera
// carries none of them.
#ifndef CAMERA_RAW_CONVERTER_H
#define CAMERA_RAW_CONVERTER_H

#include <cstddef>
#include <cstdint>

struct RawPictureJob {
    const uint8_t* raw = nullptr; // the raw file as read from the camera; only borrowed
    size_t raw_size = 0;
    const char* parameter_file = nullptr; // property file loaded over the defaults
    // The camera's identity for the EXIF block.
    const char* make = nullptr;
    const char* model = nullptr;
    const char* software = nullptr;
    bool attach_raw = false;                  // embed the raw file in the picture
    const char* output_path = nullptr;        // its name picks the format
    const char* second_output_path = nullptr; // null, or a copy without the attachment
};

// Converts job and answers a camera status: kStatusOk, kStatusDecodeFailed,
// kStatusOutOfMemory, kStatusProcessingFailed or kStatusWriteFailed.
using RawConverter = int32_t (*)(const RawPictureJob& job);

#endif
