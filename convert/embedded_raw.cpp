#include "convert/embedded_raw.h"

#include "convert/jpeg_segments.h"
#include "libzarnimg/raw_attachment.h"

#include <cstring>

// Marks a text for the message catalog; the programs translate it where shown.
#ifndef N_
#define N_(text) text
#endif

namespace {

// A chunk number as the writer spells it: two digits below 10, no leading
// zero from 10 on; at most as many digits as a chunk count can have.
bool ParseChunkNumber(const uint8_t* text, size_t length, size_t* number, size_t* used) {
    size_t digits = 0;
    size_t value = 0;
    while (digits < length && digits < 9 && text[digits] >= '0' && text[digits] <= '9') {
        value = value * 10 + (text[digits] - '0');
        ++digits;
    }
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
        const size_t data = length - RAW_CHUNK_TAG_LENGTH - header;
        // Only the last chunk may be short, and none may be missing between.
        if (number != chunks_ || last_was_short_ || data == 0 || data > RAW_CHUNK_PAYLOAD) {
            return false;
        }
        raw_->insert(raw_->end(), payload + RAW_CHUNK_TAG_LENGTH + header, payload + length);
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

} // namespace

EmbeddedRawStatus extract_embedded_raw(const uint8_t* bytes, size_t size,
                                       std::vector<uint8_t>* raw) {
    raw->clear();
    if (!looks_like_jpeg(bytes, size)) {
        return EmbeddedRawStatus::not_jpeg;
    }
    ChunkCollector chunks(raw);
    const JpegSegmentWalk walk = walk_jpeg_segments(
        bytes, size, [&chunks](uint8_t marker, const uint8_t* payload, size_t length) {
            return marker != RAW_CHUNK_MARKER || chunks.Add(payload, length);
        });
    if (walk.stopped) {
        raw->clear();
        return EmbeddedRawStatus::incomplete;
    }
    const bool reached_picture = walk.reached_picture;
    const bool cut_in_chunk =
        walk.cut_marker == RAW_CHUNK_MARKER && IsChunk(walk.cut_payload, walk.cut_length);
    if (chunks.chunks() == 0) {
        return reached_picture ? EmbeddedRawStatus::none
               : cut_in_chunk  ? EmbeddedRawStatus::incomplete
                               : EmbeddedRawStatus::damaged;
    }
    if (!reached_picture) {
        raw->clear();
        return EmbeddedRawStatus::incomplete;
    }
    return EmbeddedRawStatus::found;
}

EmbeddedRawStatus take_raw_from_input(std::vector<uint8_t>* input) {
    if (!looks_like_jpeg(input->data(), input->size())) {
        return EmbeddedRawStatus::found;
    }
    std::vector<uint8_t> raw;
    const EmbeddedRawStatus status = extract_embedded_raw(input->data(), input->size(), &raw);
    if (status == EmbeddedRawStatus::found) {
        input->swap(raw);
    }
    return status;
}

const char* embedded_raw_problem(EmbeddedRawStatus status) {
    switch (status) {
    case EmbeddedRawStatus::found:
        return nullptr;
    case EmbeddedRawStatus::not_jpeg:
        return N_("it is not a JPEG picture");
    case EmbeddedRawStatus::none:
        return N_("the picture carries no raw file; only pictures downloaded or converted "
                  "with --attach-raw do");
    case EmbeddedRawStatus::incomplete:
        return N_("the raw file in the picture is incomplete (the picture is damaged or cut "
                  "short)");
    case EmbeddedRawStatus::damaged:
        return N_("the picture is damaged or cut short");
    }
    return nullptr;
}
