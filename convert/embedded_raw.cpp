/*
 * Recovers a raw file embedded in a JPEG or PNG picture. For a JPEG, the segment walk hands each
 * APP2 payload to a chunk collector, which appends tagged chunks only in strict numeric order. For
 * a PNG, the chunk walk keeps the single raw chunk, whose contents are then inflated under a size
 * cap. The walks' outcomes (stopped, reached the end, where they were cut) choose between found,
 * none, incomplete and damaged, and raw is left empty on every outcome except found.
 * take_raw_from_input swaps a recovered file into the caller's input and leaves non-picture input
 * untouched.
 */
#include "convert/embedded_raw.h"

#include "convert/catalog_text.h"
#include "convert/jpeg_segments.h"
#include "convert/png_chunks.h"
#include "libzarnimg/raw_attachment.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// A chunk number as the writer spells it: two digits below 10, no leading
// zero from 10 on; at most as many digits as a chunk count can have.
bool ParseChunkNumber(const uint8_t* text, size_t length, size_t* number, size_t* used) {
    // Reads up to nine digits followed by a space; used counts the digits and the space. "03 "
    // gives 3 with used 3 and "12 " gives 12, while "3 ", "003 ", "012 " and a bare "12" with no
    // space are all refused.
    size_t digits = 0;
    size_t value = 0;
    // The nine-digit cap keeps value below 10^9, so it cannot overflow even a 32-bit size_t.
    while (digits < length && digits < 9 && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + (text[digits] - '0');
        ++digits;
    }
    // The digits == length test comes first, so text[digits] is never read past length.
    if (digits == length || text[digits] != ' ' || digits < 2 || (value >= 10 && text[0] == '0') ||
        (value < 10 && digits != 2)) {
        return false;
    }
    *number = value;
    *used = digits + 1;
    return true;
}

bool IsChunk(const uint8_t* payload, size_t length) {
    return length >= RAW_CHUNK_TAG_LENGTH &&
           std::memcmp(payload, RAW_CHUNK_TAG, RAW_CHUNK_TAG_LENGTH) == 0;
}

// Appends each chunk's data to the caller's vector as it arrives. chunks_ is both the count so far
// and the number the next chunk must carry, so chunks must arrive as 0, 1, 2 and so on, with none
// repeated or skipped.
class ChunkCollector {
  public:
    explicit ChunkCollector(std::vector<uint8_t>* raw) : raw_(raw) {}

    // One APP2 segment's payload; false when it shows the chunks incomplete.
    bool Add(const uint8_t* payload, size_t length) {
        if (!IsChunk(payload, length)) {
            return true; // another program's APP2 data, such as a colour profile
        }
        size_t number = 0;
        size_t header = 0;
        if (!ParseChunkNumber(payload + RAW_CHUNK_TAG_LENGTH, length - RAW_CHUNK_TAG_LENGTH,
                              &number, &header)) {
            return false;
        }
        // data is what follows the tag and the number; with the header "05 " it is length minus
        // the tag length minus 3.
        const size_t data = length - RAW_CHUNK_TAG_LENGTH - header;
        // Only the last chunk may be short, and none may be missing between.
        if (number != chunks_ || last_was_short_ || data == 0 || data > RAW_CHUNK_PAYLOAD) {
            // Returning false stops the segment walk, which extract_embedded_raw reports as
            // incomplete.
            return false;
        }
        raw_->insert(raw_->end(), payload + RAW_CHUNK_TAG_LENGTH + header, payload + length);
        // A chunk shorter than RAW_CHUNK_PAYLOAD ends the file, and any chunk after it is refused
        // by the check above.
        last_was_short_ = data < RAW_CHUNK_PAYLOAD;
        ++chunks_;
        return true;
    }

    size_t chunks() const { return chunks_; }

  private:
    std::vector<uint8_t>* raw_;
    size_t chunks_ = 0;
    bool last_was_short_ = false;
};

// The PNG writer's chunk: the raw file packed by zlib's one-call compression.
constexpr char kPngRawChunk[] = "zaRD";

// Unpacks one whole zlib stream that fills `length` bytes into *out, which
// may not grow past MAX_EMBEDDED_RAW_SIZE; false when it is damaged, cut
// short, followed by other bytes, empty or too large.
bool Inflate(const uint8_t* packed, size_t length, std::vector<uint8_t>* out) {
    z_stream stream = {};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(packed);
    stream.avail_in = static_cast<uInt>(length);
    // avail_in is a uInt, so a length that does not fit is refused rather than read only in part.
    if (stream.avail_in != length) {
        inflateEnd(&stream);
        return false;
    }
    int result = Z_OK;
    while (result == Z_OK) {
        const size_t used = out->size();
        // Each turn grows the buffer by up to 64 KiB, but never past one byte beyond the cap, so
        // going over is seen; with 64 MiB already unpacked, room is 1.
        const size_t room = std::min<size_t>(used + 65536, MAX_EMBEDDED_RAW_SIZE + 1) - used;
        out->resize(used + room);
        stream.next_out = out->data() + used;
        stream.avail_out = static_cast<uInt>(room);
        result = inflate(&stream, Z_NO_FLUSH);
        // The buffer is trimmed back to what inflate actually wrote.
        out->resize(used + room - stream.avail_out);
        if (out->size() > MAX_EMBEDDED_RAW_SIZE) {
            // Forcing a result other than Z_OK ends the loop and fails the final test.
            result = Z_BUF_ERROR;
        }
    }
    inflateEnd(&stream);
    // Success needs the stream's end, all input used (no bytes after the stream) and at least one
    // unpacked byte.
    return result == Z_STREAM_END && stream.avail_in == 0 && !out->empty();
}

EmbeddedRawStatus ExtractFromPng(const uint8_t* bytes, size_t size, std::vector<uint8_t>* raw) {
    const uint8_t* packed = nullptr;
    size_t packed_length = 0;
    const PngChunkWalk walk = walk_png_chunks(
        bytes, size,
        [&](const std::string& type, const uint8_t* data, size_t length, bool crc_matches) {
            if (type != kPngRawChunk) {
                return true;
            }
            if (!crc_matches || packed != nullptr) {
                return false; // damaged, or a second one
            }
            packed = data;
            packed_length = length;
            return true;
        });
    // A stop comes only from the callback, that is, a raw chunk that is damaged or repeated.
    if (walk.stopped) {
        return EmbeddedRawStatus::incomplete;
    }
    if (packed == nullptr) {
        // With no raw chunk seen, a walk that reached the end means none, a picture cut inside a
        // raw chunk means incomplete, and any other cut means damaged.
        return walk.reached_end                ? EmbeddedRawStatus::none
               : walk.cut_type == kPngRawChunk ? EmbeddedRawStatus::incomplete
                                               : EmbeddedRawStatus::damaged;
    }
    // The chunk's CRC and zlib's checksum show it whole, even when the
    // picture is cut short after it.
    if (!Inflate(packed, packed_length, raw)) {
        raw->clear();
        return EmbeddedRawStatus::incomplete;
    }
    return EmbeddedRawStatus::found;
}

} // namespace

bool looks_like_picture(const uint8_t* bytes, size_t size) {
    return looks_like_jpeg(bytes, size) || looks_like_png(bytes, size);
}

EmbeddedRawStatus extract_embedded_raw(const uint8_t* bytes, size_t size,
                                       std::vector<uint8_t>* raw) {
    raw->clear();
    if (looks_like_png(bytes, size)) {
        return ExtractFromPng(bytes, size, raw);
    }
    if (!looks_like_jpeg(bytes, size)) {
        return EmbeddedRawStatus::not_picture;
    }
    ChunkCollector chunks(raw);
    const JpegSegmentWalk walk = walk_jpeg_segments(
        bytes, size, [&chunks](uint8_t marker, const uint8_t* payload, size_t length) {
            // Segments other than APP2 are passed over; an APP2 chunk that breaks the order stops
            // the walk.
            return marker != RAW_CHUNK_MARKER || chunks.Add(payload, length);
        });
    if (walk.stopped) {
        raw->clear();
        return EmbeddedRawStatus::incomplete;
    }
    const bool reached_picture = walk.reached_picture;
    const bool cut_in_chunk =
        walk.cut_marker == RAW_CHUNK_MARKER && IsChunk(walk.cut_payload, walk.cut_length);
    // With no chunk collected, a walk that reached the picture data carries none, and one cut
    // inside a tagged APP2 segment lost a chunk; any other cut means a damaged picture.
    if (chunks.chunks() == 0) {
        return reached_picture ? EmbeddedRawStatus::none
               : cut_in_chunk  ? EmbeddedRawStatus::incomplete
                               : EmbeddedRawStatus::damaged;
    }
    // Chunks were found, but the walk ended before the picture data, so later chunks may be
    // missing.
    if (!reached_picture) {
        raw->clear();
        return EmbeddedRawStatus::incomplete;
    }
    return EmbeddedRawStatus::found;
}

// Input that is not a picture is taken to be a raw file already and is left as it is.
EmbeddedRawStatus take_raw_from_input(std::vector<uint8_t>* input) {
    if (!looks_like_picture(input->data(), input->size())) {
        return EmbeddedRawStatus::found;
    }
    std::vector<uint8_t> raw;
    const EmbeddedRawStatus status = extract_embedded_raw(input->data(), input->size(), &raw);
    if (status == EmbeddedRawStatus::found) {
        // The swap hands the recovered file to the caller; on any other status, input keeps the
        // picture bytes.
        input->swap(raw);
    }
    return status;
}

const char* embedded_raw_problem(EmbeddedRawStatus status) {
    switch (status) {
    case EmbeddedRawStatus::found:
        return nullptr;
    case EmbeddedRawStatus::not_picture:
        return N_("it is neither a JPEG nor a PNG picture");
    case EmbeddedRawStatus::none:
        return N_("the picture carries no raw file; only pictures downloaded or converted "
                  "with --attach-raw do");
    case EmbeddedRawStatus::incomplete:
        return N_("the raw file in the picture is incomplete (the picture is damaged or cut "
                  "short)");
    case EmbeddedRawStatus::damaged:
        return N_("the picture is damaged or cut short");
    }
    // Reached only for a value outside the enum's listed ones.
    return nullptr;
}
