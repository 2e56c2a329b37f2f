// Warnings about parts of the camera's storage that could not be read, so a
// medium or folder that may hold pictures is never taken for an empty one.
#ifndef DOWNLOAD_STORAGE_WARNINGS_H
#define DOWNLOAD_STORAGE_WARNINGS_H

#include "camera/hollin_camera.h"
#include "download/download_texts.h"

#include <string>
#include <vector>

// One translated line for each medium root or folder of the refreshed
// camera's file list whose contents could not be read whole.
std::vector<std::string> StorageWarnings(HollinCamera& camera, const Translate& translate);

#endif
