// Built only when the shared raw conversion (camera/convert) is not part of
// the build: raw pictures then cannot be converted, and say so.
#include "camera/camera_status.h"
#include "camera/camera_storage.h"

int32_t CameraStorage::ConvertRaw(const uint8_t*, size_t, const std::string&, uint32_t, int32_t) {
    return kStatusDecodeFailed;
}
