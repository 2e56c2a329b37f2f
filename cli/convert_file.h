// The conversion of one picture file by imageharbor-cli convert, shared by
// its single-file form and its batches.
#ifndef CLI_CONVERT_FILE_H
#define CLI_CONVERT_FILE_H

#include <string>

struct ConvertSettings {
    const char* parameter_file = nullptr; // loaded over the defaults; null: none
    bool attach_raw = false;
    bool process = true;
    std::string software; // the EXIF software text
};

// Converts the file at input into the picture at output, whose name picks
// the format. False with the translated reason, naming input, in *error.
// Safe to run on several threads at once.
bool convert_picture_file(const ConvertSettings& settings, const std::string& input,
                          const std::string& output, std::string* error);

#endif
