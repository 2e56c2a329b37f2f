// The camera's raw file carried by a JPEG or PNG picture written with the
// raw file attached, taken out again so that it can be converted anew.
#ifndef CONVERT_EMBEDDED_RAW_H
#define CONVERT_EMBEDDED_RAW_H

#include <cstddef>
#include <cstdint>
#include <vector>

enum class EmbeddedRawStatus {
    found,
    not_picture, // the bytes start neither like a JPEG nor like a PNG picture
    none,        // a picture that carries no raw file
    incomplete,  // chunks missing, out of order, repeated, damaged or cut short
    damaged,     // a picture cut short or damaged before any chunk
};

// Far above any raw file the cameras write (at most about 1.3 MB): a PNG
// picture's compressed raw file is refused when it would unpack to more.
constexpr size_t MAX_EMBEDDED_RAW_SIZE = 64 * 1024 * 1024;

// Whether the bytes start like a JPEG or a PNG picture.
bool looks_like_picture(const uint8_t* bytes, size_t size);

// Collects the raw file from the picture: a JPEG picture's APP2 chunks,
// read up to the start of its picture data, or a PNG picture's zlib-packed
// "zaRD" chunk (its CRC and zlib's checksum must hold, and it may not be
// repeated). *raw holds the file only with EmbeddedRawStatus::found; the
// bytes are never read past size.
EmbeddedRawStatus extract_embedded_raw(const uint8_t* bytes, size_t size,
                                       std::vector<uint8_t>* raw);

// A conversion's input as read from a file: a raw file stays as it is, a
// JPEG or PNG picture is replaced by the raw file it carries.
// EmbeddedRawStatus::found when *input then holds a raw file (or what
// claims to be one).
EmbeddedRawStatus take_raw_from_input(std::vector<uint8_t>* input);

// What went wrong, a constant English text for the message catalog; null
// for EmbeddedRawStatus::found.
const char* embedded_raw_problem(EmbeddedRawStatus status);

#endif
