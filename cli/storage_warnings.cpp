/*
 * Turns every camera file entry that is valid and whose read status is not OK into a translated
 * warning, naming the entry by its path or, when that is empty, by its name.
 */
#include "cli/storage_warnings.h"

#include "camera/camera_status.h"
#include "cli/i18n.h"

#include <cstdio>
#include <vector>

std::vector<std::string> StorageWarnings(HollinCamera& camera) {
    std::vector<std::string> warnings;
    for (int32_t i = 1; i <= camera.GetFileCount(); ++i) {
        int32_t status = camera.GetFileReadStatus(i);
        if (!camera.IsFileValid(i) || status == kStatusOk) {
            continue;
        }
        std::string path = camera.GetFilePath(i);
        std::string where = path.empty() ? camera.GetFileName(i) : path;
        const char* format = _("Warning: \"%s\" could not be read (%s); it may hold pictures "
                               "that are not shown");
        const char* reason = _(CameraStatusText(status));
        // snprintf with a null buffer returns the length needed, so the first call sizes the
        // buffer (plus one for the closing zero) and the second fills it.
        std::vector<char> text(std::snprintf(nullptr, 0, format, where.c_str(), reason) + 1);
        std::snprintf(text.data(), text.size(), format, where.c_str(), reason);
        warnings.emplace_back(text.data());
    }
    return warnings;
}
