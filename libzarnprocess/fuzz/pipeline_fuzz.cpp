// Runs the pipeline on small pictures with any header values and parameters
// that a damaged raw file or property file could carry, once plainly and
// once with the first and last stages following the rows.
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/zarnprocess.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Reads the input front to back; past the end it gives zeros.
struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int32_t word() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            value = value << 8 | byte();
        }
        return static_cast<int32_t>(value);
    }
    // A small value most of the time, any 32-bit value when the flag byte is odd.
    int32_t header_value() { return byte() % 2 == 1 ? word() : byte(); }
};

const uint32_t HEADER_KEYS[] = {
    IMGR_TYPE,       GAMMACODE,       FRAMERATE,        TINT,
    GAINCODE,        IMAGEAVERAGE,    SATURATIONCOUNT,  TOPBINCOUNT,
    HW_VERSION,      HW_SERNUM,       HW_FIRMWAREVER,   ENV_LIGHTING,
    INTERPBORDERTOP, INTERPBORDERBOT, INTERPBORDERLEFT, INTERPBORDERRIGHT};

// The picture and parameters the input describes; null when it cannot be made.
image_buffer* picture_of(const uint8_t* data, size_t size, processing_params& params) {
    Reader in{data, size};
    uint32_t width = 1 + in.byte() % 72;
    uint32_t height = 1 + in.byte() % 72;
    image_buffer* image = image_create();
    if (image == nullptr) {
        return nullptr;
    }
    uint8_t present = in.byte(); // a missing header value is a case of its own
    for (uint32_t key : HEADER_KEYS) {
        int32_t value = in.header_value();
        if (present != 0xFF) {
            kvpl_add(image->metadata, key, KVPL_KIND_SIGNED, value, 0);
        }
    }
    int dark_count = in.byte() % 3;
    if (image_alloc(image, width, height, dark_count, in.byte() % 2) == 0) {
        image_free(image);
        return nullptr;
    }
    image->type = IMAGE_BAYER12;
    image->text = static_cast<char*>(std::calloc(PROCESSING_LOG_CAPACITY, 1));

    init_processing_params(&params);
    uint8_t switches = in.byte();
    params.crosstalk = switches & 3;
    params.whitebalance = (switches >> 2) & 3;
    params.blackpoint_manual = (switches >> 4) & 1;
    params.whitepoint_manual = (switches >> 5) & 1;
    params.gamma_manual = (switches >> 6) & 1;
    params.hdr = (switches >> 7) & 1;
    uint8_t more = in.byte();
    params.interpolation = more % 4;
    params.ycbcr = (more >> 2) & 1;
    params.directional = (more >> 3) & 1;
    params.decompress = (more >> 4) & 1;
    params.darkcurrent = (more >> 5) & 1;
    params.bermuda = (more >> 6) & 1;
    params.blackpoint_value = in.header_value();
    params.whitepoint_value = in.header_value();
    params.gamma_value = in.byte() / 32.0;
    for (double& gain : params.manual_gains) {
        gain = in.header_value() / 64.0;
    }

    size_t pixels = static_cast<size_t>(width) * height;
    for (size_t i = 0; i < pixels; ++i) {
        image->pixels[i] = static_cast<uint32_t>(in.byte()) << 4;
    }
    for (size_t i = 0; i < static_cast<size_t>(dark_count) * height; ++i) {
        image->dark[i] = in.header_value();
    }
    for (size_t i = 0; i < static_cast<size_t>(image->fpn_count) * width; ++i) {
        image->fpn[i] = in.header_value();
    }
    return image;
}

// Rows reported final must come in order, once each, and stay as reported.
struct RowCheck {
    const uint32_t* pixels = nullptr;
    uint32_t width = 0, height = 0, reported = 0;
    std::vector<uint32_t> copies;

    static void started(void* context, const uint32_t* pixels, uint32_t width, uint32_t height) {
        RowCheck& check = *static_cast<RowCheck*>(context);
        check.pixels = pixels, check.width = width, check.height = height;
    }
    static void rows_final(void* context, uint32_t rows) {
        RowCheck& check = *static_cast<RowCheck*>(context);
        if (rows <= check.reported || rows > check.height)
            std::abort();
        check.copies.insert(check.copies.end(), check.pixels + size_t{check.reported} * check.width,
                            check.pixels + size_t{rows} * check.width);
        check.reported = rows;
    }
};

// The picture processed whole, or with its first stages following its rows
// as they arrive in three bands (where they may) and its last stages row by
// row.
int processed(image_buffer* image, processing_params& params, RowCheck* check) {
    std::vector<int32_t> plane(scratch_plane_ints(image->width, image->height, &params));
    std::vector<int32_t> line(scratch_line_ints(image->width, image->height, &params));
    const finished_rows_observer observer{RowCheck::started, RowCheck::rows_final, check};
    early_raw_stages* early = nullptr;
    if (check != nullptr && (early = early_raw_stages_start(image, &params, plane.data()))) {
        for (uint32_t band = 1; band <= 3; band++)
            early_raw_stages_rows_final(early, image->height * band / 3);
    }
    const int result = process_raw_image_after(image, &params, plane.data(), line.data(),
                                               check != nullptr ? &observer : nullptr, early);
    early_raw_stages_free(early);
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    set_processing_threads(2); // the first stages follow the rows only beside another thread
    processing_params params, again_params;
    image_buffer* image = picture_of(data, size, params);
    image_buffer* again = picture_of(data, size, again_params);
    if (image != nullptr && again != nullptr) {
        RowCheck check;
        // Both ways give the same result, picture and log.
        if (processed(image, params, nullptr) != processed(again, again_params, &check) ||
            image->width != again->width || image->height != again->height ||
            image->type != again->type ||
            std::memcmp(image->pixels, again->pixels,
                        sizeof(uint32_t) * image->width * image->height) != 0 ||
            std::strcmp(image->text, again->text) != 0)
            std::abort();
        if (check.pixels != nullptr &&
            (check.reported != again->height ||
             !std::equal(check.copies.begin(), check.copies.end(), again->pixels)))
            std::abort();
    }
    image_free(image);
    image_free(again);
    return 0;
}
