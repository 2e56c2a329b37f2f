// The straightforward forms of the stages that have faster ones in the
// library: each is the plain reading of the stage's rule, one pixel at a
// time on one thread. The tests hold the fast forms to them.
#ifndef ZARNPROCESS_TESTS_REFERENCE_STAGES_H
#define ZARNPROCESS_TESTS_REFERENCE_STAGES_H

#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/tone_remap.h"

#include <cstdint>

int reference_star_killer_raw(int flag, image_buffer* image);
int reference_directional_filter(int flag, image_buffer* image, int32_t* scratch_plane);
int reference_color_matrix(int mode, image_buffer* image, int32_t* scratch_plane,
                           double* matrix_factor, int matrix_manual, double matrix_value,
                           double final_b_gain);

int reference_unsharp_mask(int flag, image_buffer* image, int32_t* scratch_plane, double amount);

int reference_interpolate_ed(image_buffer* image, int32_t* scratch_plane);
int reference_interpolate_ed_hdr(image_buffer* image, int32_t* scratch_plane);

int reference_star_killer_final(int flag, image_buffer* image);

struct processing_params;
int reference_recalc_image_mean(image_buffer* image);
int reference_decompress(int flag, image_buffer* image);
int reference_correct_crosstalk(int mode, image_buffer* image, int32_t* scratch_plane);
int reference_remove_dark_current(int flag, image_buffer* image);
int reference_white_balance(int mode, image_buffer* image, processing_params* wb);
int reference_tone_remap(image_buffer* image, int32_t* scratch_plane, processing_params* params);
int reference_black_point_level(const block_planes& planes, double fraction);
exposure_stats reference_exposure_statistics(const block_planes& planes, double x);
int reference_blue_sky_filter(int flag, image_buffer* image);
int reference_rgb_to_ycbcr(int flag, image_buffer* image);
int reference_ycbcr_to_rgb(image_buffer* image);

#endif
