// writeJPG(): JPEG with the EXIF block, the camera's raw file in APP2 chunks
// and the processing log in a COM marker.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/jpeg_encode.h"
#include "libzarnimg/raw_attachment.h"
#include "libzarnimg/zarnimg.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// This struct points at data the caller owns. The marker callback reads it while the JPEG headers
// are being written.
struct jpeg_markers {
    const uint8_t* exif;
    size_t exif_length;
    const uint8_t* raw;
    size_t raw_length;
    const char* text; // null when the image has none
};

void write_raw_chunks(j_compress_ptr cinfo, const uint8_t* raw, size_t length) {
    // Each APP chunk carries at most RAW_CHUNK_PAYLOAD bytes. For example, 2.5 payloads' worth of
    // data gives three chunks, the last one half full.
    for (size_t offset = 0, chunk = 0; offset < length; offset += RAW_CHUNK_PAYLOAD, chunk++) {
        char header[32];
        // Indices below 10 get a leading zero, so the first chunks read "00", "01", and so on. The
        // header ends in a space.
        const int header_length = std::snprintf(
            header, sizeof header, chunk < 10 ? "%s0%zu " : "%s%zu ", RAW_CHUNK_TAG, chunk);
        const size_t payload = std::min(RAW_CHUNK_PAYLOAD, length - offset);
        // The declared marker length covers both the text header and the payload bytes that follow
        // it.
        jpeg_write_m_header(cinfo, RAW_CHUNK_MARKER,
                            static_cast<unsigned int>(header_length + payload));
        for (int i = 0; i < header_length; i++) {
            jpeg_write_m_byte(cinfo, static_cast<unsigned char>(header[i]));
        }
        for (size_t i = 0; i < payload; i++) {
            jpeg_write_m_byte(cinfo, raw[offset + i]);
        }
    }
}

void write_markers(j_compress_ptr cinfo, void* context) {
    const jpeg_markers* markers = static_cast<const jpeg_markers*>(context);
    // The order is EXIF in APP1, then the raw chunks, then the log in a COM marker. The COM length
    // includes the terminating NUL.
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, markers->exif,
                      static_cast<unsigned int>(markers->exif_length));
    if (markers->raw != nullptr) {
        write_raw_chunks(cinfo, markers->raw, markers->raw_length);
    }
    if (markers->text != nullptr) {
        jpeg_write_marker(cinfo, JPEG_COM, reinterpret_cast<const JOCTET*>(markers->text),
                          static_cast<unsigned int>(std::strlen(markers->text) + 1));
    }
}

// Appends "\r\n" to the log. The block is regrown so that the text always
// fits, whatever size its creator gave it.
bool extend_text(image_buffer* img) {
    const size_t length = std::strlen(img->text);
    char* grown =
        static_cast<char*>(std::realloc(img->text, std::max(length + 3, IMAGE_TEXT_CAPACITY)));
    if (grown == nullptr) {
        return false;
    }
    std::memcpy(grown + length, "\r\n", 3);
    // img->text is replaced only on success. On failure the old block stays valid and unchanged.
    img->text = grown;
    return true;
}

// The picture data comes from the stream when there is one.
int write_jpeg(FILE* file, image_buffer* img, const jpeg_stream* stream) {
    if (file == nullptr || img == nullptr) {
        record_error(TAG_ZARNIMG, "writeJPG", ERR_NULL_POINTER);
        return 0;
    }
    uint8_t* exif = nullptr;
    size_t exif_length = 0;
    if (createEXIFbuf(img, &exif, &exif_length) == 0) {
        record_error(TAG_ZARNIMG, "writeJPG", ERR_NO_MEMORY);
        return 0;
    }
    jpeg_markers markers = {exif, exif_length, nullptr, 0, nullptr};
    if (img->raw_bytes != nullptr) {
        // Attaching raw bytes also sets the buffer's raw kind, which changes the caller's image.
        img->raw_kind = RAW_ATTACHMENT_RAWFILE;
        markers.raw = img->raw_bytes;
        // The length comes from raw_xsize alone at 4 bytes each. A negative size gives 0, which
        // writes no chunks.
        markers.raw_length = static_cast<size_t>(std::max(img->raw_xsize, 0)) * 4;
    }
    if (img->text != nullptr) {
        if (!extend_text(img)) {
            record_error(TAG_ZARNIMG, "writeJPG", ERR_NO_MEMORY);
            std::free(exif);
            return 0;
        }
        markers.text = img->text;
    }
    jpeg_sink sink;
    sink.file = file;
    const jpeg_encode_result result =
        stream != nullptr ? write_streamed_picture(file, stream, write_markers, &markers)
                          : compress_rgb_words(img, &sink, write_markers, &markers);
    // The EXIF buffer is freed only after encoding because the marker callback reads it during
    // compression.
    std::free(exif);
    switch (result) {
    case jpeg_encode_result::ok:
        return 1;
    case jpeg_encode_result::no_memory:
        record_error(TAG_ZARNIMG, "writeJPG", ERR_NO_MEMORY);
        return 0;
    case jpeg_encode_result::library_error:
        // A library error falls through to the generic compression message.
        break;
    }
    record_error(TAG_ZARNIMG, "writeJPG", "JPEG compression failed");
    return 0;
}

} // namespace

int writeJPG(FILE* file, image_buffer* img) {
    return write_jpeg(file, img, nullptr);
}

int write_jpeg_with_stream(FILE* file, image_buffer* img, const jpeg_stream* stream) {
    return write_jpeg(file, img, stream);
}
