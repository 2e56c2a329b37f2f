// Defaults of the processing parameters.
#include "libzarnprocess/zarnprocess.h"

namespace {

// Gives the red, green and blue entries the same value.
void set_gains(double gains[3], double value) {
    gains[WB_R] = gains[WB_G] = gains[WB_B] = value;
}

} // namespace

void init_processing_params(processing_params* p) {
    *p = processing_params{};
    p->noise_starkiller = 1;
    p->directional = 1;
    p->directional_strength = 0.5;
    p->decompress = 1;
    p->darkcurrent = 1;
    p->crosstalk = 1;
    p->whitebalance = 1;
    set_gains(p->grey_world_gains, 1.0);
    p->whitebalance_bound = 1;
    p->bermuda = 1;
    set_gains(p->snapped_gains, 1.0);
    set_gains(p->final_gains, 1.0);
    set_gains(p->manual_gains, 1.0);
    p->linearremap = 1;
    p->minclamp = 6;
    p->interpolation = 1;
    p->gamma_correct = 1;
    p->gamma_value = 1.0;
    p->gamma = 1.0;
    p->matrix = 1;
    p->matrix_factor = 1.0;
    p->matrix_value = 1.0;
    p->ycbcr = 1;
    p->ycbcr_starkiller = 1;
    // resize_image scales both sides by upsample / downsample. For example, 5 / 4 turns a
    // 400-pixel width into 500.
    p->upsample = 5;
    p->downsample = 4;
    p->sharpen = 1;
    p->sharpen_value = 1.5;
}
