// Where downloaded pictures go: the dated folder of the picture directory
// and the host names of the camera's files.
#ifndef DOWNLOAD_DOWNLOAD_FOLDER_H
#define DOWNLOAD_DOWNLOAD_FOLDER_H

#include "download/download_texts.h"

#include <ctime>
#include <string>

// The name a picture gets in the folder: the camera's name made safe for the
// host (no path separators, control characters or characters that file
// systems refuse, never "." or ".."), with its extension replaced by ".JPG".
std::string DownloadTargetName(const std::string& camera_name);

// The name tried the number-th time a picture's name is taken: "IMG0002.JPG"
// stays as it is for 1 and becomes "IMG0002-2.JPG" for 2.
std::string NumberedName(const std::string& name, int number);

// Makes the picture directory with its missing parents, as "mkdir -p" does.
// False with *error set when it cannot be made; *created tells whether it
// was missing.
bool MakePictureDirectory(const std::string& picture_dir, const Translate& translate, bool* created,
                          std::string* error);

// Makes the first free folder DIR/"%Y-%m-%d - %03d" for the local date of
// now and returns its path; empty with *error set when none can be made.
std::string MakeDownloadFolder(const std::string& picture_dir, std::time_t now,
                               const Translate& translate, std::string* error);

#endif
