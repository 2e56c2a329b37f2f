// The last stages of the luminance path row by row: conversion to YCbCr,
// the luminance star killer, the border crop, the unsharp mask, the
// conversion back to RGB and the clamp, each a few rows behind the one
// before, so that the picture's first rows are final (and can be compressed
// elsewhere) while the stages still work on the rest.
#include "libzarnprocess/stages.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace {

// Picture rows converted at each step.
constexpr int BAND_ROWS = 16;

// Rows of the picture before the crop are "rows", those of the cropped
// picture "lines"; line i is row top + i, columns left .. left + width - 1.
class row_finisher {
  public:
    row_finisher(image_buffer* image, const processing_params* params, int32_t* scratch_plane)
        : image_(image), pixels_(image->pixels), w_(static_cast<int>(image->width)),
          h_(static_cast<int>(image->height)), limiting_(params->ycbcr_starkiller != 0),
          luminance_(scratch_plane) {
        crop_geometry(image, &top_, &left_, &width_, &height_);
        sharpening_ = sharpening(params->sharpen, params->sharpen_value, &amount_, &gain_);
    }

    uint32_t width() const { return static_cast<uint32_t>(width_); }
    uint32_t height() const { return static_cast<uint32_t>(height_); }

    // Advances every stage as far as the rows converted so far allow and
    // returns the lines now final.
    int advance() {
        const int converted = std::min(h_, converted_ + BAND_ROWS);
        ycbcr_of_pixels(pixels_, static_cast<size_t>(converted_) * w_,
                        static_cast<size_t>(converted) * w_);
        converted_ = converted;
        // The star killer's row r reads rows r - 1 .. r + 1.
        if (limiting_)
            for (; next_limited_ <= h_ - 2 && next_limited_ + 2 <= converted_; next_limited_++)
                star_killer_final_row(pixels_ + static_cast<size_t>(next_limited_) * w_, w_);
        while (cropped_ < height_ && may_crop(cropped_))
            crop(cropped_++);
        while (sharpened_ < cropped_ && may_sharpen(sharpened_))
            sharpen(sharpened_++);
        const size_t begin = static_cast<size_t>(final_) * width_;
        const size_t end = static_cast<size_t>(sharpened_) * width_;
        rgb_of_pixels(pixels_, begin, end);
        clamp_channels_of_pixels(pixels_, begin, end, 0, 255);
        final_ = sharpened_;
        return final_;
    }

    void finish() {
        image_->width = static_cast<uint32_t>(width_);
        image_->height = static_cast<uint32_t>(height_);
        image_->type = IMAGE_RGB;
        append_log(image_, "%s", LOG_RGB_TO_YCBCR);
        if (limiting_)
            append_log(image_, "%s", LOG_STAR_KILLER_FINAL);
        if (sharpening_)
            append_unsharp_log(image_, amount_);
        append_log(image_, "%s", LOG_YCBCR_TO_RGB);
    }

  private:
    // Rows the star killer has finished.
    int rows_limited() const {
        if (!limiting_ || next_limited_ > h_ - 2)
            return converted_;
        return std::min(next_limited_, converted_);
    }

    // Line i moves onto rows 0 .. i, which the star killer must no longer
    // read: it reads from row next_limited_ - 1 on.
    bool may_crop(int line) const {
        const int row = top_ + line;
        if (row >= rows_limited())
            return false;
        return !limiting_ || next_limited_ > h_ - 2 || row < next_limited_ - 1;
    }

    void crop(int line) {
        uint32_t* to = pixels_ + static_cast<size_t>(line) * width_;
        const uint32_t* from = pixels_ + static_cast<size_t>(top_ + line) * w_ + left_;
        if (to != from)
            std::memmove(to, from, sizeof(uint32_t) * static_cast<size_t>(width_));
        if (sharpening_)
            luminance_of_pixels(to, static_cast<size_t>(width_),
                                luminance_ + static_cast<size_t>(line) * width_);
    }

    // A sharpened line reads the luminance of the lines SHARPEN_RADIUS
    // around it.
    bool may_sharpen(int line) const {
        if (!sharpening_ || line < SHARPEN_RADIUS || line >= height_ - SHARPEN_RADIUS)
            return true;
        return cropped_ > line + SHARPEN_RADIUS;
    }

    void sharpen(int line) {
        if (!sharpening_ || line < SHARPEN_RADIUS || line >= height_ - SHARPEN_RADIUS)
            return;
        unsharp_row(luminance_ + static_cast<size_t>(line) * width_, width_, gain_,
                    pixels_ + static_cast<size_t>(line) * width_);
    }

    image_buffer* image_;
    uint32_t* pixels_;
    int w_, h_;
    int top_ = 0, left_ = 0, width_ = 0, height_ = 0;
    bool limiting_;
    bool sharpening_ = false;
    double amount_ = 0;
    int gain_ = 0;
    int* luminance_; // the cropped picture's luminance before sharpening
    int converted_ = 0, next_limited_ = 1, cropped_ = 0, sharpened_ = 0, final_ = 0;
};

} // namespace

int finish_rows_in_order(image_buffer* image, const processing_params* params,
                         int32_t* scratch_plane, const finished_rows_observer& observer) {
    row_finisher finisher(image, params, scratch_plane);
    observer.started(observer.context, image->pixels, finisher.width(), finisher.height());
    for (int reported = 0; reported < static_cast<int>(finisher.height());) {
        const int lines = finisher.advance();
        if (lines > reported)
            observer.rows_final(observer.context, static_cast<uint32_t>(lines));
        reported = lines;
    }
    finisher.finish();
    return 1;
}
