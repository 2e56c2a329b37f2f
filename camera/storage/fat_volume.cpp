/*
 * Mounts a FAT12 or FAT16 volume and reads its folder tree. Mount must succeed before
 * ReadRootFolder is called. Mount finds the boot sector, either at the first partition's start or
 * at sector 0, checks the geometry against itself and against the medium, and only then stores the
 * layout. ReadRootFolder reads the fixed root region in pieces, then ReadSubfolders and
 * ReadFolderChain follow each folder's cluster chain through NextCluster. Three members are shared
 * across the whole tree read: visited_ marks clusters already read, entries_read_ counts nodes
 * against kFatMaxEntries, and failed_read_ keeps the first device error so that later folders are
 * not read.
 */
#include "camera/storage/fat_volume.h"

#include <algorithm>

namespace {

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t Le32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// FAT12 volumes have fewer clusters than this, FAT16 volumes fewer than
// kFat16Limit; anything larger is FAT32, which the camera never writes.
constexpr uint32_t kFat12Limit = 4085;
constexpr uint32_t kFat16Limit = 65525;
constexpr uint32_t kRootReadSectors = 64; // root folder read in pieces of 32 KB

} // namespace

int32_t FatVolume::ReadSector(uint32_t sector, uint8_t* buffer) {
    uint32_t count = 0;
    int32_t status = source_.ReadSectors(medium_, sector, buffer, kSectorSize, &count);
    if (status != 0) {
        return status;
    }
    // A read that returns fewer bytes than one sector counts as a bad volume rather than as
    // success.
    return count == kSectorSize ? 0 : kFatBadVolume;
}

int32_t FatVolume::Mount() {
    mounted_ = false;
    int32_t status = ReadSector(0, sector0_);
    if (status != 0) {
        return status;
    }
    // The first partition's start, when sector 0 is a partition table.
    uint32_t start = Le32(sector0_ + 454);
    // If the partition start cannot be read, or it does not declare kSectorSize bytes per sector,
    // sector 0 is taken as the boot sector of an unpartitioned volume.
    if (ReadSector(start, boot_sector_) != 0 || Le16(boot_sector_ + 11) != kSectorSize) {
        status = ReadSector(0, boot_sector_);
        if (status != 0) {
            return status;
        }
        if (Le16(boot_sector_ + 11) != kSectorSize) {
            return kFatBadVolume;
        }
        start = 0;
    }

    uint32_t sectors_per_cluster = boot_sector_[13];
    uint32_t reserved = Le16(boot_sector_ + 14);
    uint32_t fat_count = boot_sector_[16];
    uint32_t root_entries = Le16(boot_sector_ + 17);
    uint32_t total = Le16(boot_sector_ + 19);
    // A 16-bit total of 0 means the count is too large for that field and is stored as 32 bits at
    // offset 32.
    if (total == 0) {
        total = Le32(boot_sector_ + 32);
    }
    uint32_t sectors_per_fat = Le16(boot_sector_ + 22);
    // The boot sector and the FATs come first; a volume without them would
    // show its FAT or boot bytes as folder entries.
    if (sectors_per_cluster == 0 || reserved == 0 || fat_count == 0 || sectors_per_fat == 0) {
        return kFatBadVolume;
    }
    // The root size is rounded up to whole sectors. Example, with 512-byte sectors: 512 entries
    // take 16384 bytes, which is 32 sectors, and 10 entries take 320 bytes, which is still 1
    // sector.
    uint64_t root_sectors = (uint64_t{root_entries} * 32 + kSectorSize - 1) / kSectorSize;
    uint64_t fat_sectors = uint64_t{sectors_per_fat} * fat_count;
    uint64_t overhead = reserved + fat_sectors + root_sectors;
    if (total < overhead) {
        return kFatBadVolume;
    }
    // Sectors left over after the last whole cluster are not counted. Example: 20000 data sectors
    // at 4 per cluster give 5000 clusters, which makes the volume FAT16.
    uint64_t clusters = (total - overhead) / sectors_per_cluster;
    if (clusters >= kFat16Limit) {
        return kFatBadVolume;
    }
    // One FAT must hold an entry for every cluster (and the two reserved ones).
    uint64_t fat_bytes = clusters < kFat12Limit ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
    if (fat_bytes > uint64_t{sectors_per_fat} * kSectorSize) {
        return kFatBadVolume;
    }
    uint64_t first_root = uint64_t{start} + reserved + fat_sectors;
    uint64_t first_data = first_root + root_sectors;
    // Every sector number computed later must fit the 32-bit arguments of ReadSector and
    // ReadSectors.
    if (first_data + clusters * sectors_per_cluster > UINT32_MAX ||
        uint64_t{start} + total > UINT32_MAX) {
        return kFatBadVolume;
    }
    // A volume larger than the medium: its last sector cannot be read.
    uint8_t last_sector[kSectorSize];
    // A successful read of the last sector shows that the medium really holds the whole volume the
    // boot sector declares.
    if (ReadSector(static_cast<uint32_t>(start + total - 1), last_sector) != 0) {
        return kFatBadVolume;
    }

    // The layout is stored only after every check has passed, so a failed Mount leaves mounted_
    // false from its first line and does not keep half a layout.
    volume_start_ = start;
    sectors_per_cluster_ = sectors_per_cluster;
    bytes_per_cluster_ = sectors_per_cluster * kSectorSize;
    reserved_sectors_ = reserved;
    root_entry_count_ = root_entries;
    first_root_sector_ = static_cast<uint32_t>(first_root);
    first_data_sector_ = static_cast<uint32_t>(first_data);
    cluster_count_ = static_cast<uint32_t>(clusters);
    fat12_ = clusters < kFat12Limit;
    mounted_ = true;
    return 0;
}

int32_t FatVolume::NextCluster(uint32_t cluster, uint32_t* next) {
    // Offsets are counted from the first FAT. Example: FAT12 cluster 5 is at byte 7, and FAT16
    // cluster 5 is at byte 10.
    uint32_t offset = fat12_ ? cluster + cluster / 2 : 2 * cluster;
    uint32_t sector = volume_start_ + reserved_sectors_ + offset / kSectorSize;
    uint32_t within = offset % kSectorSize;
    int32_t status = ReadSector(sector, fat_buffer_);
    // When the entry starts on a sector's last byte, its second byte is in the next sector. That
    // is why fat_buffer_ holds two sectors.
    if (status == 0 && within == kSectorSize - 1) {
        // A FAT12 entry straddling two sectors.
        status = ReadSector(sector + 1, fat_buffer_ + kSectorSize);
    }
    if (status != 0) {
        return status;
    }
    uint32_t value = Le16(fat_buffer_ + within);
    if (fat12_) {
        // In FAT12 two entries share three bytes, so an odd cluster takes the upper 12 bits and an
        // even cluster the lower 12. Example: cluster 5 reads bytes 7 and 8 and shifts right by 4.
        value = (cluster & 1) != 0 ? value >> 4 : value & 0xFFF;
    }
    *next = value;
    return 0;
}

bool FatVolume::IsDataCluster(uint32_t cluster) const {
    // Clusters 0 and 1 are reserved, so data clusters run from 2 to cluster_count_ + 1. The test
    // against 2 comes first so that the subtraction cannot wrap.
    return cluster >= 2 && cluster - 2 < cluster_count_;
}

bool FatVolume::WalkEntries(const uint8_t* entries, size_t count, bool skip_dots,
                            std::unique_ptr<DirNode>** tail) {
    // Only whole 32-byte entries are read; a partial entry at the end of the bytes is ignored.
    for (size_t offset = 0; offset + 32 <= count; offset += 32) {
        const uint8_t* entry = entries + offset;
        // A first byte of 0 ends the folder, and the caller stops reading further sectors or
        // clusters.
        if (entry[0] == 0) {
            return false;
        }
        // Deleted entries, long-name pieces, volume labels, hidden and system files.
        if (entry[0] == 0xE5 ||
            (entry[11] & (kFatAttrHidden | kFatAttrSystem | kFatAttrVolumeLabel)) != 0) {
            continue;
        }
        // In subfolders, "." and ".." point at the folder itself and at its parent. Following them
        // would hit visited_ and mark a correct folder as bad.
        if (skip_dots && entry[0] == '.') {
            continue;
        }
        // The cap counts entries across the whole tree, not per folder, and it also ends the
        // folder being read.
        if (entries_read_ >= kFatMaxEntries) {
            return false;
        }
        ++entries_read_;
        **tail = MakeDirNode(entry);
        *tail = &(**tail)->next;
    }
    return true;
}

int32_t FatVolume::ReadRootFolder(std::unique_ptr<DirNode>* first) {
    first->reset();
    if (!mounted_) {
        return kFatBadVolume;
    }
    // Two extra slots let visited_ be indexed directly by cluster number.
    visited_.assign(size_t{cluster_count_} + 2, false);
    entries_read_ = 0;

    std::unique_ptr<DirNode> root;
    std::unique_ptr<DirNode>* tail = &root;
    // The root is a fixed region right after the FATs, not a cluster chain, so it is read by byte
    // count.
    uint32_t bytes_left = root_entry_count_ * 32;
    uint32_t sector = first_root_sector_;
    std::vector<uint8_t> buffer(kRootReadSectors * kSectorSize);
    while (bytes_left > 0) {
        uint32_t sectors = std::min(kRootReadSectors, (bytes_left + kSectorSize - 1) / kSectorSize);
        uint32_t count = 0;
        int32_t status =
            source_.ReadSectors(medium_, sector, buffer.data(), sectors * kSectorSize, &count);
        if (status != 0) {
            return status;
        }
        // count is clamped to what was asked for and to the root bytes that remain. Example: 512
        // root entries take 16384 bytes and are read in one piece.
        count = std::min({count, sectors * kSectorSize, bytes_left});
        // A short read ends the root with the entries found so far, and the call still returns 0.
        if (!WalkEntries(buffer.data(), count, false, &tail) || count < sectors * kSectorSize) {
            break;
        }
        bytes_left -= count;
        sector += sectors;
    }

    // The cluster buffer exists only while subfolders are read and is released afterwards.
    cluster_buffer_.resize(bytes_per_cluster_);
    failed_read_ = 0;
    // Folders directly in the root are at depth 1.
    ReadSubfolders(root.get(), 1);
    cluster_buffer_.clear();
    cluster_buffer_.shrink_to_fit();
    *first = std::move(root);
    return 0;
}

int32_t FatVolume::ReadFolderChain(uint32_t cluster, std::unique_ptr<DirNode>* first) {
    // Once the camera stops answering, the folders left are not asked for.
    if (failed_read_ != 0) {
        return failed_read_;
    }
    std::unique_ptr<DirNode>* tail = first;
    // Any FAT value at or above this threshold ends the chain.
    uint32_t end_of_chain = fat12_ ? 0xFF8 : 0xFFF8;
    for (;;) {
        // A chain that leaves the volume, loops, or enters a folder already
        // read (a folder nested in itself) is corrupt.
        if (!IsDataCluster(cluster) || visited_[cluster]) {
            return kFatBadVolume;
        }
        visited_[cluster] = true;
        uint32_t count = 0;
        // Cluster 2 is the first cluster of the data region. Example: with 4 sectors per cluster,
        // cluster 5 starts 12 sectors after first_data_sector_.
        uint32_t sector = (cluster - 2) * sectors_per_cluster_ + first_data_sector_;
        int32_t status = source_.ReadSectors(medium_, sector, cluster_buffer_.data(),
                                             bytes_per_cluster_, &count);
        uint32_t next = 0;
        if (status == 0) {
            count = std::min(count, bytes_per_cluster_);
            if (!WalkEntries(cluster_buffer_.data(), count, true, &tail)) {
                // The end marker stops the chain without a FAT lookup. If the stop came from the
                // entry cap, the folder is reported as bad.
                return entries_read_ >= kFatMaxEntries ? kFatBadVolume : 0;
            }
            status = NextCluster(cluster, &next);
        }
        if (status != 0) {
            // The error is kept in failed_read_, so every later ReadFolderChain in this tree read
            // returns it at once.
            failed_read_ = status;
            return status;
        }
        if (next >= end_of_chain) {
            return 0;
        }
        cluster = next;
    }
}

void FatVolume::ReadSubfolders(DirNode* list, int depth) {
    for (DirNode* node = list; node != nullptr; node = node->next.get()) {
        if (!node->IsFolder()) {
            continue;
        }
        // A folder deeper than kFatMaxDepth is never read, so its child stays null.
        if (depth > kFatMaxDepth) {
            node->read_status = kFatBadVolume;
            continue;
        }
        // Even after a failure the partial child list is walked, and the folders in it get their
        // own status. The recursion is at most kFatMaxDepth + 1 calls deep.
        node->read_status = ReadFolderChain(node->FirstCluster(), &node->child);
        ReadSubfolders(node->child.get(), depth + 1);
    }
}
