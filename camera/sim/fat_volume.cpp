/*
 * Turns a host folder into an in-memory FAT12 or FAT16 disk image. ComputeFatGeometry picks the
 * FAT type and the smallest cluster size that yields it. BuildFatImage then scans the folder into
 * a tree of 8.3-named nodes and has ImageWriter allocate contiguous clusters depth-first. It
 * writes an optional partition table, the boot sector, every FAT copy, the directories and the
 * file contents. FatDamage can zero the boot sector's FAT size or point chosen folders past the
 * last cluster.
 */
#include "camera/sim/fat_volume.h"

#include "camera/wire/byte_order.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace sim {
namespace {

constexpr uint32_t kSectorSize = 512;
// A partitioned image puts its volume this many sectors after the partition table.
constexpr uint32_t kPartitionStart = 32;
constexpr uint32_t kMinSectors = 64;
constexpr uint32_t kMaxSectors = 128u * 1024 * 1024 / kSectorSize; // the image lives in memory
constexpr uint32_t kFat12SizeLimit = 16u * 1024 * 1024 / kSectorSize;
// Folder nesting beyond this depth is an error rather than a deeper recursion.
constexpr int kMaxDepth = 16;
constexpr uint8_t kMediaFixedDisk = 0xF8;
constexpr uint8_t kAttributeFolder = 0x10;
constexpr uint8_t kAttributeArchive = 0x20;
constexpr uint32_t kVolumeSerial = 0x20040316;

// One scanned file or folder; ImageWriter::Allocate fills the cluster fields.
struct HostNode {
    std::string name; // short name as stored, e.g. "IMG0001.RAW"
    fs::path path;
    bool folder = false;
    uint64_t size = 0;
    std::time_t modified = 0;
    std::vector<HostNode> children;
    uint32_t first_cluster = 0;
    uint32_t cluster_count = 0;
};

bool IsShortNameCharacter(char c) {
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    // strchr also finds the terminating zero, hence the explicit '\0' test.
    return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != '\0';
}

std::time_t ModifiedTime(const fs::path& path) {
    struct stat info;
    // Returns 0 when stat fails, and WriteEntry then stamps 1980-01-01.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mtime : 0;
}

bool ScanFolder(const fs::path& folder, int depth, std::vector<HostNode>* nodes,
                std::string* error) {
    if (depth > kMaxDepth) {
        *error = folder.string() + ": folders nested too deep";
        return false;
    }
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        *error = folder.string() + ": " + ec.message();
        return false;
    }
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::directory_entry& entry = *it;
        std::string name = entry.path().filename().string();
        // Names that are not 8.3 are skipped silently. So is anything that is neither a folder nor
        // a regular file, and any file whose size cannot be read.
        if (!IsShortName(name))
            continue;
        bool is_link = entry.is_symlink(ec);
        HostNode node;
        node.name = name;
        node.path = entry.path();
        // is_directory follows links, so a link to a folder is found here and skipped. Links to
        // regular files are kept and read through.
        if (entry.is_directory(ec)) {
            if (is_link)
                continue; // could loop back into the tree
            node.folder = true;
            if (!ScanFolder(entry.path(), depth + 1, &node.children, error))
                return false;
        } else if (entry.is_regular_file(ec)) {
            node.size = entry.file_size(ec);
            if (ec)
                continue;
        } else {
            continue;
        }
        node.modified = ModifiedTime(entry.path());
        nodes->push_back(std::move(node));
    }
    if (ec) {
        *error = folder.string() + ": " + ec.message();
        return false;
    }
    // Sorting by the uppercase key, then by the exact name, puts names that differ only in case
    // side by side in a fixed order. unique therefore keeps the same one every time; of A.TXT and
    // a.txt, A.TXT stays.
    std::sort(nodes->begin(), nodes->end(), [](const HostNode& a, const HostNode& b) {
        std::string ua = ShortNameKey(a.name), ub = ShortNameKey(b.name);
        return ua != ub ? ua < ub : a.name < b.name;
    });
    // FAT names are case-insensitive: of names that clash only the first stays.
    nodes->erase(std::unique(nodes->begin(), nodes->end(),
                             [](const HostNode& a, const HostNode& b) {
                                 return ShortNameKey(a.name) == ShortNameKey(b.name);
                             }),
                 nodes->end());
    return true;
}

class ImageWriter {
  public:
    ImageWriter(const FatGeometry& geometry, const FatDamage& damage, std::vector<uint8_t>* image)
        : g_(geometry), damage_(damage), image_(*image) {}

    // Gives each node a contiguous run of clusters, with a folder's own run placed before its
    // children's. A folder needs 32 bytes per child plus two entries for . and .. . With 2048-byte
    // clusters, a 5000-byte file takes 3 clusters, while an empty file takes none and keeps first
    // cluster 0. Later writes rely on each run being contiguous.
    bool Allocate(std::vector<HostNode>* nodes, uint32_t* next_cluster, std::string* error) {
        for (HostNode& node : *nodes) {
            uint64_t bytes = node.folder ? (node.children.size() + 2) * 32 : node.size;
            uint64_t count = (bytes + g_.ClusterBytes() - 1) / g_.ClusterBytes();
            // Clusters are numbered from 2, so next_cluster - 2 is the count already used.
            if (count > 0xFFFF || *next_cluster - 2 + count > g_.clusters) {
                *error = "the files do not fit the volume";
                return false;
            }
            node.cluster_count = static_cast<uint32_t>(count);
            node.first_cluster = count > 0 ? *next_cluster : 0;
            *next_cluster += node.cluster_count;
            if (node.folder && !Allocate(&node.children, next_cluster, error))
                return false;
        }
        return true;
    }

    // Fields follow the FAT boot sector layout. The 32-bit total at offset 32 is used only when
    // the count does not fit the 16-bit field at offset 19.
    void WriteBootSector() {
        uint8_t* boot = Sector(0);
        const uint8_t jump[3] = {0xEB, 0x3C, 0x90};
        std::memcpy(boot, jump, 3);
        std::memcpy(boot + 3, "ZARNSIM ", 8);
        wire::WriteLe16(boot + 11, kSectorSize);
        boot[13] = g_.sectors_per_cluster;
        wire::WriteLe16(boot + 14, g_.reserved_sectors);
        boot[16] = g_.fat_count;
        wire::WriteLe16(boot + 17, g_.root_entries);
        wire::WriteLe16(boot + 19, g_.total_sectors < 0x10000 ? g_.total_sectors : 0);
        boot[21] = kMediaFixedDisk;
        // The fat_size_zero damage zeroes only this field; the FATs themselves are still written.
        wire::WriteLe16(boot + 22, damage_.fat_size_zero ? 0 : g_.sectors_per_fat);
        wire::WriteLe16(boot + 24, 32); // sectors per track
        wire::WriteLe16(boot + 26, 64); // heads
        // Hidden sectors: the volume's offset from the start of the disk.
        wire::WriteLe32(boot + 28, g_.partition_start);
        wire::WriteLe32(boot + 32, g_.total_sectors < 0x10000 ? 0 : g_.total_sectors);
        boot[36] = 0x80;
        boot[38] = 0x29;
        wire::WriteLe32(boot + 39, kVolumeSerial);
        std::memcpy(boot + 43, "NO NAME    ", 11);
        std::memcpy(boot + 54, g_.fat_bits == 12 ? "FAT12   " : "FAT16   ", 8);
        boot[510] = 0x55;
        boot[511] = 0xAA;
        // FAT entries 0 and 1 are reserved. Entry 0 holds the media byte (0xFF8 on FAT12), and
        // entry 1 holds an end-of-chain mark.
        SetFat(0, (g_.fat_bits == 12 ? 0xF00 : 0xFF00) | kMediaFixedDisk);
        SetFat(1, EndOfChain());
    }

    void WritePartitionTable() {
        // The partition table sits at the very start of the image, ahead of the volume that
        // Sector() offsets by partition_start.
        uint8_t* mbr = image_.data();
        uint8_t* entry = mbr + 446;
        entry[0] = 0x00;
        WriteChs(entry + 1, g_.partition_start);
        // Type 0x01 for FAT12, 0x04 for FAT16 under 65536 sectors, 0x06 above.
        if (g_.fat_bits == 12)
            entry[4] = 0x01;
        else
            entry[4] = g_.total_sectors < 65536 ? 0x04 : 0x06;
        WriteChs(entry + 5, g_.partition_start + g_.total_sectors - 1);
        wire::WriteLe32(entry + 8, g_.partition_start);
        wire::WriteLe32(entry + 12, g_.total_sectors);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
    }

    // The root is written with self 0, so it gets no . or .. entries, and a folder in the root
    // gets a .. pointing to cluster 0. Entries go straight into the folder's clusters, which works
    // only because Allocate gave them one contiguous run.
    bool WriteFolder(const std::vector<HostNode>& nodes, uint8_t* entries, uint32_t self,
                     uint32_t parent, std::string* error) {
        uint8_t* entry = entries;
        if (self != 0) {
            WriteEntry(entry, ".", kAttributeFolder, self, 0, 0);
            WriteEntry(entry + 32, "..", kAttributeFolder, parent, 0, 0);
            entry += 64;
        }
        for (const HostNode& node : nodes) {
            uint32_t listed_cluster = node.first_cluster;
            // folders_written_ counts folders only, since the && skips the increment for files. It
            // counts from 1 in depth-first write order across the whole image, matching the
            // numbers in broken_folders.
            if (node.folder && std::count(damage_.broken_folders.begin(),
                                          damage_.broken_folders.end(), ++folders_written_) > 0) {
                // One past the last valid cluster. The folder's real entries are still written at
                // its allocated clusters below.
                listed_cluster = g_.clusters + 2;
            }
            WriteEntry(entry, node.name, node.folder ? kAttributeFolder : kAttributeArchive,
                       listed_cluster, node.folder ? 0 : static_cast<uint32_t>(node.size),
                       node.modified);
            entry += 32;
            WriteChain(node);
            if (node.folder) {
                if (!WriteFolder(node.children, Cluster(node.first_cluster), node.first_cluster,
                                 self, error))
                    return false;
            } else if (node.size > 0 && !ReadFile(node, error)) {
                return false;
            }
        }
        return true;
    }

    uint8_t* Sector(uint32_t volume_sector) {
        return image_.data() +
               (static_cast<size_t>(g_.partition_start) + volume_sector) * kSectorSize;
    }
    uint8_t* Cluster(uint32_t cluster) {
        // Cluster 2 is the first cluster of the data area.
        return Sector(g_.FirstDataSector() + (cluster - 2) * g_.sectors_per_cluster);
    }

  private:
    uint16_t EndOfChain() const { return g_.fat_bits == 12 ? 0xFFF : 0xFFFF; }

    void SetFat(uint32_t cluster, uint16_t value) {
        // Every FAT copy gets the same value.
        for (uint32_t copy = 0; copy < g_.fat_count; ++copy) {
            uint8_t* fat = Sector(g_.reserved_sectors + copy * g_.sectors_per_fat);
            if (g_.fat_bits == 16) {
                wire::WriteLe16(fat + cluster * 2, value);
                continue;
            }
            // FAT12 packs two 12-bit entries into three bytes, so entry n starts at byte n * 3 /
            // 2. Cluster 2 takes all of byte 3 and the low nibble of byte 4; cluster 3 takes the
            // high nibble of byte 4 and all of byte 5. That is why each branch keeps the other
            // entry's nibble.
            uint8_t* p = fat + cluster + cluster / 2;
            if (cluster % 2 == 0) {
                p[0] = static_cast<uint8_t>(value);
                p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((value >> 8) & 0x0F));
            } else {
                p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value << 4) & 0xF0));
                p[1] = static_cast<uint8_t>(value >> 4);
            }
        }
    }

    void WriteChain(const HostNode& node) {
        for (uint32_t i = 0; i < node.cluster_count; ++i) {
            uint32_t cluster = node.first_cluster + i;
            // Each cluster points to the next, and the last gets end-of-chain. A node with no
            // clusters writes nothing.
            SetFat(cluster,
                   i + 1 < node.cluster_count ? static_cast<uint16_t>(cluster + 1) : EndOfChain());
        }
    }

    static void WriteChs(uint8_t* out, uint32_t lba) {
        // Uses the 64 heads by 32 sectors that the boot sector declares; for example, LBA 32 gives
        // cylinder 0, head 1, sector 1. Past cylinder 1023 the fields take the usual 1023/254/63
        // overflow value.
        uint32_t cylinder = lba / (64 * 32), head = (lba / 32) % 64, sector = lba % 32 + 1;
        if (cylinder > 1023) {
            cylinder = 1023;
            head = 254;
            sector = 63;
        }
        out[0] = static_cast<uint8_t>(head);
        // The sector byte carries bits 8 and 9 of the cylinder in its top two bits.
        out[1] = static_cast<uint8_t>(sector | ((cylinder >> 2) & 0xC0));
        out[2] = static_cast<uint8_t>(cylinder);
    }

    static void WriteEntry(uint8_t* entry, const std::string& name, uint8_t attributes,
                           uint32_t cluster, uint32_t size, std::time_t modified) {
        // The 11-byte name is space-padded, with the base in bytes 0 to 7 and the extension in 8
        // to 10. IsShortName's limits of 8 and 3 characters keep both copies in bounds.
        std::memset(entry, ' ', 11);
        if (name == "." || name == "..") {
            std::memcpy(entry, name.data(), name.size());
        } else {
            size_t dot = name.find('.');
            std::string base = name.substr(0, dot);
            std::memcpy(entry, base.data(), base.size());
            if (dot != std::string::npos)
                std::memcpy(entry + 8, name.data() + dot + 1, name.size() - dot - 1);
        }
        entry[11] = attributes;
        // The default date 0x21 is year 0 (1980), month 1, day 1. Times are taken in UTC and kept
        // only for years 1980 to 2107, which fit the 7-bit year field; seconds are stored halved.
        uint16_t date = 0x21, time = 0; // 1980-01-01 00:00
        std::tm parts;
        if (modified > 0 && gmtime_r(&modified, &parts) != nullptr && parts.tm_year >= 80 &&
            parts.tm_year < 80 + 128) {
            date = static_cast<uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) |
                                         parts.tm_mday);
            time = static_cast<uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) |
                                         (parts.tm_sec / 2));
        }
        // The same time and date serve as the creation, last-access and modification stamps. Only
        // the low 16 bits of the cluster are stored, which is enough for FAT12 and FAT16.
        wire::WriteLe16(entry + 14, time);
        wire::WriteLe16(entry + 16, date);
        wire::WriteLe16(entry + 18, date);
        wire::WriteLe16(entry + 22, time);
        wire::WriteLe16(entry + 24, date);
        wire::WriteLe16(entry + 26, static_cast<uint16_t>(cluster));
        wire::WriteLe32(entry + 28, size);
    }

    bool ReadFile(const HostNode& node, std::string* error) {
        std::ifstream in(node.path, std::ios::binary);
        // The file's bytes go straight into its contiguous clusters. A file that shrank since the
        // scan leaves the stream failed and is reported as unreadable.
        if (in)
            in.read(reinterpret_cast<char*>(Cluster(node.first_cluster)),
                    static_cast<std::streamsize>(node.size));
        if (!in) {
            *error = node.path.string() + ": cannot be read";
            return false;
        }
        return true;
    }

    const FatGeometry& g_;
    const FatDamage& damage_;
    std::vector<uint8_t>& image_;
    uint32_t folders_written_ = 0;
};

} // namespace

std::string ShortNameKey(const std::string& name) {
    std::string key = name;
    for (char& c : key)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return key;
}

bool IsShortName(const std::string& name) {
    size_t dot = name.find('.');
    std::string base = name.substr(0, dot);
    // IMG0001.RAW and README pass. .HIDDEN fails for its empty base, A. for its empty extension,
    // and A.B.C because its extension holds a dot, which is not a short-name character.
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || extension.size() > 3)
        return false;
    if (dot != std::string::npos && extension.empty())
        return false;
    return std::all_of(base.begin(), base.end(), IsShortNameCharacter) &&
           std::all_of(extension.begin(), extension.end(), IsShortNameCharacter);
}

bool ComputeFatGeometry(uint32_t total_sectors, int fat_bits, bool partitioned, FatGeometry* out,
                        std::string* error) {
    if (total_sectors < kMinSectors || total_sectors > kMaxSectors) {
        *error = "a volume holds 32 KiB to 128 MiB";
        return false;
    }
    if (fat_bits != 0 && fat_bits != 12 && fat_bits != 16) {
        *error = "the FAT type is 12 or 16";
        return false;
    }
    // With no type given, 8192 sectors (4 MiB) get FAT12 and 65536 sectors (32 MiB) get FAT16.
    int bits = fat_bits != 0 ? fat_bits : (total_sectors < kFat12SizeLimit ? 12 : 16);
    FatGeometry g;
    g.partition_start = partitioned ? kPartitionStart : 0;
    g.total_sectors = total_sectors;
    g.fat_bits = bits;
    // Tries cluster sizes of 1 to 64 sectors and takes the first whose cluster count gives the
    // requested type, so the smallest cluster that works wins.
    for (uint32_t spc = 1; spc <= 64; spc *= 2) {
        g.sectors_per_cluster = static_cast<uint8_t>(spc);
        uint32_t fat_sectors = 1;
        int64_t data = 0;
        // The FAT size and the cluster count depend on each other. The loop starts with one FAT
        // sector, computes the clusters left in the data area and the FAT they need, and grows the
        // FAT until it already holds them. FAT12 needs 1.5 bytes per entry and FAT16 two, plus two
        // reserved entries.
        for (;;) {
            data = static_cast<int64_t>(total_sectors) - g.reserved_sectors -
                   g.fat_count * fat_sectors - g.RootSectors();
            if (data < static_cast<int64_t>(spc))
                break;
            uint64_t clusters = static_cast<uint64_t>(data) / spc;
            uint64_t fat_bytes = bits == 12 ? ((clusters + 2) * 3 + 1) / 2 : (clusters + 2) * 2;
            uint32_t needed = static_cast<uint32_t>((fat_bytes + kSectorSize - 1) / kSectorSize);
            if (needed <= fat_sectors)
                break;
            fat_sectors = needed;
        }
        if (data < static_cast<int64_t>(spc))
            continue;
        uint64_t clusters = static_cast<uint64_t>(data) / spc;
        // The cluster count alone decides the type, with limits of 4085 and 65525. Larger clusters
        // only lower the count, so a FAT16 request on a volume too small for 4085 clusters finds
        // no layout.
        int type = clusters < 4085 ? 12 : clusters < 65525 ? 16 : 32;
        if (type == bits) {
            g.sectors_per_fat = static_cast<uint16_t>(fat_sectors);
            g.clusters = static_cast<uint32_t>(clusters);
            *out = g;
            return true;
        }
    }
    *error = "no FAT" + std::to_string(bits) + " layout fits " + std::to_string(total_sectors / 2) +
             " KiB";
    return false;
}

bool BuildFatImage(const fs::path& root, const FatGeometry& geometry, std::vector<uint8_t>* image,
                   FatUsage* usage, std::string* error, const FatDamage& damage) {
    std::vector<HostNode> nodes;
    if (!ScanFolder(root, 0, &nodes, error))
        return false;
    // The root directory has a fixed number of entries and does not grow the way other folders do.
    if (nodes.size() > geometry.root_entries) {
        *error = root.string() + ": more than " + std::to_string(geometry.root_entries) +
                 " entries in the root folder";
        return false;
    }
    // The buffer starts zeroed, so unused FAT entries and directory slots read as free.
    std::vector<uint8_t> disk(static_cast<size_t>(geometry.DiskSectors()) * kSectorSize, 0);
    ImageWriter writer(geometry, damage, &disk);
    // Allocation must finish before anything is written, because WriteFolder needs every child's
    // first cluster for its entries.
    uint32_t next_cluster = 2;
    if (!writer.Allocate(&nodes, &next_cluster, error)) {
        *error = root.string() + ": " + *error;
        return false;
    }
    if (geometry.partition_start != 0)
        writer.WritePartitionTable();
    writer.WriteBootSector();
    if (!writer.WriteFolder(nodes, writer.Sector(geometry.FirstRootSector()), 0, 0, error))
        return false;
    // *image changes only on success.
    image->swap(disk);
    if (usage != nullptr) {
        usage->used_clusters = next_cluster - 2;
        // For example, 100 clusters used of 1000 with 2048-byte clusters leaves 900 * 2048 =
        // 1843200 bytes free.
        usage->free_bytes = static_cast<uint64_t>(geometry.clusters - usage->used_clusters) *
                            geometry.ClusterBytes();
    }
    return true;
}

} // namespace sim
