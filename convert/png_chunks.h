// Walking the chunks of a PNG picture read from outside, never past the
// bytes given.
#ifndef CONVERT_PNG_CHUNKS_H
#define CONVERT_PNG_CHUNKS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Whether the bytes start with the PNG signature.
bool looks_like_png(const uint8_t* bytes, size_t size);

struct PngChunkWalk {
    bool reached_end = false; // the IEND chunk was reached
    bool stopped = false;     // the visitor asked to stop
    std::string cut_type;     // when the bytes end inside a chunk: its type, if they hold it
};

// Calls visit(type, data, length, crc_matches) for every whole chunk after
// the signature, in order, up to IEND; a visitor that returns false ends
// the walk there.
PngChunkWalk walk_png_chunks(const uint8_t* bytes, size_t size,
                             const std::function<bool(const std::string& type, const uint8_t* data,
                                                      size_t length, bool crc_matches)>& visit);

#endif
