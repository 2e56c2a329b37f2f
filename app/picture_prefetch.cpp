/*
 * Runs read_display_picture on its own thread through std::async. The result is handed over only
 * when take is asked with an equal request and the file's size and modification time still match
 * those recorded by start. take and drop wait for a read still in progress, and the destructor
 * drops.
 */
#include "app/picture_prefetch.h"

#include <filesystem>

namespace {

// Gives the file's size and raw modification-time count, or nothing on any filesystem error, such
// as a missing file.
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
}

void PicturePrefetch::start(const PictureRequest& request) {
    drop();
    stamp_ = file_stamp(request.path);
    // No stamp means no read is started, so a later take finds no valid future and returns
    // nothing.
    if (!stamp_) {
        return;
    }
    request_ = request;
    // The worker gets copies: wxString shares its buffer between copies
    // without a lock, so nothing of the caller's is shared across threads.
    result_ = std::async(std::launch::async,
                         [path = wxString(request.path.wc_str()), area = request.area,
                          fit = request.fit] { return read_display_picture(path, area, fit); });
}

std::optional<DisplayPicture> PicturePrefetch::take(const PictureRequest& request) {
    if (!result_.valid() || !(request == request_)) {
        drop();
        return std::nullopt;
    }
    DisplayPicture picture = result_.get();
    // get has consumed the future whatever the outcome, so a file changed since start still uses
    // up the prefetch.
    const bool unchanged = stamp_ && file_stamp(request.path) == stamp_;
    stamp_.reset();
    if (!unchanged) {
        return std::nullopt;
    }
    return picture;
}

void PicturePrefetch::drop() {
    if (result_.valid()) {
        result_.wait();
        result_ = std::future<DisplayPicture>();
    }
    stamp_.reset();
}
