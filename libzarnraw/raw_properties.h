// Adding a raw file's header properties to a picture's metadata list.
#ifndef ZARNRAW_RAW_PROPERTIES_H
#define ZARNRAW_RAW_PROPERTIES_H

#include "libzarnimg/zarnimg.h"

#include <cstdint>
#include <initializer_list>

constexpr const char* DECODE_OPERATION = "decode";

// Records the failure under "zarnraw"/"decode"; always returns 0.
int decode_failure(const char* message);

struct raw_property {
    uint32_t key;
    int32_t value;
};

// Adds the properties in order as signed values. A property the list cannot
// take is recorded as "couldn't add <name>" and stops the additions.
bool add_raw_properties(image_buffer* img, std::initializer_list<raw_property> properties);
// Overwrites the first entry of the key, with the same failure record.
bool set_raw_property(image_buffer* img, raw_property property);

// The header properties of versions 3 to 6 and of version 2; the caller has
// checked that the file holds the header (and version 2's exposure record).
bool add_header_properties_v3(image_buffer* img, const uint8_t* bytes, int version);
bool add_header_properties_v2(image_buffer* img, const uint8_t* bytes);

#endif
