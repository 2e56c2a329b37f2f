#include "download/download_job.h"

#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/camera_storage.h"
#include "download/download_folder.h"
#include "download/picture_store.h"
#include "download/storage_warnings.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <sys/statvfs.h>

namespace {

// Less room than one converted picture takes.
constexpr uint64_t kNearlyFullBytes = 4 * 1024 * 1024;

bool Wanted(const PictureChoice& choice, int32_t medium, int32_t kind) {
    return (choice.internal_raw && medium == kMediumInternal && kind == kFileKindRaw) ||
           (choice.card_raw && medium == kMediumCard && kind == kFileKindRaw) ||
           (choice.card_jpeg && medium == kMediumCard && kind == kFileKindJpeg);
}

uint32_t DownloadFlags(const FetchRequest& request, int32_t medium) {
    uint32_t flags = 1;
    if (request.after == AfterDownload::CopyBack && medium == kMediumCard) {
        flags |= kDownloadCopyBack;
    }
    if (request.attach_raw) {
        flags |= kDownloadAttachRaw;
    }
    return flags;
}

} // namespace

int PictureCounts::Chosen(const PictureChoice& choice) const {
    return (choice.internal_raw ? internal_raw : 0) + (choice.card_raw ? card_raw : 0) +
           (choice.card_jpeg ? card_jpeg : 0);
}

const char* CheckCamera(HollinCamera& camera, unsigned checks) {
    if ((checks & kCheckConnected) != 0 && camera.GetProperty(kPropertyConnected, nullptr) != 1) {
        return download_text::kCameraNotDetected;
    }
    // A camera unplugged while its file list is read would otherwise look
    // empty, and Refresh does not always tell.
    camera.Refresh();
    if ((checks & kCheckConnected) != 0 && camera.GetProperty(kPropertyConnected, nullptr) != 1) {
        return download_text::kCameraNotDetected;
    }
    if ((checks & kCheckProductionFirmware) != 0 &&
        camera.GetProperty(kPropertyFirmwareMode, nullptr) != wire::kFirmwareProduction) {
        return download_text::kBootLoader;
    }
    return nullptr;
}

PictureCounts CountPictures(HollinCamera& camera) {
    PictureCounts counts;
    counts.internal_raw = camera.CountFiles(kMediumInternal, kFileKindRaw);
    counts.card_raw = camera.CountFiles(kMediumCard, kFileKindRaw);
    counts.card_jpeg = camera.CountFiles(kMediumCard, kFileKindJpeg);
    return counts;
}

bool CardRefusesChoice(HollinCamera& camera, const PictureChoice& choice, AfterDownload after) {
    bool changes_card = after != AfterDownload::Keep &&
                        (choice.card_raw || (choice.card_jpeg && after == AfterDownload::Delete));
    return changes_card && camera.GetProperty(kPropertyCardWriteProtected, nullptr) != 0;
}

std::string FailureReason(const FetchedPicture& picture, const std::string& folder,
                          const Translate& translate) {
    if (picture.error_number != 0) {
        return std::strerror(picture.error_number);
    }
    // A picture that could not be written is most often a full disk.
    struct statvfs disk = {};
    if (picture.status == kStatusWriteFailed && statvfs(folder.c_str(), &disk) == 0 &&
        uint64_t{disk.f_bavail} * disk.f_frsize < kNearlyFullBytes) {
        return std::strerror(ENOSPC);
    }
    return translate(CameraStatusText(picture.status));
}

int64_t RemainingMilliseconds(int64_t elapsed_ms, int done, int remaining) {
    return done > 0 ? elapsed_ms / done * remaining : 0;
}

FetchSummary FetchPictures(HollinCamera& camera, const FetchRequest& request,
                           const FetchObserver& observer) {
    FetchSummary summary;
    summary.total = request.total;
    PictureStore store(request.folder);
    const auto start = std::chrono::steady_clock::now();
    // The file count is read again after every picture: deleted entries keep
    // their place, so the indices stay valid.
    for (int32_t i = 1; i <= camera.GetFileCount() && summary.handled < summary.total; ++i) {
        const int32_t medium = camera.GetFileMedium(i);
        if (!camera.IsFileValid(i) || !Wanted(request.choice, medium, camera.GetFileKind(i))) {
            continue;
        }
        FetchedPicture picture;
        picture.camera_name = camera.GetFileName(i);
        const StoreOutcome outcome =
            store.Fetch(camera, i, DownloadFlags(request, medium),
                        DownloadTargetName(picture.camera_name), &picture.target);
        picture.status = outcome.status;
        picture.picture_stored = outcome.stored;
        picture.error_number = outcome.error_number;
        summary.handled += 1;
        if (picture.picture_stored) {
            summary.stored += 1;
            summary.stored_paths.push_back(picture.target);
        }
        if (picture.status == kStatusOk) {
            if (request.after == AfterDownload::Delete) {
                picture.deleted = camera.DeleteFile(i) == kStatusOk;
                picture.delete_failed = !picture.deleted;
            }
        }
        picture.handled = summary.handled;
        picture.stored = summary.stored;
        picture.total = summary.total;
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - start)
                                    .count();
        picture.remaining_ms =
            RemainingMilliseconds(elapsed, summary.handled, summary.total - summary.handled);
        if (observer.picture) {
            observer.picture(picture);
        }
        if (picture.status != kStatusOk && picture.status != kStatusCameraRefused) {
            break;
        }
        if (observer.stop_requested && observer.stop_requested()) {
            break;
        }
    }
    return summary;
}

bool RunDownload(HollinCamera& camera, const DownloadOptions& requested, std::time_t now,
                 const Translate& translate, const ShowCameraText& show,
                 const std::function<void(const DownloadProgress&)>& progress,
                 DownloadResult* result) {
    *result = DownloadResult{};
    if (const char* refusal = CheckCamera(camera, kCheckConnected | kCheckProductionFirmware)) {
        result->messages.push_back(translate(refusal));
        return false;
    }
    // Pictures in folders that could be read are still fetched; the user is
    // told what could not be read, so a damaged card is not taken for empty.
    result->messages = StorageWarnings(camera, translate, show);
    const bool storage_read_whole = result->messages.empty();
    const PictureCounts counts = CountPictures(camera);
    if (counts.Empty()) {
        result->messages.push_back(translate(download_text::kNoPictures));
        return false;
    }
    FetchRequest request;
    request.choice = requested.choice;
    if (!request.choice.Any()) {
        request.choice.internal_raw = request.choice.card_raw = true;
    }
    request.after = requested.after;
    request.attach_raw = requested.attach_raw;
    if (CardRefusesChoice(camera, request.choice, request.after)) {
        result->messages.push_back(translate(download_text::kCardWriteProtected));
        return false;
    }
    std::string error;
    result->folder = MakeDownloadFolder(requested.picture_dir, now, translate, &error);
    if (result->folder.empty()) {
        result->messages.push_back(error);
        return false;
    }
    request.folder = result->folder;
    request.total = counts.Chosen(request.choice);

    bool every_picture_downloaded = true;
    FetchObserver observer;
    observer.picture = [&](const FetchedPicture& picture) {
        if (progress) {
            progress({picture.handled, picture.total, picture.remaining_ms});
        }
        if (picture.status != kStatusOk) {
            every_picture_downloaded = false;
            result->messages.push_back(
                FormatText(translate(download_text::kPictureFailed), show(picture.target)) + ": " +
                FailureReason(picture, request.folder, translate));
        }
        if (picture.delete_failed) {
            result->messages.push_back(
                FormatText(translate(download_text::kNotDeleted), show(picture.camera_name)));
        }
    };
    FetchSummary summary = FetchPictures(camera, request, observer);
    result->stored = summary.stored;
    result->total = summary.total;
    result->stored_paths = std::move(summary.stored_paths);
    // Counts what is safely stored: a picture that failed or that the camera
    // refused is not among the downloaded ones.
    if (result->stored != result->total) {
        result->messages.push_back(
            FormatNumbers(translate(download_text::kOnlySome), result->stored, result->total));
        return false;
    }
    return every_picture_downloaded && storage_read_whole;
}
