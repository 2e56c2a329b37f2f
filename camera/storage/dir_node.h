// One entry of a FAT folder as read from the camera, with the folder's
// contents below it while a file list is being built.
#ifndef CAMERA_STORAGE_DIR_NODE_H
#define CAMERA_STORAGE_DIR_NODE_H

#include <cstdint>
#include <memory>
#include <string>

constexpr uint8_t kFatAttrHidden = 0x02;
constexpr uint8_t kFatAttrSystem = 0x04;
constexpr uint8_t kFatAttrVolumeLabel = 0x08;
constexpr uint8_t kFatAttrFolder = 0x10;

struct DirNode {
    uint8_t entry[32] = {};
    std::string name;               // "BASE.EXT", at most 12 characters
    std::unique_ptr<DirNode> next;  // next entry of the same folder
    std::unique_ptr<DirNode> child; // first entry inside (folders only)
    int32_t read_status = 0;        // folders: why their entries could not be read whole

    DirNode() = default;
    DirNode(const DirNode&) = delete;
    DirNode& operator=(const DirNode&) = delete;
    // Frees the successors and children without recursing once per node, so
    // a folder of many thousand entries cannot exhaust the stack.
    ~DirNode();

    bool IsFolder() const { return (entry[11] & kFatAttrFolder) != 0; }
    uint32_t FileSize() const;
    uint16_t FirstCluster() const;
};

// Makes a node of a 32-byte directory entry, naming it from its 8.3 fields.
std::unique_ptr<DirNode> MakeDirNode(const uint8_t* entry);

#endif
