// Stores downloaded pictures in the download folder so that a picture only
// ever appears whole under its name and never replaces a file there.
#ifndef DOWNLOAD_PICTURE_STORE_H
#define DOWNLOAD_PICTURE_STORE_H

#include "camera/camera_file.h"
#include "camera/hollin_camera.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class PictureStore {
  public:
    explicit PictureStore(std::string folder);

    // A picture on its way from the camera to the folder.
    struct Picture {
        CameraFile file;
        int32_t status = 0; // of the first step that failed
        std::string scratch; // the converted picture, beside its target
        std::vector<uint8_t> camera_jpeg;
        std::string reason; // why the scratch file could not be made
    };

    // On the camera's thread: reads the camera's file `index` with the
    // conversion's setup for the DownloadFile `flags`.
    void Read(HollinCamera& camera, int32_t index, uint32_t flags, Picture* picture);

    // On any thread, without the camera: converts a picture that was read
    // into a private scratch file beside its target.
    void Convert(Picture* picture) const;

    // On the camera's thread: finishes the picture on the camera (the copy
    // back), then flushes the scratch file, moves it to the first free name
    // of `name`, "-2", "-3", ... (never over an existing file), flushes the
    // folder and reads the picture back byte for byte. 0 once it is stored;
    // otherwise the camera's status, or kStatusWriteFailed when storing it
    // failed, with *reason saying why. *target receives the path the picture
    // was stored under, or the one it was meant for. *stored tells whether
    // the picture is in the folder: a copy back that failed after the camera
    // deleted its raw picture still stores it, since it is then the only
    // copy.
    int32_t Store(HollinCamera& camera, Picture* picture, const std::string& name,
                  std::string* target, std::string* reason, bool* stored);

  private:
    std::string FailureReason(int32_t status) const;

    bool StoreSafely(const std::string& scratch, const std::string& name, std::string* target);

    std::string folder_;
    // The next number to try for each name, so that many pictures of one
    // name do not probe the same taken names again and again.
    std::map<std::string, int> next_number_;
};

#endif
