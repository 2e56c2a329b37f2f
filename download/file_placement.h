// Files that appear whole under their name and never replace another: a
// scratch file is written first, then moved to the first free name.
#ifndef DOWNLOAD_FILE_PLACEMENT_H
#define DOWNLOAD_FILE_PLACEMENT_H

#include <string>

// Creates an empty private file (mode 0600) of a free hidden name
// ".zarntmp-XXXXXX<extension>" in folder and stores its path; false with
// errno set when none can be made. Once it is whole, the caller gives it the
// user's permissions (UserFileMode) and moves it to its name.
bool CreateScratchFile(const std::string& folder, const std::string& extension,
                       std::string* path);

// Moves from to `to` without ever replacing a file there: an existing name
// is left alone and false returned with errno EEXIST.
bool MoveWithoutReplacing(const std::string& from, const std::string& to);

// Scratch files in the making, announced so that a signal handler can remove
// them when the user stops the program: one slot per thread that writes one.
constexpr int kScratchSlots = 64;

// Announces path in slot (0 to kScratchSlots - 1); an empty path clears it.
void AnnounceScratchFile(int slot, const std::string& path);

// Removes every announced scratch file; safe in a signal handler.
void RemoveAnnouncedScratchFiles();

#endif
