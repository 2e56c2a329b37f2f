// Read-only access to a FAT12 or FAT16 volume on one of the camera's mediums,
// sector by sector through a SectorSource. The volume comes from a device
// and is untrusted: every count and link is checked, and reading a whole
// folder tree costs at most one read per cluster of the volume.
#ifndef CAMERA_STORAGE_FAT_VOLUME_H
#define CAMERA_STORAGE_FAT_VOLUME_H

#include "camera/storage/dir_node.h"
#include "camera/storage/sector_source.h"

#include <cstdint>
#include <memory>
#include <vector>

// Status of a volume whose boot sector makes no sense, or of a folder whose
// entries or cluster chain do not.
constexpr int32_t kFatBadVolume = -1;

// Limits for what a folder tree may hold, far above what the camera writes.
constexpr int kFatMaxDepth = 32;         // folder levels below the root
constexpr size_t kFatMaxEntries = 65536; // entries in the whole tree

class FatVolume {
  public:
    FatVolume(SectorSource& source, int medium) : source_(source), medium_(medium) {}

    // Reads the partition table (when there is one) and the boot sector.
    // Returns 0, the failed read's status, or kFatBadVolume.
    int32_t Mount();

    // Reads the root folder and the folders below it into *first (null for
    // an empty root). A failed root read returns its status and no tree.
    // A folder that cannot be read whole (a broken or looping chain, nested
    // too deep, a failed read) keeps the entries found so far and gets the
    // reason as its read_status; every other folder is still read, except
    // that after a failed read from the device no more folders are asked
    // for and those left get the same status. Needs a mounted volume.
    int32_t ReadRootFolder(std::unique_ptr<DirNode>* first);

    // FAT lookup: the cluster that follows cluster in its chain.
    int32_t NextCluster(uint32_t cluster, uint32_t* next);

    bool mounted() const { return mounted_; }
    bool fat12() const { return fat12_; }
    uint32_t cluster_count() const { return cluster_count_; }
    uint32_t bytes_per_cluster() const { return bytes_per_cluster_; }
    uint32_t volume_start() const { return volume_start_; }
    int medium() const { return medium_; }

  private:
    int32_t ReadSector(uint32_t sector, uint8_t* buffer);
    // Appends the nodes of count bytes of directory entries to *tail;
    // false when the entries end the folder (a first byte of 0).
    bool WalkEntries(const uint8_t* entries, size_t count, bool skip_dots,
                     std::unique_ptr<DirNode>** tail);
    int32_t ReadFolderChain(uint32_t first_cluster, std::unique_ptr<DirNode>* first);
    void ReadSubfolders(DirNode* list, int depth);
    bool IsDataCluster(uint32_t cluster) const;

    SectorSource& source_;
    int medium_;
    uint8_t sector0_[kSectorSize] = {};
    uint8_t boot_sector_[kSectorSize] = {};
    uint8_t fat_buffer_[2 * kSectorSize] = {};
    bool mounted_ = false;
    bool fat12_ = false;
    uint32_t volume_start_ = 0;
    uint32_t sectors_per_cluster_ = 0;
    uint32_t bytes_per_cluster_ = 0;
    uint32_t reserved_sectors_ = 0;
    uint32_t root_entry_count_ = 0;
    uint32_t first_root_sector_ = 0;
    uint32_t first_data_sector_ = 0;
    uint32_t cluster_count_ = 0;
    // While a tree is read: the folder clusters already visited (a loop or a
    // folder nested in itself ends there) and the entries made so far.
    std::vector<bool> visited_;
    std::vector<uint8_t> cluster_buffer_;
    size_t entries_read_ = 0;
    int32_t failed_read_ = 0; // the first failed read of the device, 0 while none
};

#endif
