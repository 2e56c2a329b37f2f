// libzarnprocess: the raw processing pipeline. It turns a decoded 12-bit
// Bayer picture into a finished 24-bit RGB picture in place, steered by a
// processing_params record that is usually loaded from "correction.dat".
#ifndef ZARNPROCESS_H
#define ZARNPROCESS_H

#include "libzarnimg/zarnimg.h"

#include <cstddef>
#include <cstdint>

const char* zarnprocess_version(); // "libzarnprocess 1.5.0"

// The processing log is appended to the picture's text, a block of at least
// this many bytes; lines that no longer fit are dropped.
constexpr size_t PROCESSING_LOG_CAPACITY = IMAGE_TEXT_CAPACITY;

// Indices of the colour channels in the gain triples.
enum : int { WB_R = 0, WB_G = 1, WB_B = 2 };

// Every processing setting, in the order of the property file keys, and the
// results that the stages write back after a run ("result" below).
struct processing_params {
    int removefpn;               // enables remove_fpn
    int rowcolumn;               // enables remove_row_column_noise
    int noise_starkiller;        // enables star_killer_raw
    int directional;             // enables directional_filter and blue_sky_filter
    double directional_strength; // read, not used
    int picnic;                  // enables picnic_filter
    int decompress;              // enables decompress
    int darkcurrent;             // enables remove_dark_current
    int crosstalk;               // crosstalk mode 0, 1 or 2
    int whitebalance;            // 0 off, 1 automatic, 2 manual
    double grey_world_gains[3];  // result
    int whitebalance_bound;      // read, not used
    int snapped;                 // result: the estimate was moved onto a reference
    int bermuda;                 // enables snapping the automatic estimate
    double snapped_gains[3];     // result
    double final_gains[3];       // result: gains applied in automatic mode
    double manual_gains[3];      // gains applied in manual mode
    int linearremap;             // read, not used
    int minclamp;                // read, not used
    int black_point;             // result
    int blackpoint_manual;
    int blackpoint_value; // 12-bit scale
    int white_point;      // result
    int whitepoint_manual;
    int whitepoint_value;
    double exposure;   // result
    int interpolation; // 0 none, 1 edge-directed, 2 bilinear
    int gamma_correct; // read, not used
    int gamma_manual;
    double gamma_value;
    double gamma;         // result
    int matrix;           // colour matrix mode
    double matrix_factor; // result
    int matrix_manual;
    double matrix_value;
    int ycbcr;            // enables the luminance/chroma stages
    int ycbcr_starkiller; // enables star_killer_final
    int ycbcr_resize;     // enables resize_image
    int upsample;
    int downsample;
    int sharpen; // enables unsharp_mask
    double sharpen_value;
    int hdr;         // selects the HDR path
    int diagnostics; // read, not used
};

// Sets every field, results included, to its default.
void init_processing_params(processing_params* params);

// Reads the "processing." keys of a property file over params. Returns 1 when
// the file was read; 0 (params unchanged) when it cannot be loaded or its
// "processing.version" is not 4.0.
int load_params(const char* path, processing_params* params);

// Header values of the picture being processed, copied from its metadata at
// the start of every run. One per thread: runs on different threads are
// independent, and the stages read it on the run's own thread.
struct raw_metadata_cache {
    int gammacode;
    int framerate;
    int tint;
    int gaincode;
    int imageaverage; // replaced by the recounted mean during a run
    int saturationcount;
    int topbincount;
    int hw_version;
    int hw_sernum;
    int hw_firmwarever;
    int env_lighting; // 0 when absent
    int imgr_type;    // 1 when absent
    int interpbordertop;
    int interpborderbot;
    int interpborderleft;
    int interpborderright;
    int central_saturation_count; // computed during a run
};

raw_metadata_cache* raw_metadata();

// Ints that the two scratch buffers of process_raw_image must hold for a
// picture of the given size with these parameters.
size_t scratch_plane_ints(uint32_t width, uint32_t height, const processing_params* params);
size_t scratch_line_ints(uint32_t width, uint32_t height, const processing_params* params);

// Decompression tables: per sensor group (1, 2, 4, 5), GAINCODE and
// GAMMACODE, the linear values of the 256 companded codes.
constexpr int DECOMPRESS_TABLE_SIZE = 256;
constexpr int DECOMPRESS_GAMMA_CODES = 32;
constexpr int DECOMPRESS_SENSOR_GROUPS[] = {1, 2, 4, 5};

// Sensor group of an IMGR_TYPE: 2, 4 and 5 have their own tables, every other
// type uses group 1.
int decompress_sensor_group(int imgr_type);
// Number of GAINCODE blocks of a sensor group (group 2 has none for GAINCODE 2).
int decompress_gain_blocks(int group);
// The table of a block, all zeros for a GAMMACODE without calibration data;
// null when the block does not exist.
const int32_t* decompress_table(int group, int gaincode, int gammacode);

// How many threads the stages of every later run share out their rows on:
// count >= 1, or 0 for one per core (the default). A caller that runs several
// pictures at once sets 1. The result is the same for every count.
void set_processing_threads(int count);
int processing_threads(); // the count in effect, at least 1

// Runs the pipeline on a 12-bit Bayer picture in place. Returns 1 on success,
// 0 on failure. Allocates nothing: the caller supplies both scratch buffers.
int process_raw_image(image_buffer* image, processing_params* params, int32_t* scratch_plane,
                      int32_t* scratch_line);

// Told of the finished picture row by row, so that a caller can compress
// the first rows while the last stages still work on the others: started
// once the final size is known (pixels is where the rows will be, width
// and height the picture's size on return), then rows_final whenever rows
// 0 .. rows - 1 are final; both on the processing thread. A final row is
// never written again.
struct finished_rows_observer {
    void (*started)(void* context, const uint32_t* pixels, uint32_t width, uint32_t height);
    void (*rows_final)(void* context, uint32_t rows);
    void* context;
};

// process_raw_image, with the last stages of the luminance path run row by
// row on the calling thread and each band of finished rows handed to the
// observer as it comes; the picture, log and result are those of
// process_raw_image. Paths that cannot finish row by row (no luminance
// stages, resizing, HDR, a failure) never call the observer: the picture is
// then complete on return.
int process_raw_image_observed(image_buffer* image, processing_params* params,
                               int32_t* scratch_plane, int32_t* scratch_line,
                               const finished_rows_observer* observer);

// The first raw stages (the recount of the mean, the raw star killer and,
// each a few rows behind the one before it, the directional filter,
// decompression, dark current and crosstalk) run on a second thread over
// the rows of a picture while its decoder still writes the later ones, so
// that a two-core machine does not wait on the decoder alone. A stage after
// the star killer follows only where no stage before it is left to the run
// and its values are known before the rows are: the picnic filter and the
// dark current of a picture with dark samples, and every stage after them,
// are left to the run.
struct early_raw_stages;

// Starts the stages on a 12-bit Bayer picture with its final size and
// metadata and no final row yet; scratch_plane is the run's, sized for
// these parameters. Null, and nothing started, when they would gain nothing
// or cannot run before the whole picture is there: one thread, a picture
// too small for the star killer, the star killer off, fixed-pattern or
// row/column noise removal first, metadata the run would refuse.
early_raw_stages* early_raw_stages_start(image_buffer* image, const processing_params* params,
                                         int32_t* scratch_plane);
// Rows 0 .. rows - 1 of the picture are final and will not be written again
// by the caller.
void early_raw_stages_rows_final(early_raw_stages* stages, uint32_t rows);
// Works off whatever rows the stages still lack on the calling thread once
// their thread is done; every row must be final. Only the first call works.
void early_raw_stages_finish(early_raw_stages* stages);
// Ends the thread without touching the picture (which may be gone).
void early_raw_stages_free(early_raw_stages* stages);

// process_raw_image_observed after early_raw_stages_start for this picture,
// these parameters and this scratch plane (or with null): skips what the
// early stages did, with the same picture, log and result. The picture's
// rows must all be final.
int process_raw_image_after(image_buffer* image, processing_params* params, int32_t* scratch_plane,
                            int32_t* scratch_line, const finished_rows_observer* observer,
                            early_raw_stages* early);

#endif
