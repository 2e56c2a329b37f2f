#include "app/picture_prefetch.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

// Dropped reads left running at once; more wait for the oldest, so that a
// quick series of jumps never starts more than a few threads.
constexpr size_t kMaxDroppedReads = 2;

std::optional<std::pair<uintmax_t, long long>> file_stamp(const wxString& path) {
    std::error_code error;
    const std::filesystem::path file(path.fn_str().data());
    const uintmax_t size = std::filesystem::file_size(file, error);
    if (error) {
        return std::nullopt;
    }
    const auto modified = std::filesystem::last_write_time(file, error);
    if (error) {
        return std::nullopt;
    }
    return std::make_pair(size, static_cast<long long>(modified.time_since_epoch().count()));
}

} // namespace

PicturePrefetch::~PicturePrefetch() {
    drop();
    for (std::future<DisplayPicture>& read : dropped_) {
        read.wait();
    }
}

void PicturePrefetch::start(const PictureRequest& request) {
    drop();
    stamp_ = file_stamp(request.path);
    if (!stamp_) {
        return;
    }
    request_ = request;
    // The worker reads its own copy of the request.
    result_ = std::async(std::launch::async,
                         [path = request.path, area = request.area, fit = request.fit] {
                             return read_display_picture(path, area, fit);
                         });
}

std::optional<DisplayPicture> PicturePrefetch::take(const PictureRequest& request) {
    if (!result_.valid() || !(request == request_)) {
        drop();
        return std::nullopt;
    }
    DisplayPicture picture = result_.get();
    const bool unchanged = stamp_ && file_stamp(request.path) == stamp_;
    stamp_.reset();
    if (!unchanged) {
        return std::nullopt;
    }
    return picture;
}

void PicturePrefetch::drop() {
    stamp_.reset();
    if (!result_.valid()) {
        return;
    }
    // A jump elsewhere must not wait for the picture it no longer wants.
    dropped_.erase(std::remove_if(dropped_.begin(), dropped_.end(),
                                  [](const std::future<DisplayPicture>& read) {
                                      return read.wait_for(std::chrono::seconds(0)) ==
                                             std::future_status::ready;
                                  }),
                   dropped_.end());
    if (dropped_.size() >= kMaxDroppedReads) {
        dropped_.front().wait();
        dropped_.erase(dropped_.begin());
    }
    dropped_.push_back(std::move(result_));
}
