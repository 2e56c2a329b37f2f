// The camera's files as one numbered list: medium roots, folders and files,
// linked as a tree through first-child and next-sibling indices.
#ifndef CAMERA_STORAGE_FILE_LIST_H
#define CAMERA_STORAGE_FILE_LIST_H

#include "camera/storage/dir_node.h"

#include <cstdint>
#include <string>
#include <vector>

enum FileKind : int32_t {
    kFileKindNone = -1,
    kFileKindRoot = 1,
    kFileKindFolder = 2,
    kFileKindOther = 3,
    kFileKindRaw = 4,
    kFileKindJpeg = 6,
};

constexpr int32_t kMediumUnknown = -1;
constexpr int32_t kMediumInternal = 1;
constexpr int32_t kMediumCard = 2;

struct FileEntry {
    int32_t medium = kMediumUnknown;
    int32_t kind = kFileKindNone;
    std::string name;
    int32_t first_child = -1;
    int32_t next_sibling = -1;
    int64_t size = -1; // bytes; -1 when unknown
    bool deleted = false;
    // Roots and folders: 0, or why their contents could not be read whole
    // (kFatBadVolume for a damaged volume or folder, else the failed read's status).
    int32_t read_status = 0;
    std::string
        camera_path; // such as \DCIM\100_NOVA\IMG0001.RAW; empty on first-generation cameras
};

// The kind of a file (not a folder) named name inside the folder parent_name.
int32_t KindOfFile(const std::string& name, const std::string& parent_name);

class FileList {
  public:
    // Empties the list and puts the placeholder entry 0 in place.
    void Reset();
    // Entries 1..Count(); -1 before the first Reset.
    int32_t Count() const { return static_cast<int32_t>(entries_.size()) - 1; }
    // True for 1 <= index <= Count() and an entry not marked deleted.
    bool IsValid(int32_t index) const;
    // Entry index, or null when index is not 1..Count(), deleted or not.
    FileEntry* At(int32_t index);
    const FileEntry* At(int32_t index) const;
    // Number of valid entries of that medium and kind.
    int32_t CountFiles(int32_t medium, int32_t kind) const;

    // Appends a medium root, linked as next sibling of the previous root.
    int32_t AddRoot(int32_t medium, const std::string& name);
    // Appends an entry inside parent, as its first child when previous is
    // -1, else as the next sibling of previous; returns its index.
    int32_t AddChild(int32_t parent, int32_t previous, FileEntry entry);
    // Appends a folder tree read from a FAT volume under parent.
    void AddNodes(int32_t parent, const DirNode* first);

  private:
    std::vector<FileEntry> entries_;
    int32_t last_root_ = -1;
};

#endif
