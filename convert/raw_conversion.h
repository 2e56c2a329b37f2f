// The conversion of a camera raw file into a finished picture file, shared by
// the camera layer's download and by imageharbor-cli convert.
#ifndef CONVERT_RAW_CONVERSION_H
#define CONVERT_RAW_CONVERSION_H

#include <cstddef>
#include <cstdint>
#include <string>

struct RawConversion {
    const uint8_t* raw = nullptr; // the raw file as read; only borrowed
    size_t raw_size = 0;
    const char* parameter_file = nullptr; // property file loaded over the defaults; null: none
    // EXIF identity texts; a null text keeps the one set before.
    const char* make = nullptr;
    const char* model = nullptr;
    const char* software = nullptr;
    // EXIF dates ("YYYY:MM:DD HH:MM:SS") a picture developed again keeps;
    // a null one is the moment of the conversion, the same in both outputs.
    const char* date_time = nullptr;
    const char* date_time_original = nullptr;
    const char* date_time_digitized = nullptr;
    bool attach_raw = false;           // embed the raw file in the picture
    bool process = true;               // false: write the decoded 12-bit Bayer picture as it is
    const char* output_path = nullptr; // its name picks the format
    // When set, the picture is written a second time to this path, without the
    // raw attachment (the copy that goes back to the camera).
    const char* second_output_path = nullptr;
};

enum class ConversionStatus {
    ok,
    bad_output_name,     // no writer for the name, or one that cannot hold this picture
    decode_failed,       // the raw file is damaged or of an unknown kind
    no_memory_for_plane, // the pipeline's picture-sized scratch buffer
    no_memory_for_line,  // the pipeline's row-sized scratch buffer
    processing_failed,   // the pipeline refused the picture
    write_failed,        // the output (or the second output) could not be written
    no_memory,           // any other allocation
};

struct ConversionResult {
    ConversionStatus status = ConversionStatus::ok;
    const char* message = ""; // what failed, a constant text for the message catalog
    std::string detail;       // the libraries' reason, when they recorded one
};

ConversionResult convert_raw(const RawConversion& request);

#endif
