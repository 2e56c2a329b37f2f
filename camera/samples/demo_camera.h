// The demo camera: a simulated second-generation camera kept in the user's
// cache folder, holding a few raw pictures synthesised from the project's
// own sample scenes. It is made on first use and reused afterwards; removing
// its folder starts it afresh.
#ifndef CAMERA_SAMPLES_DEMO_CAMERA_H
#define CAMERA_SAMPLES_DEMO_CAMERA_H

#include <string>

// The camera selection name of the demo camera.
constexpr char kDemoCameraName[] = "demo";

// $XDG_CACHE_HOME/imageharbor/demo-camera (when that is an absolute path),
// else $HOME/.cache/imageharbor/demo-camera; empty when neither is set.
std::string DemoCameraFolder();

// Makes the demo camera in folder unless the folder exists. The folder
// appears whole or not at all: it is filled beside its final name and then
// renamed. Returns false with a one-line reason in *error.
bool EnsureDemoCamera(const std::string& folder, std::string* error);

// DemoCameraFolder made ready with EnsureDemoCamera: what the camera
// selection calls for "demo". Returns false with a one-line reason in *error.
bool PrepareDemoCamera(std::string* folder, std::string* error);

#endif
