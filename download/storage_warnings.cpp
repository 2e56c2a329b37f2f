/*
 * Builds the warnings by walking the camera's file list from index 1 to GetFileCount and keeping
 * valid entries whose read status is not kStatusOk.
 */
#include "download/storage_warnings.h"

#include "camera/camera_status.h"

std::vector<std::string> StorageWarnings(HollinCamera& camera, const Translate& translate) {
    std::vector<std::string> warnings;
    for (int32_t i = 1; i <= camera.GetFileCount(); ++i) {
        int32_t status = camera.GetFileReadStatus(i);
        if (!camera.IsFileValid(i) || status == kStatusOk) {
            continue;
        }
        std::string path = camera.GetFilePath(i);
        // Entries without a path are named by their file name.
        std::string where = path.empty() ? camera.GetFileName(i) : path;
        warnings.push_back(FormatText(translate(download_text::kUnreadStorage), where,
                                      translate(CameraStatusText(status))));
    }
    return warnings;
}
