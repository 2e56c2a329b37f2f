// Synthesises a FAT12 or FAT16 disk image from a host folder tree, the way
// the camera's firmware lays out its media: optionally behind a partition
// table, 512-byte sectors, two FATs, a fixed root folder.
#ifndef CAMERA_SIM_FAT_VOLUME_H
#define CAMERA_SIM_FAT_VOLUME_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct FatGeometry {
    uint32_t partition_start = 0; // sector of the volume on the disk; 0 without partition table
    uint32_t total_sectors = 0;   // of the volume
    uint16_t reserved_sectors = 1;
    uint8_t fat_count = 2;
    uint16_t root_entries = 512;
    uint8_t sectors_per_cluster = 0;
    uint16_t sectors_per_fat = 0;
    int fat_bits = 0; // 12 or 16
    uint32_t clusters = 0;

    uint32_t RootSectors() const { return (root_entries * 32u + 511) / 512; }
    uint32_t FirstRootSector() const { return reserved_sectors + fat_count * sectors_per_fat; }
    uint32_t FirstDataSector() const { return FirstRootSector() + RootSectors(); }
    uint32_t ClusterBytes() const { return sectors_per_cluster * 512u; }
    uint32_t DiskSectors() const { return partition_start + total_sectors; }
};

// Lays out a volume of total_sectors. fat_bits 0 picks FAT12 below 16 MB and
// FAT16 from there on; 12 or 16 forces the type. False with a reason when the
// size cannot hold a volume of that type.
bool ComputeFatGeometry(uint32_t total_sectors, int fat_bits, bool partitioned, FatGeometry* out,
                        std::string* error);

// True for a name that a FAT short entry can hold unchanged: a base of 1-8
// and an optional extension of 1-3 characters from the short-name set.
bool IsShortName(const std::string& name);
// FAT compares short names ignoring case: names with equal keys are the same.
std::string ShortNameKey(const std::string& name);

// Damage a test asks for, as a worn card or a faulty firmware might show it.
struct FatDamage {
    bool fat_size_zero = false;           // the boot sector claims FATs of 0 sectors
    std::vector<uint32_t> broken_folders; // folders (1 = the first, depth first) whose
                                          // entry points past the volume's end
};

struct FatUsage {
    uint64_t used_clusters = 0;
    uint64_t free_bytes = 0;
};

// Builds the whole disk image (partition table when geometry.partition_start
// is not 0). Host files whose names are not short names, symbolic links to
// folders and names that clash ignoring case are left out. False with a
// reason when the tree does not fit the volume or cannot be read.
bool BuildFatImage(const std::filesystem::path& root, const FatGeometry& geometry,
                   std::vector<uint8_t>* image, FatUsage* usage, std::string* error,
                   const FatDamage& damage = FatDamage{});

} // namespace sim

#endif
