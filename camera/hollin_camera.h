// HollinCamera: the one object through which the program reaches the camera.
// A thin facade over the camera context and its storage: every operation
// forwards unchanged, answers a status code (0 for success) and never throws.
// One instance is used by one thread at a time.
#ifndef CAMERA_HOLLIN_CAMERA_H
#define CAMERA_HOLLIN_CAMERA_H

#include "camera/raw_converter.h"

#include <cstdint>
#include <memory>
#include <string>

class CameraTransport;

class HollinCamera {
  public:
    // Talks to the first camera found over USB. Raw pictures are downloaded
    // through converter; without one their download fails.
    explicit HollinCamera(RawConverter converter = nullptr);
    // Talks to the camera behind transport (a simulated one, for example).
    explicit HollinCamera(std::unique_ptr<CameraTransport> transport,
                          RawConverter converter = nullptr);
    ~HollinCamera();
    HollinCamera(const HollinCamera&) = delete;
    HollinCamera& operator=(const HollinCamera&) = delete;

    // The processing parameter file used when raw pictures are converted; 0.
    int32_t SetParameterFile(const std::string& path);
    int32_t Refresh();

    // -1 before the first Refresh; deleted entries still count.
    int32_t GetFileCount();
    bool IsFileValid(int32_t index);
    std::string GetFileName(int32_t index);
    // Full path on the camera, such as \DCIM\100_NOVA\IMG0001.RAW; empty on
    // first-generation cameras and for an invalid index.
    std::string GetFilePath(int32_t index);
    int32_t GetFileMedium(int32_t index);
    int32_t GetFileKind(int32_t index);
    int32_t GetFileSize(int32_t index);
    // 0 when the contents of a folder or medium root were read whole;
    // otherwise why not (kStatusDamagedVolume, kStatusDamagedFolder or the
    // failed transfer's status). Such a folder or medium may hold more
    // pictures than the list shows.
    int32_t GetFileReadStatus(int32_t index);
    int32_t CountFiles(int32_t medium, int32_t kind);

    int32_t DeleteFile(int32_t index);
    int32_t DeleteAllImages(int32_t medium);
    int32_t FormatMedium(int32_t medium);
    int32_t DownloadFile(int32_t index, const std::string& destination, uint32_t flags);

    // On failure the value is 0 and *status (when given) receives the code.
    int32_t GetProperty(int32_t id, int32_t* status);
    int32_t SetProperty(int32_t id, int32_t value);
    std::wstring GetPropertyText(int32_t id, int32_t* status);

    // The context and storage the facade forwards to (opaque to callers).
    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

#endif
