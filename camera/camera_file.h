// A picture read from the camera for a download, with everything its
// conversion needs, so that it can be converted on another thread while the
// camera's thread reads the next one.
#ifndef CAMERA_CAMERA_FILE_H
#define CAMERA_CAMERA_FILE_H

#include "camera/raw_converter.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// How a raw picture is converted: the program's converter, the EXIF
// identity of the camera, the processing parameter file, and what the
// DownloadFile flags ask for.
struct ConversionSetup {
    RawConverter converter = nullptr; // none: the conversion fails
    std::string make;
    std::string model;
    std::string software;
    std::string parameter_file;
    bool attach_raw = false;
    // The JPEG goes back to the camera in place of the raw picture.
    bool copy_back = false;
};

struct CameraFile {
    int32_t index = 0;
    int32_t kind = 0; // kFileKindRaw or kFileKindJpeg
    std::vector<uint8_t> data;
    ConversionSetup setup; // raw pictures only
};

// Converts a raw picture with setup.converter into the picture at
// destination (its name picks the format); with setup.copy_back
// *camera_jpeg receives the JPEG for the camera. 0, or kStatusDecodeFailed,
// kStatusOutOfMemory, kStatusProcessingFailed or kStatusWriteFailed.
int32_t ConvertRawPicture(const uint8_t* data, size_t size, const ConversionSetup& setup,
                          const std::string& destination, std::vector<uint8_t>* camera_jpeg);

// Stores the file at destination: a raw picture converted, a JPEG picture
// copied unchanged. Touches no camera, so it may run on any thread.
int32_t ConvertCameraFile(const CameraFile& file, const std::string& destination,
                          std::vector<uint8_t>* camera_jpeg);

#endif
