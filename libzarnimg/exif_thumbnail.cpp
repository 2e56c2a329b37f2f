// createEXIF_thumbnail(): the 160 x 120 JPEG that IFD1 of the EXIF block points at.
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/jpeg_encode.h"
#include "libzarnimg/zarnimg.h"

#include <cstdlib>
#include <new>

// Scales img into a fresh picture of the thumbnail size and encodes it into a fixed buffer of
// EXIF_THUMBNAIL_CAPACITY bytes. It then copies the encoded bytes into workspace->thumbnail.
int createEXIF_thumbnail(exif_workspace* workspace, const image_buffer* img) {
    if (workspace == nullptr || img == nullptr) {
        record_error(TAG_ZARNIMG, "createEXIF_thumbnail", ERR_NULL_POINTER);
        return 0;
    }
    image_buffer* thumbnail = image_create();
    if (thumbnail == nullptr ||
        image_alloc(thumbnail, EXIF_THUMBNAIL_WIDTH, EXIF_THUMBNAIL_HEIGHT, 0, 0) == 0) {
        image_free(thumbnail);
        record_error(TAG_ZARNIMG, "createEXIF_thumbnail", ERR_NO_MEMORY);
        return 0;
    }
    // No record is added here when resize() fails; only its own outcome is passed up.
    if (resize(img, thumbnail) == 0) {
        image_free(thumbnail);
        return 0;
    }
    unsigned char* compressed = static_cast<unsigned char*>(std::malloc(EXIF_THUMBNAIL_CAPACITY));
    if (compressed == nullptr) {
        image_free(thumbnail);
        record_error(TAG_ZARNIMG, "createEXIF_thumbnail", ERR_NO_MEMORY);
        return 0;
    }
    jpeg_sink sink;
    sink.memory = compressed;
    sink.capacity = EXIF_THUMBNAIL_CAPACITY;
    // Encoding into this fixed memory sink fails when the JPEG does not fit the capacity; that
    // failure, like a throwing assign(), leaves made at 0 and is reported as no memory.
    const jpeg_encode_result result = compress_rgb_words(thumbnail, &sink, nullptr, nullptr);
    // The scaled picture is freed here because only its encoded bytes are needed from this point
    // on.
    image_free(thumbnail);
    int made = 0;
    if (result == jpeg_encode_result::ok) {
        try {
            workspace->thumbnail.assign(compressed, compressed + sink.length);
            made = 1;
        } catch (const std::bad_alloc&) {
        }
    }
    std::free(compressed);
    if (made == 0) {
        record_error(TAG_ZARNIMG, "createEXIF_thumbnail", ERR_NO_MEMORY);
    }
    return made;
}
