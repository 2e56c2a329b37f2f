// The picture record and its side arrays.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/large_pages.h"
#include "libzarnimg/zarnimg.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Resizes *array to count elements of element_size bytes, keeping its
// contents as far as they fit; a count of zero releases it.
template <typename T> bool resize_array(T** array, uint64_t count) {
    // A count of zero frees the array and sets it to null, and this counts as success.
    if (count == 0) {
        std::free(*array);
        *array = nullptr;
        return true;
    }
    // This rejects counts whose byte size would overflow size_t. On this and on the realloc()
    // failure below, *array keeps its old block and contents.
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) {
        return false;
    }
    void* grown = std::realloc(*array, static_cast<size_t>(count) * sizeof(T));
    if (grown == nullptr) {
        return false;
    }
    *array = static_cast<T*>(grown);
    return true;
}

// Zeroes the elements from old_count up to count of an array just resized.
void clear_grown_part(int32_t* array, uint64_t old_count, uint64_t count) {
    // For example, two dark columns over a height of 100 give 200 elements; raising the height to
    // 150 gives 300, and elements 200 to 299 are zeroed.
    if (count > old_count) {
        std::memset(array + old_count, 0, static_cast<size_t>(count - old_count) * sizeof *array);
    }
}

int alloc_failed(const char* message) {
    record_error(TAG_ZARNIMG, "image_alloc", message);
    return 0;
}

} // namespace

image_buffer* image_create() {
    // calloc() zeroes every field, so all arrays start null and every count starts at 0 before
    // metadata is attached.
    auto* img = static_cast<image_buffer*>(std::calloc(1, sizeof(image_buffer)));
    if (img == nullptr) {
        return nullptr;
    }
    img->metadata = kvpl_create(10);
    if (img->metadata == nullptr) {
        std::free(img);
        return nullptr;
    }
    return img;
}

// Resizes the pixel, dark and FPN arrays of an existing picture in place. The dark array is sized
// dark_count × height and the FPN array fpn_count × width. Newly added pixels are not cleared,
// while newly added dark and FPN elements are zeroed.
int image_alloc(image_buffer* img, uint32_t width, uint32_t height, int32_t dark_count,
                int32_t fpn_count) {
    if (img == nullptr) {
        return alloc_failed(ERR_NULL_POINTER);
    }
    if (dark_count < 0 || fpn_count < 0) {
        return alloc_failed(ERR_INVALID_ARGS);
    }
    // What the side arrays hold now; what they gain reads as zero, so that a
    // writer never stores undefined bytes (an enlarged picture's dark and
    // FPN chunks).
    const uint64_t old_dark = img->dark != nullptr ? uint64_t(img->dark_count) * img->height : 0;
    const uint64_t old_fpn = img->fpn != nullptr ? uint64_t(img->fpn_count) * img->width : 0;
    // When width and height are both 0 the pixels are released. A single zero also gives a zero
    // product, which resize_array() treats as a release too.
    if (width != 0 || height != 0) {
        if (!resize_array(&img->pixels, uint64_t{width} * height)) {
            return alloc_failed(ERR_NO_MEMORY);
        }
        prefer_large_pages(img->pixels, size_t{width} * height * sizeof *img->pixels);
        img->width = width;
        img->height = height;
    } else {
        resize_array(&img->pixels, 0);
        img->width = 0;
        img->height = 0;
    }

    // The new height and width, not the old ones, size the side arrays, so they follow the
    // picture's new shape.
    const uint64_t dark = uint64_t(dark_count) * img->height;
    if (!resize_array(&img->dark, dark)) {
        return alloc_failed(ERR_NO_MEMORY);
    }
    clear_grown_part(img->dark, old_dark, dark);
    // A released array (count zero) leaves its count at 0, whatever was asked for.
    img->dark_count = img->dark != nullptr ? dark_count : 0;

    const uint64_t fpn = uint64_t(fpn_count) * img->width;
    if (!resize_array(&img->fpn, fpn)) {
        return alloc_failed(ERR_NO_MEMORY);
    }
    clear_grown_part(img->fpn, old_fpn, fpn);
    img->fpn_count = img->fpn != nullptr ? fpn_count : 0;
    return 1;
}

image_buffer* image_copy(const image_buffer* src) {
    if (src == nullptr) {
        return nullptr;
    }
    image_buffer* dst = image_create();
    if (dst == nullptr) {
        return nullptr;
    }
    // A count is passed on only when its array exists, so image_alloc() never allocates or copies
    // a side array that src does not have.
    const int32_t dark_count = src->dark != nullptr ? src->dark_count : 0;
    const int32_t fpn_count = src->fpn != nullptr ? src->fpn_count : 0;
    if (!image_alloc(dst, src->width, src->height, dark_count, fpn_count)) {
        image_free(dst);
        return nullptr;
    }
    dst->type = src->type;
    dst->raw_kind = src->raw_kind;
    dst->raw_xsize = src->raw_xsize;
    dst->raw_ysize = src->raw_ysize;
    dst->dark_count = src->dark_count;
    dst->fpn_count = src->fpn_count;
    if (src->pixels != nullptr && dst->pixels != nullptr) {
        std::memcpy(dst->pixels, src->pixels, size_t{src->width} * src->height * sizeof(uint32_t));
    }
    if (dark_count != 0) {
        std::memcpy(dst->dark, src->dark, size_t(dark_count) * src->height * sizeof(int32_t));
    }
    if (fpn_count != 0) {
        std::memcpy(dst->fpn, src->fpn, size_t(fpn_count) * src->width * sizeof(int32_t));
    }
    // The fresh metadata from image_create() is freed only after the copy succeeds; on failure dst
    // is freed as a whole.
    if (src->metadata != nullptr) {
        kvpl* copy = kvpl_copy(src->metadata);
        if (copy == nullptr) {
            image_free(dst);
            return nullptr;
        }
        kvpl_free(dst->metadata);
        dst->metadata = copy;
    }
    return dst;
}

// Gives 0 for a null picture and 1 after freeing every array it owns, its metadata and the record
// itself.
int image_free(image_buffer* img) {
    if (img == nullptr) {
        return 0;
    }
    std::free(img->pixels);
    std::free(img->raw_bytes);
    std::free(img->dark);
    std::free(img->fpn);
    kvpl_free(img->metadata);
    std::free(img->text);
    std::free(img);
    return 1;
}

const char* zarnimg_version() {
    return "libzarnimg 1.0.0";
}
