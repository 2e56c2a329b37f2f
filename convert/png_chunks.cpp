/*
 * Walks a PNG held in memory chunk by chunk. It checks the signature, then reads each chunk's
 * big-endian length and four-byte type and bounds the chunk against the bytes that remain. Each
 * whole chunk's data and CRC verdict go to the caller's visitor. The walk ends at IEND, when the
 * visitor returns false, or when a chunk does not fit, and PngChunkWalk records which of these
 * happened.
 */
#include "convert/png_chunks.h"

#include <zlib.h>

#include <cstring>

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kTypeLength = 4;
constexpr size_t kFrameLength = 12; // length, type and CRC around the data

uint32_t BigEndian32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

// The CRC covers the type and the data.
bool CrcMatches(const uint8_t* type_and_data, size_t length, uint32_t stored) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (length > 0) { // crc32 takes at most a uInt at a time
        // The CRC input is fed in slices of 2^30 bytes, so that a type plus length near 2^32 does
        // not overflow uInt.
        const uInt part = length > 0x40000000 ? 0x40000000 : static_cast<uInt>(length);
        crc = crc32(crc, type_and_data, part);
        type_and_data += part;
        length -= part;
    }
    return crc == stored;
}

} // namespace

bool looks_like_png(const uint8_t* bytes, size_t size) {
    return bytes != nullptr && size >= sizeof kSignature &&
           std::memcmp(bytes, kSignature, sizeof kSignature) == 0;
}

PngChunkWalk walk_png_chunks(const uint8_t* bytes, size_t size,
                             const std::function<bool(const std::string& type, const uint8_t* data,
                                                      size_t length, bool crc_matches)>& visit) {
    PngChunkWalk walk;
    if (!looks_like_png(bytes, size)) {
        return walk;
    }
    size_t at = sizeof kSignature;
    while (at < size) {
        const size_t left = size - at;
        // With fewer than 8 bytes left, not even the type is present, so cut_type stays empty.
        if (left < 4 + kTypeLength) {
            break;
        }
        const std::string type(reinterpret_cast<const char*>(bytes + at + 4), kTypeLength);
        const size_t length = BigEndian32(bytes + at);
        // Testing left first keeps left - kFrameLength from wrapping, and comparing length with
        // the remainder avoids overflowing at + 12 + length. For example, with 20 bytes left, a
        // length of 9 exceeds 8 and the chunk is cut.
        if (left < kFrameLength || length > left - kFrameLength) {
            walk.cut_type = type;
            break;
        }
        const uint8_t* data = bytes + at + 8;
        // The stored CRC sits right after the data, and the check above keeps it inside size.
        const bool crc_matches =
            CrcMatches(bytes + at + 4, kTypeLength + length, BigEndian32(data + length));
        // Chunks whose CRC fails are still visited, and the visitor decides what that means.
        if (!visit(type, data, length, crc_matches)) {
            walk.stopped = true;
            break;
        }
        // IEND is handed to the visitor before the walk ends, so reached_end implies the visitor
        // accepted it.
        if (type == "IEND") {
            walk.reached_end = true;
            break;
        }
        at += kFrameLength + length;
    }
    return walk;
}
