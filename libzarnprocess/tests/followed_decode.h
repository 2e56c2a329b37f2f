// The first raw stages following the decoder on their own thread, as a
// conversion on two cores runs them: decode with observer(), then
// process_rest() runs the rest of the pipeline on the decoded picture.
#ifndef ZARNPROCESS_TESTS_FOLLOWED_DECODE_H
#define ZARNPROCESS_TESTS_FOLLOWED_DECODE_H

#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/zarnraw.h"

#include <cstdint>
#include <vector>

class FollowedDecode {
  public:
    explicit FollowedDecode(const processing_params& params) : params_(params) {}
    ~FollowedDecode() { early_raw_stages_free(early_); }
    FollowedDecode(const FollowedDecode&) = delete;
    FollowedDecode& operator=(const FollowedDecode&) = delete;

    const decoded_rows_observer* observer() const { return &observer_; }
    bool followed() const { return early_ != nullptr; }
    // The parameters as the run left them (it writes its results into them).
    const processing_params& params() const { return params_; }

    int process_rest(image_buffer* img) {
        std::vector<int32_t> line(scratch_line_ints(img->width, img->height, &params_));
        plane_.resize(scratch_plane_ints(img->width, img->height, &params_));
        return process_raw_image_after(img, &params_, plane_.data(), line.data(), nullptr, early_);
    }

  private:
    static void started(void* context, image_buffer* img) {
        FollowedDecode& decode = *static_cast<FollowedDecode*>(context);
        decode.plane_.resize(scratch_plane_ints(img->width, img->height, &decode.params_));
        decode.early_ = early_raw_stages_start(img, &decode.params_, decode.plane_.data());
    }
    static void rows_final(void* context, uint32_t rows) {
        FollowedDecode& decode = *static_cast<FollowedDecode*>(context);
        if (decode.early_ != nullptr)
            early_raw_stages_rows_final(decode.early_, rows);
    }

    processing_params params_;
    std::vector<int32_t> plane_;
    early_raw_stages* early_ = nullptr;
    const decoded_rows_observer observer_{started, rows_final, this};
};

#endif
