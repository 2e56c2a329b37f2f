// The pipeline's stages and the helpers they share. Every stage works in place
// on the picture, reads the calling thread's raw_metadata(), appends its line to
// the processing log and returns 1 unless stated otherwise.
#ifndef ZARNPROCESS_STAGES_H
#define ZARNPROCESS_STAGES_H

#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/parallel.h"
#include "libzarnprocess/zarnprocess.h"

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Shared helpers

// The pixel words as the signed samples the stages compute with.
inline int32_t* samples(image_buffer* image) {
    return reinterpret_cast<int32_t*>(image->pixels);
}
inline int pixel_count(const image_buffer* image) {
    return static_cast<int>(image->width * image->height);
}

// Real to int conversion by truncation toward zero; values beyond the int
// range (only reachable with damaged input) saturate, NaN gives 0.
inline int32_t truncate_to_int(double value) {
    if (!(value == value)) {
        return 0;
    }
    if (value >= 2147483647.0) {
        return INT32_MAX;
    }
    if (value <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(value);
}

// Calls run(begin, end) for consecutive ranges of pixel indices that
// together cover the picture, on the pipeline's threads (whole rows each).
template <typename Run> void parallel_pixels(const image_buffer* image, const Run& run) {
    const size_t w = image->width;
    parallel_rows(0, static_cast<int>(image->height), 64,
                  [&](int first, int end) { run(first * w, end * w); });
}

// Appends one formatted line to the picture's text when it has one.
void append_log(image_buffer* image, const char* format, ...) __attribute__((format(printf, 2, 3)));

void clamp_samples(image_buffer* image, int32_t low, int32_t high);
void clamp_channels(image_buffer* image, int32_t low, int32_t high);
void clamp_channels_of_pixels(uint32_t* pixels, size_t begin, size_t end, int32_t low,
                              int32_t high);
int32_t image_minimum(image_buffer* image);
int32_t image_maximum(image_buffer* image);

// Which of the header values the picture's metadata holds.
struct raw_metadata_found {
    bool complete = true; // every value a run needs
    bool lighting = true; // ENV_LIGHTING
    bool sensor = true;   // IMGR_TYPE
};
// The header values of the picture's metadata, with their defaults where
// they are missing; records nothing.
raw_metadata_found read_raw_metadata(const image_buffer* image, raw_metadata_cache* values);
// Copies the header values from the picture's metadata into raw_metadata().
// Returns 0 after recording "Couldn't load parmcache" when one is missing.
int fill_raw_metadata_cache(const image_buffer* image);

// Crops the INTERPBORDER rows and columns of the cache, in place (the scratch
// plane is not needed). Borders that are negative or leave no pixel come
// from a damaged header; the picture is then kept whole.
void crop_borders(image_buffer* image, int32_t* scratch_plane);
// The part of the picture crop_borders keeps: false (the whole picture) for
// borders that are negative or leave no pixel.
bool crop_geometry(const image_buffer* image, int* top, int* left, int* width, int* height);

// ---------------------------------------------------------------------------
// Decompression, dark current, crosstalk, white balance

int decompress(int flag, image_buffer* image);
int remove_dark_current(int flag, image_buffer* image);
int correct_crosstalk(int mode, image_buffer* image, int32_t* scratch_plane);

// The parts of the three stages above that work on a range of samples or
// one row, shared with the early stages, and their log lines.
//
// The table decompress maps codes with, or null when it only clamps them.
const int32_t* decompress_table_of(const raw_metadata_cache* cache);
void decompress_samples(int32_t* p, size_t begin, size_t end, const int32_t* table);
void log_decompress(image_buffer* image, const int32_t* table);
// The dark level and what remove_dark_current does with it.
struct dark_lift {
    int level = 0;
    int cut = 0;
    bool lifts = false; // the samples are lifted by (P - cut) * scale
    double scale = 1.0;
};
// Reads the last dark sample of every row, when the picture has them.
dark_lift dark_current_lift(const image_buffer* image, const raw_metadata_cache* cache);
void lift_samples(int32_t* p, size_t begin, size_t end, const dark_lift& lift);
void log_dark_current(image_buffer* image, const dark_lift& lift);
// Whether correct_crosstalk changes the picture and logs.
bool crosstalk_runs(int mode, const raw_metadata_cache* cache);
// The inner samples (columns 1 .. w - 2) of a row into out, from the row
// and those above and below it as they were before the stage.
void crosstalk_inner_row(const int32_t* up, const int32_t* row, const int32_t* down, int w,
                         int mode, int32_t* out);
// The picture's edges as they were before the stage: rows 0 and h - 1, and
// columns 0 and w - 1 whose sample of row r is left[r * column_step].
struct crosstalk_edges {
    const int32_t* top;
    const int32_t* bottom;
    const int32_t* left;
    const int32_t* right;
    ptrdiff_t column_step;
};
// The edge samples other than the corners into out, a w x h picture; max
// is the picture's maximum before the stage.
void crosstalk_borders(const crosstalk_edges& before, int w, int h, int32_t max, int32_t* out);
void log_crosstalk(image_buffer* image, int mode);
// mode 1 automatic, 2 manual; reads and writes the white balance fields.
int white_balance(int mode, image_buffer* image, processing_params* wb);
int estimate_white_balance(image_buffer* image, processing_params* wb);

// ---------------------------------------------------------------------------
// Tone remap and blue sky filter

// Reads and writes the black point, white point, exposure and gamma fields.
int tone_remap(image_buffer* image, int32_t* scratch_plane, processing_params* params);
int blue_sky_filter(int flag, image_buffer* image);

// ---------------------------------------------------------------------------
// Raw noise removal (12-bit Bayer samples)

int recalc_image_mean(image_buffer* image); // always runs
int remove_fpn(int flag, image_buffer* image);
int remove_row_column_noise(int flag, image_buffer* image, int32_t* scratch_plane,
                            int32_t* scratch_line);
// scratch_plane holds width x height ints.
int star_killer_raw(int flag, image_buffer* image, int32_t* scratch_plane);

// The parts of the first stages that follow a picture's rows while they are
// decoded (early_raw_stages), and the log lines of the stages they stand for.
//
// The recount of the mean gathered row by row, each row before any stage
// changes it.
struct image_mean_count {
    int64_t sum = 0;
    int saturated = 0; // samples of 4080 or more in the central half
    void add_row(const image_buffer* image, int r);
};
// Sets the cache's mean and central saturation count and logs the mean.
void store_image_mean(image_buffer* image, const image_mean_count& count);
void log_star_killer_raw(image_buffer* image);
// The recount the early stages made of a picture; valid once they finished.
const image_mean_count& early_raw_stages_mean(const early_raw_stages* stages);
// The stages after the star killer that the early stages did as well (a
// stage that is off counts as not done); the run does the others.
struct early_raw_work {
    bool directional = false;
    bool decompress = false;
    bool dark_current = false;
    bool crosstalk = false;
};
early_raw_work early_raw_stages_work(const early_raw_stages* stages);
// Whether the star killer changes any sample of a picture of this size.
bool star_killer_raw_follows(const image_buffer* image);
struct star_killer_rows {
    int split = 2;   // rows 2 .. split - 1 are in the colour planes
    int clamped = 6; // rows 6 .. clamped - 1 are final
};
// The star killer on the rows 0 .. rows - 1, which hold their samples as
// decoded: works on every row those rows allow that it has not yet done.
// With rows equal to the height the picture and scratch_plane are those of
// star_killer_raw.
void star_killer_raw_rows(image_buffer* image, int32_t* scratch_plane, bool outdoor, int rows,
                          star_killer_rows* done);
int directional_filter(int flag, image_buffer* image, int32_t* scratch_plane);
// The directional filter row by row: row r reads the rows up to
// DIRECTIONAL_REACH above and below it as they were before the stage.
constexpr int DIRECTIONAL_REACH = 6;
constexpr int DIRECTIONAL_ROWS = 2 * DIRECTIONAL_REACH + 1;
// The shift of the filter's thresholds.
int directional_level_shift(const raw_metadata_cache* cache);
// Row r of the filtered w x h picture into out, where rows[k] is row
// r + k - DIRECTIONAL_REACH as it was before the stage (any row where that
// lies beyond an edge). The corners' samples are not written.
void directional_row(const int32_t* const* rows, int w, int h, int r, int shift, int32_t* out);
void log_directional_filter(image_buffer* image);
int picnic_filter(int flag, image_buffer* image, int32_t* scratch_plane);

// ---------------------------------------------------------------------------
// Demosaicing and colour matrix

// mode 0 none, 1 edge-directed, 2 bilinear; any other mode returns 0.
int interpolate(int mode, image_buffer* image, int32_t* scratch_plane);
int interpolate_bilinear(image_buffer* image, int32_t* scratch_plane);
int interpolate_ed(image_buffer* image, int32_t* scratch_plane);
int color_matrix(int mode, image_buffer* image, int32_t* scratch_plane, double* matrix_factor,
                 int matrix_manual, double matrix_value, double final_b_gain);

// The HDR path leaves the colour in three planes of width x height ints
// (R, G, B) at the start of scratch_plane; deliver_hdr_planes packs them
// into the picture as RGB, each channel clamped to 0..255.
int interpolate_hdr(int mode, image_buffer* image, int32_t* scratch_plane);
int interpolate_ed_hdr(image_buffer* image, int32_t* scratch_plane);
int color_matrix_hdr(int mode, image_buffer* image, int32_t* scratch_plane, double* matrix_factor,
                     int matrix_manual, double matrix_value, double final_b_gain);
int deliver_hdr_planes(image_buffer* image, const int32_t* scratch_plane);

// ---------------------------------------------------------------------------
// Luminance and chroma stages (packed 8-bit pixels)

int rgb_to_ycbcr(int flag, image_buffer* image);
int star_killer_final(int flag, image_buffer* image);
// One inner row of the luminance star killer (rows 1 .. height - 2), in
// place: the row above must be final and the row below not yet limited.
void star_killer_final_row(uint32_t* row, int width);
// scratch_plane must hold the resized picture.
int resize_image(int flag, image_buffer* image, int32_t* scratch_plane, int upsample,
                 int downsample);
int unsharp_mask(int flag, image_buffer* image, int32_t* scratch_plane, double amount);
int ycbcr_to_rgb(image_buffer* image); // always runs

// The parts of the stages above that work on a range of pixels or one row,
// shared with finish_rows_in_order, and their log lines.
extern const char* const LOG_RGB_TO_YCBCR;
extern const char* const LOG_YCBCR_TO_RGB;
extern const char* const LOG_STAR_KILLER_FINAL;
void ycbcr_of_pixels(uint32_t* pixels, size_t begin, size_t end);
void rgb_of_pixels(uint32_t* pixels, size_t begin, size_t end);
// Whether unsharp_mask runs for this flag and amount, with the amount it
// uses and its gain (256 times the amount).
bool sharpening(int flag, double amount, double* used, int* gain);
void append_unsharp_log(image_buffer* image, double used);
void luminance_of_pixels(const uint32_t* pixels, size_t count, int* y);
// The rows and columns within SHARPEN_RADIUS of an edge are not sharpened.
constexpr int SHARPEN_RADIUS = 3;
// Sharpens row out (its columns SHARPEN_RADIUS .. w - 1 - SHARPEN_RADIUS)
// from y, the row's luminance as it was before the stage, with the rows
// SHARPEN_RADIUS above and below it.
void unsharp_row(const int* y, ptrdiff_t w, int gain, uint32_t* out);

// The last stages of the luminance path (from rgb_to_ycbcr on) row by row in
// raster order on the calling thread, giving the observer each band of rows
// as it becomes final: the same picture and log as the stages one after the
// other. For pipelines without resizing.
int finish_rows_in_order(image_buffer* image, const processing_params* params,
                         int32_t* scratch_plane, const finished_rows_observer& observer);

#endif
