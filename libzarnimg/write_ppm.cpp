// writePPM(): ASCII PPM of Bayer samples with a dump of the header properties.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"

namespace {

// The first two labels of the dump are aligned one column wider than the rest.
int label_width(uint32_t key) {
    return key == IMGR_TYPE || key == IMAGER_VERSION ? 17 : 16;
}

} // namespace

// Returns 1 once everything is printed, and 0 with a recorded error for a null argument or a
// colour type.
int writePPM(FILE* file, const image_buffer* img) {
    if (file == nullptr || img == nullptr) {
        record_error(TAG_ZARNIMG, "writePPM", ERR_NULL_POINTER);
        return 0;
    }
    // RGB and YCbCr words pack three channels, which the single grey value printed per pixel
    // cannot show.
    if (img->type == IMAGE_RGB || img->type == IMAGE_YCBCR) {
        record_error(TAG_ZARNIMG, "writePPM", "color PPMs unsupported");
        return 0;
    }
    std::fprintf(file, "P3\n# %s\n", ZARN_MAKER_NAME);
    if (img->metadata != nullptr) {
        for (uint32_t i = 0; i < img->metadata->count; i++) {
            const kvpl_entry& entry = img->metadata->entries[i];
            const char* label = kvpl_key_label(entry.key);
            // Keys without a label are skipped, so the dump can have fewer lines than
            // metadata->count.
            if (label != nullptr) {
                std::fprintf(file, "# %-*s %d\n", label_width(entry.key), label, entry.value);
            }
        }
    }
    if (img->dark != nullptr) {
        // One comment line per sample: dark_count samples in each of the height rows, e.g. 4 x 480
        // = 1920 lines.
        const size_t dark_samples = static_cast<size_t>(img->dark_count) * img->height;
        for (size_t i = 0; i < dark_samples; i++) {
            std::fprintf(file, "# darkCol %d\n", img->dark[i]);
        }
    }
    if (img->fpn != nullptr) {
        const size_t fpn_samples = static_cast<size_t>(img->fpn_count) * img->width;
        for (size_t i = 0; i < fpn_samples; i++) {
            std::fprintf(file, "# fpnRow %d\n", img->fpn[i]);
        }
    }
    // The maxval is 4095 whatever the Bayer type.
    std::fprintf(file, "%u %u\n4095", img->width, img->height);
    const size_t pixel_count = static_cast<size_t>(img->width) * img->height;
    for (size_t i = 0; i < pixel_count; i++) {
        // A newline before pixels 0, 5, 10 and so on ends the maxval line first and then keeps
        // five triples to a line.
        if (i % 5 == 0) {
            std::fputc('\n', file);
        }
        const uint32_t p = img->pixels[i];
        std::fprintf(file, "%u %u %u ", p, p, p);
    }
    return 1;
}
