/*
 * Walks a JPEG's marker segments, starting right after SOI. It skips fill bytes and markers
 * without a length, and hands the payload of each segment that has a length to the visitor. The
 * walk ends at the scan or end marker, at a byte that is not a marker, or at a length that runs
 * past the buffer (the cut is recorded). It also ends when the visitor returns false. The bounds
 * are checked before each length is read.
 */
#include "convert/jpeg_segments.h"

namespace {

constexpr uint8_t kMarkerStart = 0xFF;
constexpr uint8_t kStartOfImage = 0xD8;
constexpr uint8_t kEndOfImage = 0xD9;
constexpr uint8_t kStartOfScan = 0xDA;
constexpr uint8_t kTem = 0x01;

// Markers without a length: TEM, the restart markers and SOI.
bool Standalone(uint8_t marker) {
    // The range 0xD0 to 0xD8 covers the eight restart markers and SOI.
    return marker == kTem || (marker >= 0xD0 && marker <= kStartOfImage);
}

} // namespace

bool looks_like_jpeg(const uint8_t* bytes, size_t size) {
    return bytes != nullptr && size >= 3 && bytes[0] == kMarkerStart && bytes[1] == kStartOfImage &&
           bytes[2] == kMarkerStart;
}

JpegSegmentWalk walk_jpeg_segments(
    const uint8_t* bytes, size_t size,
    const std::function<bool(uint8_t marker, const uint8_t* payload, size_t length)>& visit) {
    JpegSegmentWalk walk;
    if (!looks_like_jpeg(bytes, size)) {
        return walk;
    }
    // Offset 2 is the byte after FF D8, which looks_like_jpeg has already shown to be a marker
    // start.
    size_t at = 2;
    // Each turn needs a marker where one belongs; anything else ends the walk.
    while (at < size && bytes[at] == kMarkerStart) {
        while (at < size && bytes[at] == kMarkerStart) {
            ++at; // fill bytes
        }
        if (at >= size) {
            break;
        }
        const uint8_t marker = bytes[at++];
        if (Standalone(marker)) {
            continue;
        }
        if (marker == kEndOfImage || marker == kStartOfScan) {
            walk.reached_picture = true;
            break;
        }
        // Both length bytes must be present before they are read.
        if (size - at < 2) {
            break;
        }
        const size_t length = size_t{bytes[at]} << 8 | bytes[at + 1];
        // The length counts its own two bytes, so a value below 2 is malformed. Either way what
        // remains is recorded: a length of 100 with 40 bytes left gives a cut_length of 38.
        if (length < 2 || length > size - at) {
            walk.cut_marker = marker;
            walk.cut_payload = bytes + at + 2;
            walk.cut_length = size - at - 2;
            break;
        }
        if (!visit(marker, bytes + at + 2, length - 2)) {
            walk.stopped = true;
            break;
        }
        at += length;
    }
    return walk;
}
