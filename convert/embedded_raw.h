// The camera's raw file carried by a JPEG picture written with the raw file
// attached, taken out again so that it can be converted anew.
#ifndef CONVERT_EMBEDDED_RAW_H
#define CONVERT_EMBEDDED_RAW_H

#include "convert/jpeg_segments.h"

#include <cstddef>
#include <cstdint>
#include <vector>

enum class EmbeddedRawStatus {
    found,
    not_jpeg,   // the bytes do not start like a JPEG picture
    none,       // a JPEG picture that carries no raw file
    incomplete, // chunks missing, out of order or cut short
    damaged,    // a JPEG picture cut short or damaged before any chunk
};

// Collects the raw file from the picture's chunks, read up to the start of
// its picture data. *raw holds the file only with EmbeddedRawStatus::found;
// the bytes are never read past size.
EmbeddedRawStatus extract_embedded_raw(const uint8_t* bytes, size_t size,
                                       std::vector<uint8_t>* raw);

// A conversion's input as read from a file: a raw file stays as it is, a
// JPEG picture is replaced by the raw file it carries. EmbeddedRawStatus::found
// when *input then holds a raw file (or what claims to be one).
EmbeddedRawStatus take_raw_from_input(std::vector<uint8_t>* input);

// What went wrong, a constant English text for the message catalog; null
// for EmbeddedRawStatus::found.
const char* embedded_raw_problem(EmbeddedRawStatus status);

#endif
