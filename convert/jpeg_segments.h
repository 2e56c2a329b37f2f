// Walking the marker segments of a JPEG picture read from outside, up to
// the start of its picture data, never past the bytes given.
#ifndef CONVERT_JPEG_SEGMENTS_H
#define CONVERT_JPEG_SEGMENTS_H

#include <cstddef>
#include <cstdint>
#include <functional>

// Whether the bytes start like a JPEG picture.
bool looks_like_jpeg(const uint8_t* bytes, size_t size);

struct JpegSegmentWalk {
    bool reached_picture = false; // the scan (or the end of the picture) was reached
    bool stopped = false;         // the visitor asked to stop
    // When the bytes end inside a segment: its marker and what is there of
    // its payload.
    uint8_t cut_marker = 0;
    const uint8_t* cut_payload = nullptr;
    size_t cut_length = 0;
};

// Calls visit(marker, payload, length) for every segment that has a length,
// in order; a visitor that returns false ends the walk there.
JpegSegmentWalk walk_jpeg_segments(
    const uint8_t* bytes, size_t size,
    const std::function<bool(uint8_t marker, const uint8_t* payload, size_t length)>& visit);

#endif
