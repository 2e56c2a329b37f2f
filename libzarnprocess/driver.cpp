// The pipeline driver: checks the picture, caches its header values, and runs
// the stages in their fixed order.
#include "libzarnerror/zarnerror.h"
#include "libzarnprocess/stages.h"

#include <algorithm>
#include <cstring>

namespace {

// The operation name given with each error this file records.
const char* const OPERATION = "main";

// One per thread, so pictures converted side by side on their own threads
// keep their header values apart.
thread_local raw_metadata_cache cache;

// The value of the key's first entry; false when the picture lacks the key.
bool lookup(const image_buffer* image, uint32_t key, int* value) {
    // Room for two values is kept, but only the first is handed back; on a miss *value is left as
    // it was.
    int32_t found[2];
    if (kvpl_get(image->metadata, key, found) != 1) {
        return false;
    }
    *value = found[0];
    return true;
}

// Must follow fill_raw_metadata_cache, since every value after the picture size and dark count
// comes from this thread's cache.
void log_header(image_buffer* image) {
    const raw_metadata_cache& c = cache;
    append_log(image, "%s\n", zarnprocess_version());
    append_log(image, "RAW IMAGE SIZE %dx%d  DARK %d\n", static_cast<int>(image->width),
               static_cast<int>(image->height), image->dark_count);
    // A damaged header's gain code must not shift out of range.
    int gain = c.gaincode >= 0 && c.gaincode < 31 ? 1 << c.gaincode : 0;
    append_log(image, "GAMMA %d  FPS %d  GAIN %dx  TINT %d\n", c.gammacode, c.framerate, gain,
               c.tint);
    append_log(image, "MEAN %d  SAT_COUNT %d  TOP BIN COUNT %d\n", c.imageaverage,
               c.saturationcount, c.topbincount);
    // Firmware, hardware and serial number are written in hexadecimal.
    append_log(image, "FIRMWARE %x  HARDWARE %x  SERIAL NUM %x\n", c.hw_firmwarever, c.hw_version,
               c.hw_sernum);
    append_log(image, "LIGHTING CONDITIONS %d\n", c.env_lighting);
    append_log(image, "SENSOR TYPE %d\n", c.imgr_type);
}

} // namespace

const char* zarnprocess_version() {
    return "libzarnprocess 1.5.0";
}

// The calling thread's own cache, so each thread reading through this pointer sees only the header
// values it filled.
raw_metadata_cache* raw_metadata() {
    return &cache;
}

// Takes the four border counts from the cache. It rejects any negative count and any pair that
// leaves no row or column, leaving the outputs as the whole picture. The sums are taken in 64 bits
// so large counts cannot overflow. For example, 640 x 480 with top and bottom 2 and left and right
// 4 gives top 2, left 4, 632 x 476.
bool crop_geometry(const image_buffer* image, int* top, int* left, int* width, int* height) {
    const int t = cache.interpbordertop, b = cache.interpborderbot;
    const int l = cache.interpborderleft, r = cache.interpborderright;
    const int w = static_cast<int>(image->width), h = static_cast<int>(image->height);
    *top = 0, *left = 0, *width = w, *height = h;
    if (t < 0 || b < 0 || l < 0 || r < 0 || int64_t{l} + r >= w || int64_t{t} + b >= h)
        return false;
    *top = t, *left = l, *width = w - l - r, *height = h - t - b;
    return true;
}

// The scratch plane goes unused; a rejected geometry leaves the picture untouched.
void crop_borders(image_buffer* image, int32_t*) {
    int top = 0, left = 0, new_width = 0, new_height = 0;
    if (!crop_geometry(image, &top, &left, &new_width, &new_height))
        return;
    // In place, row by row from the top: a row's new place never reaches a
    // later row's old one.
    int32_t* p = samples(image);
    const int width = static_cast<int>(image->width);
    for (int r = 0; r < new_height; ++r) {
        std::memmove(p + static_cast<size_t>(r) * new_width,
                     p + static_cast<size_t>(r + top) * width + left,
                     sizeof(int32_t) * static_cast<size_t>(new_width));
    }
    // Width and height change only after the move, because the loop addresses old rows with the
    // old width.
    image->width = static_cast<uint32_t>(new_width);
    image->height = static_cast<uint32_t>(new_height);
}

// Each required key missing from the picture leaves the result incomplete, while lighting, sensor
// type and the borders fall back to defaults.
raw_metadata_found read_raw_metadata(const image_buffer* image, raw_metadata_cache* values) {
    const struct {
        uint32_t key;
        int* field;
    } required[] = {
        {FRAMERATE, &values->framerate},
        {GAINCODE, &values->gaincode},
        {GAMMACODE, &values->gammacode},
        {IMAGEAVERAGE, &values->imageaverage},
        {TINT, &values->tint},
        {SATURATIONCOUNT, &values->saturationcount},
        {TOPBINCOUNT, &values->topbincount},
        {HW_VERSION, &values->hw_version},
        {HW_SERNUM, &values->hw_sernum},
        {HW_FIRMWAREVER, &values->hw_firmwarever},
    };
    raw_metadata_found found;
    for (const auto& item : required) {
        // lookup comes before found.complete in the &&, so every key is still looked up and stored
        // after an earlier one is missing.
        found.complete = lookup(image, item.key, item.field) && found.complete;
    }
    found.lighting = lookup(image, ENV_LIGHTING, &values->env_lighting);
    if (!found.lighting) {
        // Lighting 0 makes the directional filter use its fixed level shift of 4 instead of one
        // taken from the gain code.
        values->env_lighting = 0;
    }
    found.sensor = lookup(image, IMGR_TYPE, &values->imgr_type);
    if (!found.sensor) {
        values->imgr_type = 1;
    }
    const struct {
        uint32_t key;
        int* field;
    } borders[] = {
        {INTERPBORDERTOP, &values->interpbordertop},
        {INTERPBORDERBOT, &values->interpborderbot},
        {INTERPBORDERLEFT, &values->interpborderleft},
        {INTERPBORDERRIGHT, &values->interpborderright},
    };
    // A missing border counts as 0, which crops nothing on that side; it is not reported as
    // missing.
    for (const auto& item : borders) {
        if (!lookup(image, item.key, item.field)) {
            *item.field = 0;
        }
    }
    // Reset on every read.
    values->central_saturation_count = 0;
    return found;
}

// A missing lighting or sensor value only records a note and goes on with its default. Only an
// incomplete set of required keys fails, and the cache then keeps whatever values were found.
int fill_raw_metadata_cache(const image_buffer* image) {
    const raw_metadata_found found = read_raw_metadata(image, &cache);
    if (!found.lighting) {
        record_error(TAG_ZARNPROCESS, OPERATION, "Using default lighting setting");
    }
    if (!found.sensor) {
        record_error(TAG_ZARNPROCESS, OPERATION, "Using default sensor setting");
    }
    if (!found.complete) {
        record_error(TAG_ZARNPROCESS, OPERATION, "Couldn't load parmcache");
        return 0;
    }
    return 1;
}

namespace {

// A demosaicing run that failed for its parameters says which one.
int interpolation_result(int result, const processing_params* params) {
    // Adds a reason only to a failed run, and passes the result on unchanged either way.
    if (result == 0 && (params->interpolation < 0 || params->interpolation > 2)) {
        record_error(TAG_ZARNPROCESS, OPERATION, "processing.rgb.interpolation must be 0, 1 or 2");
    } else if (result == 0 && params->hdr != 0 && params->interpolation == 2) {
        record_error(TAG_ZARNPROCESS, OPERATION,
                     "processing.rgb.interpolation 2 (bilinear) does not work with processing.hdr");
    }
    return result;
}

} // namespace

// The HDR path needs three planes of the picture's size. An enlarging resize needs the larger of
// the picture and its scaled size, for example 100 x 80 with upsample 3 and downsample 2 gives
// max(8000, 150 x 120) = 18000.
size_t scratch_plane_ints(uint32_t width, uint32_t height, const processing_params* params) {
    size_t plane = static_cast<size_t>(width) * height;
    if (params->hdr != 0) {
        return 3 * plane;
    }
    if (params->ycbcr_resize != 0 && params->downsample >= 1 &&
        params->upsample > params->downsample) {
        size_t up = static_cast<size_t>(params->upsample);
        size_t down = static_cast<size_t>(params->downsample);
        return std::max(plane, (up * width / down) * (up * height / down));
    }
    return plane;
}

// The longer side, scaled by an enlarging ratio. For example, 100 x 80 at 3 over 2 gives 150.
size_t scratch_line_ints(uint32_t width, uint32_t height, const processing_params* params) {
    size_t longest = std::max(width, height);
    if (params->downsample >= 1 && params->upsample > params->downsample) {
        return longest * static_cast<size_t>(params->upsample) /
               static_cast<size_t>(params->downsample);
    }
    return longest;
}

int process_raw_image(image_buffer* image, processing_params* params, int32_t* scratch_plane,
                      int32_t* scratch_line) {
    return process_raw_image_observed(image, params, scratch_plane, scratch_line, nullptr);
}

int process_raw_image_observed(image_buffer* image, processing_params* params,
                               int32_t* scratch_plane, int32_t* scratch_line,
                               const finished_rows_observer* observer) {
    return process_raw_image_after(image, params, scratch_plane, scratch_line, observer, nullptr);
}

namespace {

// The raw noise stages up to the directional filter, skipping the parts the
// early stages did (which then leave the fixed-pattern and row/column
// stages nothing to do): the same picture, cache and log.
int first_raw_stages(image_buffer* image, processing_params* params, int32_t* scratch_plane,
                     int32_t* scratch_line, early_raw_stages* early) {
    if (early != nullptr) {
        // With early stages the mean they measured is stored instead of being measured again.
        store_image_mean(image, early_raw_stages_mean(early));
    } else if (!recalc_image_mean(image)) {
        return 0;
    }
    if (!remove_fpn(params->removefpn, image) ||
        !remove_row_column_noise(params->rowcolumn, image, scratch_plane, scratch_line)) {
        return 0;
    }
    // The early stages already removed stars, so this stage is only logged to keep the log the
    // same.
    if (early != nullptr) {
        log_star_killer_raw(image);
        return 1;
    }
    return star_killer_raw(params->noise_starkiller, image, scratch_plane);
}

// The raw stages from the directional filter to crosstalk, of which those
// the early stages did only log.
int later_raw_stages(image_buffer* image, processing_params* params, int32_t* scratch_plane,
                     const early_raw_work& done) {
    // Each stage either logs what the early stages did, with values taken from the same cache, or
    // runs now, so the log reads the same either way.
    if (done.directional) {
        log_directional_filter(image);
    } else if (!directional_filter(params->directional, image, scratch_plane)) {
        return 0;
    }
    if (!picnic_filter(params->picnic, image, scratch_plane)) {
        return 0;
    }
    if (done.decompress) {
        log_decompress(image, decompress_table_of(raw_metadata()));
    } else if (!decompress(params->decompress, image)) {
        return 0;
    }
    if (done.dark_current) {
        log_dark_current(image, dark_current_lift(image, raw_metadata()));
    } else if (!remove_dark_current(params->darkcurrent, image)) {
        return 0;
    }
    if (done.crosstalk) {
        log_crosstalk(image, params->crosstalk);
        return 1;
    }
    return correct_crosstalk(params->crosstalk, image, scratch_plane);
}

} // namespace

int process_raw_image_after(image_buffer* image, processing_params* params, int32_t* scratch_plane,
                            int32_t* scratch_line, const finished_rows_observer* observer,
                            early_raw_stages* early) {
    // Finished before any check, so the early stages' work is complete on every return.
    if (early != nullptr) {
        early_raw_stages_finish(early);
    }
    if (image == nullptr || params == nullptr || scratch_plane == nullptr ||
        scratch_line == nullptr || image->pixels == nullptr) {
        record_error(TAG_ZARNPROCESS, OPERATION, ERR_NULL_POINTER);
        return 0;
    }
    if (image->type != IMAGE_BAYER12) {
        record_error(TAG_ZARNPROCESS, OPERATION, "12-bit Bayer data required");
        return 0;
    }
    // Every later stage and the header log read this cache, so it must be filled first.
    if (!fill_raw_metadata_cache(image)) {
        return 0;
    }
    log_header(image);

    // Without early stages a default work record is used, so the stages run here rather than only
    // being logged.
    const early_raw_work done = early != nullptr ? early_raw_stages_work(early) : early_raw_work{};
    if (!first_raw_stages(image, params, scratch_plane, scratch_line, early) ||
        !later_raw_stages(image, params, scratch_plane, done) ||
        !white_balance(params->whitebalance, image, params)) {
        return 0;
    }
    // Read only after white balance has run.
    const double final_b_gain = params->final_gains[WB_B];

    if (params->hdr != 0) {
        // No other stage runs on the HDR path. Its colour planes are packed
        // into the picture so that the caller gets a picture to write.
        int result = interpolation_result(
            interpolate_hdr(params->interpolation, image, scratch_plane), params);
        // Interpolation 0 ends the HDR path right after interpolation, with no colour matrix and
        // no packing of planes.
        if (result == 0 || params->interpolation == 0) {
            return result;
        }
        result = color_matrix_hdr(params->matrix, image, scratch_plane, &params->matrix_factor,
                                  params->matrix_manual, params->matrix_value, final_b_gain);
        deliver_hdr_planes(image, scratch_plane);
        return result;
    }

    // The blue sky filter is switched by the same setting as the directional filter.
    if (!tone_remap(image, scratch_plane, params) || !blue_sky_filter(params->directional, image)) {
        return 0;
    }

    int result =
        interpolation_result(interpolate(params->interpolation, image, scratch_plane), params);
    // As on the HDR path, interpolation 0 returns before the colour matrix.
    if (result == 0 || params->interpolation == 0) {
        return result;
    }
    result = color_matrix(params->matrix, image, scratch_plane, &params->matrix_factor,
                          params->matrix_manual, params->matrix_value, final_b_gain);
    if (params->ycbcr == 0) {
        return result;
    }
    // The row observer takes over the remaining stages only when there is no resize; otherwise the
    // stages below run on the whole picture.
    if (observer != nullptr && params->ycbcr_resize == 0) {
        return finish_rows_in_order(image, params, scratch_plane, *observer);
    }
    if (!rgb_to_ycbcr(params->ycbcr, image) ||
        !star_killer_final(params->ycbcr_starkiller, image)) {
        return 0;
    }
    // Cropping comes after the star killer and before resizing, so the resize and sharpening work
    // on the cropped size.
    crop_borders(image, scratch_plane);
    if (!resize_image(params->ycbcr_resize, image, scratch_plane, params->upsample,
                      params->downsample) ||
        !unsharp_mask(params->sharpen, image, scratch_plane, params->sharpen_value)) {
        return 0;
    }
    result = ycbcr_to_rgb(image);
    // Channels are clamped to 0..255 after the conversion back to RGB.
    clamp_channels(image, 0, 255);
    return result;
}
