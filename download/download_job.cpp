/*
 * Downloads the chosen pictures from the camera into a new dated folder. RunDownload checks the
 * camera, gathers storage warnings, counts and chooses pictures, refuses changes to a
 * write-protected card and makes the folders, in that order, before it calls FetchPictures.
 * FetchPictures walks the camera's file list and hands each wanted file to PictureStore::Fetch.
 * After each picture it reports through a FetchObserver, whose lambda in RunDownload writes
 * progress and messages into the caller's DownloadResult by reference.
 */
#include "download/download_job.h"

#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/camera_storage.h"
#include "download/download_folder.h"
#include "download/picture_store.h"
#include "download/storage_warnings.h"

#include <chrono>

namespace {

// JPEGs in internal memory are never wanted, whatever the choice holds.
bool Wanted(const PictureChoice& choice, int32_t medium, int32_t kind) {
    return (choice.internal_raw && medium == kMediumInternal && kind == kFileKindRaw) ||
           (choice.card_raw && medium == kMediumCard && kind == kFileKindRaw) ||
           (choice.card_jpeg && medium == kMediumCard && kind == kFileKindJpeg);
}

uint32_t DownloadFlags(const FetchRequest& request, int32_t medium) {
    // Bit 1 is always set. Copy back applies only to card pictures, so an internal raw never gets
    // kDownloadCopyBack.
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

// Returns the untranslated text of the first failed check, or nullptr when every requested check
// passes. The connection is tested both before and after Refresh.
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

// The card changes only when the pictures are not kept: card raws under either copy back or
// delete, and card JPEGs only under delete. Only then does write protection refuse the choice;
// internal raws never count.
bool CardRefusesChoice(HollinCamera& camera, const PictureChoice& choice, AfterDownload after) {
    bool changes_card = after != AfterDownload::Keep &&
                        (choice.card_raw || (choice.card_jpeg && after == AfterDownload::Delete));
    return changes_card && camera.GetProperty(kPropertyCardWriteProtected, nullptr) != 0;
}

int64_t RemainingMilliseconds(int64_t elapsed_ms, int done, int remaining) {
    // Integer average times the remaining count: 10,000 ms for 4 done with 6 left gives 2,500 × 6
    // = 15,000. Dividing first truncates, and nothing is estimated before the first picture.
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
        // Deleted entries stay in the list as invalid and are skipped here.
        if (!camera.IsFileValid(i) || !Wanted(request.choice, medium, camera.GetFileKind(i))) {
            continue;
        }
        FetchedPicture picture;
        picture.camera_name = camera.GetFileName(i);
        picture.status = store.Fetch(camera, i, DownloadFlags(request, medium),
                                     DownloadTargetName(picture.camera_name), &picture.target,
                                     &picture.reason, &picture.in_folder);
        summary.handled += 1;
        // Once set, failed stays true for the rest of the walk.
        summary.failed = summary.failed || picture.status != kStatusOk;
        if (picture.in_folder) {
            summary.stored += 1;
            summary.stored_paths.push_back(picture.target);
        }
        if (picture.status == kStatusOk) {
            // A picture is deleted only after it was fetched without error.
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
        // A picture the camera refused is reported and the walk goes on; any other failure ends
        // it.
        if (picture.status != kStatusOk && picture.status != kStatusCameraRefused) {
            break;
        }
        // The stop request is checked only after the current picture has been reported, so that
        // picture is always counted.
        if (observer.stop_requested && observer.stop_requested()) {
            break;
        }
    }
    return summary;
}

// True only when every chosen picture was stored, the storage was read whole and no picture
// failed. Messages can be present either way.
bool RunDownload(HollinCamera& camera, const DownloadOptions& requested, std::time_t now,
                 const Translate& translate,
                 const std::function<void(const DownloadProgress&)>& progress,
                 DownloadResult* result) {
    *result = DownloadResult{};
    // CheckCamera also refreshes the file list, so the warnings and counts that follow reflect the
    // camera as it is now.
    if (const char* refusal = CheckCamera(camera, kCheckConnected | kCheckProductionFirmware)) {
        result->messages.push_back(translate(refusal));
        return false;
    }
    // Pictures in folders that could be read are still fetched; the user is
    // told what could not be read, so a damaged card is not taken for empty.
    result->messages = StorageWarnings(camera, translate);
    // Warnings do not stop the download; they only keep the result from being true.
    const bool storage_read_whole = result->messages.empty();
    const PictureCounts counts = CountPictures(camera);
    if (counts.Empty()) {
        result->messages.push_back(translate(download_text::kNoPictures));
        return false;
    }
    FetchRequest request;
    request.choice = requested.choice;
    // With nothing chosen, raws from both media are taken, and card JPEGs are not.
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
    if (!MakePictureDirectory(requested.picture_dir, translate, &result->made_picture_dir,
                              &error)) {
        result->messages.push_back(error);
        return false;
    }
    result->folder = MakeDownloadFolder(requested.picture_dir, now, translate, &error);
    if (result->folder.empty()) {
        result->messages.push_back(error);
        return false;
    }
    request.folder = result->folder;
    // The total is fixed here from the counts, and FetchPictures stops once it has handled that
    // many.
    request.total = counts.Chosen(request.choice);

    FetchObserver observer;
    // The lambda captures result, progress and translate by reference; this holds because
    // FetchPictures returns before RunDownload does.
    observer.picture = [&](const FetchedPicture& picture) {
        if (progress) {
            progress({picture.handled, picture.total, picture.remaining_ms, picture.camera_name,
                      picture.in_folder ? picture.target : std::string()});
        }
        if (picture.status != kStatusOk) {
            result->messages.push_back(
                FormatText(translate(download_text::kPictureFailed), picture.target) + ": " +
                translate(picture.reason.c_str()));
        }
        if (picture.delete_failed) {
            result->messages.push_back(
                FormatText(translate(download_text::kNotDeleted), picture.camera_name));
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
    return storage_read_whole && !summary.failed;
}
