// Stores downloaded pictures in the download folder so that a picture only
// ever appears whole under its name and never replaces a file there.
#ifndef DOWNLOAD_PICTURE_STORE_H
#define DOWNLOAD_PICTURE_STORE_H

#include "camera/hollin_camera.h"

#include <cstdint>
#include <map>
#include <string>

class PictureStore {
  public:
    explicit PictureStore(std::string folder);

    // Downloads the camera's file `index` (DownloadFile with `flags`) into a
    // private scratch file beside its target, flushes it, moves it to the
    // first free name of `name`, "-2", "-3", ... (never over an existing
    // file), flushes the folder and reads the picture back byte for byte.
    // 0 once it is stored; otherwise the camera's status, or
    // kStatusWriteFailed when storing it failed, with *reason saying why.
    // *target receives the path the picture was stored under, or the one it
    // was meant for. *stored tells whether the picture is in the folder: a
    // copy back that failed after the camera deleted its raw picture still
    // stores it, since it is then the only copy.
    int32_t Fetch(HollinCamera& camera, int32_t index, uint32_t flags, const std::string& name,
                  std::string* target, std::string* reason, bool* stored);

  private:
    std::string FailureReason(int32_t status) const;

    bool StoreSafely(const std::string& scratch, const std::string& name, std::string* target);

    std::string folder_;
    // The next number to try for each name, so that many pictures of one
    // name do not probe the same taken names again and again.
    std::map<std::string, int> next_number_;
};

// The scratch file a download is writing, or an empty text. A signal
// handler may read it to remove the file: it is a plain array that is set
// whole before it is announced.
const char* DownloadScratchFile();

#endif
