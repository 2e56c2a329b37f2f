// The FAT reader against volumes made by mkfs.fat and mtools, and against
// corrupt volumes made from them.
#include "camera/storage/fat_volume.h"
#include "camera/storage/tests/fat_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// "PATH SIZE" for files and "PATH/" for folders ("PATH/ damaged" when they
// could not be read whole), in folder order.
void Describe(const DirNode* node, const std::string& prefix, std::vector<std::string>* out) {
    // Walks siblings through next and recurses into child, so lines come depth first: a folder's
    // line, then its contents, then its next sibling.
    for (; node != nullptr; node = node->next.get()) {
        std::string path = prefix + node->name;
        if (node->IsFolder()) {
            // A nonzero read_status marks a folder whose contents were read only in part or not at
            // all.
            out->push_back(path + (node->read_status != 0 ? "/ damaged" : "/"));
            Describe(node->child.get(), path + "/", out);
        } else {
            out->push_back(path + " " + std::to_string(node->FileSize()));
        }
    }
}

// What one read of a volume gave; every field after mount_status keeps its default when Mount
// fails.
struct ReadResult {
    int32_t mount_status = 0;
    int32_t read_status = 0;
    bool fat12 = false;
    uint32_t clusters = 0;
    std::vector<std::string> tree;
};

ReadResult ReadVolume(MemorySectorSource& source) {
    ReadResult result;
    // The medium number is only passed on to the source, and MemorySectorSource ignores it.
    FatVolume volume(source, 2);
    result.mount_status = volume.Mount();
    if (result.mount_status != 0) {
        return result;
    }
    result.fat12 = volume.fat12();
    result.clusters = volume.cluster_count();
    std::unique_ptr<DirNode> root;
    // The tree is described even when read_status is nonzero, so a partial read still shows its
    // entries.
    result.read_status = volume.ReadRootFolder(&root);
    Describe(root.get(), "", &result.tree);
    return result;
}

ReadResult ReadVolume(const std::vector<uint8_t>& bytes) {
    // The source is built from a copy of bytes, so the caller's vector is never changed by the
    // read.
    MemorySectorSource source(bytes);
    return ReadVolume(source);
}

// Little-endian, as FAT and MBR fields are: 4121, which is 0x1019, is written as 0x19 then 0x10.
void PutLe16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// A camera-like volume: a label, DCIM/100_NOVA with pictures, a deleted
// picture and a file with a long name.
void FillCameraVolume(FatImage& image) {
    image.MakeFolder("DCIM");
    image.MakeFolder("DCIM/100_NOVA");
    image.AddFile("DCIM/100_NOVA/IMG0001.RAW", 3000);
    image.AddFile("DCIM/100_NOVA/IMG0002.RAW", 1200);
    image.AddFile("DCIM/100_NOVA/IMG0003.JPG", 700);
    // IMG0003.JPG was added after IMG0002.RAW, so this leaves a deleted entry between live ones in
    // 100_NOVA.
    image.Delete("DCIM/100_NOVA/IMG0002.RAW");
    // The name does not fit 8.3, so it gets long-name entries plus the short alias HOLIDA~1.JPE,
    // and only the alias is reported.
    image.AddFile("DCIM/Holiday pictures.jpeg", 10);
    image.AddFile("MISC.TXT", 5);
}

// The label, the long-name entries and the deleted IMG0002.RAW give no line; sizes are the byte
// counts written.
const std::vector<std::string> kCameraTree = {
    "DCIM/",
    "DCIM/100_NOVA/",
    "DCIM/100_NOVA/IMG0001.RAW 3000",
    "DCIM/100_NOVA/IMG0003.JPG 700",
    "DCIM/HOLIDA~1.JPE 10",
    "MISC.TXT 5",
};

struct LayoutCase {
    const char* title;
    FatImageLayout layout;
};

class CameraVolumeTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(CameraVolumeTest, ReadsTheTreeSkippingLabelsLongNamesAndDeletedEntries) {
    FatImage image(GetParam().layout);
    FillCameraVolume(image);
    ReadResult result = ReadVolume(image.Bytes());
    ASSERT_EQ(result.mount_status, 0);
    EXPECT_EQ(result.fat12, GetParam().layout.fat_bits == 12);
    EXPECT_EQ(result.read_status, 0);
    EXPECT_EQ(result.tree, kCameraTree);
}

// Fields in FatImageLayout order: FAT bits, volume sectors, sectors per cluster, root entries,
// partition start, label; the partitioned FAT12 case also uses two-sector clusters.
INSTANTIATE_TEST_SUITE_P(
    Layouts, CameraVolumeTest,
    testing::Values(LayoutCase{"Fat12Plain", {12, 2048, 1, 64, 0, "CAMERA"}},
                    LayoutCase{"Fat12Partitioned", {12, 2048, 2, 64, 63, "CAMERA"}},
                    LayoutCase{"Fat16Plain", {16, 9000, 1, 512, 0, "CARD"}},
                    LayoutCase{"Fat16Partitioned", {16, 9000, 1, 512, 32, ""}}),
    [](const testing::TestParamInfo<LayoutCase>& param) { return std::string(param.param.title); });

// Folders spanning several clusters, interleaved with the clusters of their
// files, so each folder is a real chain through the FAT.
TEST(FatVolumeTest, ReadsFoldersSpanningSeveralClusters) {
    for (int bits : {12, 16}) {
        // Only 32 root entries; FAT12 gets 2048 sectors and FAT16 9000, sizes at which each
        // formats as the type asked for.
        FatImage image({bits, bits == 12 ? 2048u : 9000u, 1, 32, 0, ""});
        image.MakeFolder("DCIM");
        image.MakeFolder("DCIM/100_NOVA");
        std::vector<std::string> expected = {"DCIM/", "DCIM/100_NOVA/"};
        std::vector<std::pair<std::string, size_t>> files;
        // 40 pictures plus . and .. make 42 entries of 32 bytes, 1344 bytes, so 100_NOVA needs
        // three 512-byte clusters.
        for (int i = 1; i <= 40; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "IMG%04d.RAW", i);
            files.emplace_back(name, 600 + i);
            expected.push_back(std::string("DCIM/100_NOVA/") + name + " " +
                               std::to_string(600 + i));
        }
        image.AddFiles("DCIM/100_NOVA", files);
        ReadResult result = ReadVolume(image.Bytes());
        EXPECT_EQ(result.read_status, 0);
        EXPECT_EQ(result.tree, expected) << "FAT" << bits;
    }
}

// mkfs.fat makes FAT12 with 4084 clusters, but never a FAT16 volume of
// exactly 4085 clusters: shrink a slightly larger real one by its sector
// count (fsck.fat accepts the result).
TEST(FatVolumeTest, ClusterCountDecidesBetweenFat12AndFat16) {
    // 4110 sectors less the reserved sector, the two FATs and the one-sector root folder leave
    // 4084 clusters, the largest count read as FAT12.
    FatImage fat12({12, 4110, 1, 16, 0, ""});
    fat12.MakeFolder("DCIM");
    fat12.AddFile("DCIM/IMG0001.RAW", 2000);
    ReadResult small = ReadVolume(fat12.Bytes());
    EXPECT_EQ(small.clusters, 4084u);
    EXPECT_TRUE(small.fat12);
    EXPECT_EQ(small.tree, (std::vector<std::string>{"DCIM/", "DCIM/IMG0001.RAW 2000"}));

    FatImage fat16({16, 4130, 1, 16, 0, ""});
    fat16.MakeFolder("DCIM");
    std::vector<std::pair<std::string, size_t>> files;
    for (int i = 1; i <= 20; ++i) {
        files.emplace_back("IMG" + std::to_string(1000 + i) + ".RAW", 100);
    }
    fat16.AddFiles("DCIM", files);
    std::vector<uint8_t> bytes = fat16.Bytes();
    // Offset 19 is the 16-bit total sector count; 4121 keeps the FATs and root folder where they
    // are and leaves 4085 clusters, the smallest count read as FAT16.
    PutLe16(bytes, 19, 4121);
    ReadResult large = ReadVolume(bytes);
    EXPECT_EQ(large.clusters, 4085u);
    EXPECT_FALSE(large.fat12);
    // DCIM plus its 20 pictures; DCIM's 22 entries fill two clusters, so reaching IMG1020 needs
    // DCIM's chain read with 16-bit entries.
    ASSERT_EQ(large.tree.size(), 21u);
    EXPECT_EQ(large.tree.back(), "DCIM/IMG1020.RAW 100");
}

// Cluster 341 of a FAT12 volume sits at FAT byte 511: its entry is half in
// one FAT sector and half in the next.
TEST(FatVolumeTest, Fat12EntryStraddlingTwoSectors) {
    FatImage image({12, 2048, 1, 16, 0, ""});
    image.AddFile("BIG.RAW", 400 * 512);
    MemorySectorSource source(image.Bytes());
    FatVolume volume(source, 1);
    ASSERT_EQ(volume.Mount(), 0);
    ASSERT_TRUE(volume.fat12());
    uint32_t next = 0;
    // 341 + 341 / 2 = 511, the last byte of the first FAT sector; an odd cluster takes the high
    // nibble of that byte and all of byte 512.
    ASSERT_EQ(volume.NextCluster(341, &next), 0);
    EXPECT_EQ(next, 342u);
    // The whole chain: clusters 2..401, then the end mark.
    uint32_t cluster = 2;
    int length = 1;
    // A FAT12 value of 0xFF8 or more ends the chain; length already counts cluster 2.
    while (volume.NextCluster(cluster, &next) == 0 && next < 0xFF8) {
        EXPECT_EQ(next, cluster + 1);
        cluster = next;
        ++length;
    }
    EXPECT_EQ(length, 400);
}

// The first cluster of a folder's directory entry, located by name.
size_t FindEntry(const std::vector<uint8_t>& bytes, const char* name11) {
    // Entries sit on 32-byte boundaries when the volume starts at sector 0, so stepping by 32
    // meets each one; the first match in the image wins.
    for (size_t offset = 0; offset + 32 <= bytes.size(); offset += 32) {
        if (std::memcmp(bytes.data() + offset, name11, 11) == 0) {
            return offset;
        }
    }
    return std::string::npos;
}

// A small FAT12 volume with DCIM/100_NOVA/<files>, one sector per cluster.
struct CorruptibleVolume {
    std::vector<uint8_t> bytes;
    size_t dcim_entry; // offset of DCIM's entry in the root folder
    size_t nova_entry; // offset of 100_NOVA's entry inside DCIM
    uint16_t nova_cluster;

    CorruptibleVolume() {
        // Built once per test process and copied per instance, so each test corrupts a fresh copy
        // without running mtools again.
        static const std::vector<uint8_t> made = [] {
            FatImage image({12, 2048, 1, 16, 0, ""});
            image.MakeFolders({"DCIM", "DCIM/100_NOVA"});
            std::vector<std::pair<std::string, size_t>> files;
            for (int i = 1; i <= 20; ++i) {
                files.emplace_back("IMG" + std::to_string(1000 + i) + ".RAW", 10);
            }
            image.AddFiles("DCIM/100_NOVA", files);
            return image.Bytes();
        }();
        bytes = made;
        // 11-byte 8.3 names padded with spaces, as stored in a directory entry.
        dcim_entry = FindEntry(bytes, "DCIM       ");
        nova_entry = FindEntry(bytes, "100_NOVA   ");
        // Bytes 26 and 27 of an entry hold the low 16 bits of its first cluster, which is all of
        // it on FAT12.
        nova_cluster = static_cast<uint16_t>(bytes[nova_entry + 26] | bytes[nova_entry + 27] << 8);
    }
    // Sets the FAT12 entry of cluster in both FATs (one sector each at 1 and 2).
    void SetFat12(uint32_t cluster, uint16_t value) {
        for (size_t fat : {512u, 1024u}) {
            // 12-bit entries: cluster n starts at byte n + n / 2, for example cluster 5 at byte 7.
            size_t at = fat + cluster + cluster / 2;
            // Odd clusters use the high nibble of at and all of at + 1, even ones all of at and
            // the low nibble of at + 1; the other nibble belongs to the neighbouring cluster and
            // is kept.
            if ((cluster & 1) != 0) {
                bytes[at] = static_cast<uint8_t>((bytes[at] & 0x0F) | (value << 4));
                bytes[at + 1] = static_cast<uint8_t>(value >> 4);
            } else {
                bytes[at] = static_cast<uint8_t>(value);
                bytes[at + 1] = static_cast<uint8_t>((bytes[at + 1] & 0xF0) | (value >> 8));
            }
        }
    }
};

TEST(FatVolumeCorruptTest, LoopingChainEndsWithTheEntriesFound) {
    CorruptibleVolume volume;
    // 100_NOVA's first cluster names itself as its successor, so following the chain would never
    // reach an end mark.
    volume.SetFat12(volume.nova_cluster, volume.nova_cluster);
    MemorySectorSource source(volume.bytes);
    ReadResult result = ReadVolume(source);
    EXPECT_EQ(result.read_status, 0);
    // One 512-byte cluster of 100_NOVA: ".", ".." and 14 pictures.
    ASSERT_EQ(result.tree.size(), 2u + 14u);
    EXPECT_EQ(result.tree[2], "DCIM/100_NOVA/IMG1001.RAW 10");
    // Bounds the ReadSectors calls, so a reader that kept rereading the looping cluster would fail
    // here.
    EXPECT_LT(source.reads(), 40u);
}

TEST(FatVolumeCorruptTest, ChainLeavingTheVolumeEndsTheFolder) {
    // 1 is below the first data cluster 2, 0xFF0 is a reserved FAT12 value and 4000 lies past this
    // volume's last cluster; each leaves only the first cluster's entries.
    for (uint16_t next : {uint16_t{1}, uint16_t{0xFF0}, uint16_t{4000}}) {
        CorruptibleVolume volume;
        volume.SetFat12(volume.nova_cluster, next);
        ReadResult result = ReadVolume(volume.bytes);
        EXPECT_EQ(result.tree.size(), 2u + 14u) << next;
    }
}

TEST(FatVolumeCorruptTest, FolderNestedInItselfIsReadOnce) {
    CorruptibleVolume volume;
    // 100_NOVA's first picture becomes a folder pointing back at DCIM.
    size_t picture = FindEntry(volume.bytes, "IMG1001 RAW");
    uint16_t dcim_cluster = static_cast<uint16_t>(volume.bytes[volume.dcim_entry + 26] |
                                                  volume.bytes[volume.dcim_entry + 27] << 8);
    // Byte 11 is the attribute byte and 26..27 the first cluster, so the picture becomes a folder
    // whose contents are DCIM again.
    volume.bytes[picture + 11] = kFatAttrFolder;
    PutLe16(volume.bytes, picture + 26, dcim_cluster);
    MemorySectorSource source(volume.bytes);
    ReadResult result = ReadVolume(source);
    EXPECT_EQ(result.read_status, 0);
    // tree[0] and tree[1] are DCIM and 100_NOVA; the folder that leads back to DCIM is listed
    // once, marked damaged, instead of being expanded again.
    EXPECT_EQ(result.tree[2], "DCIM/100_NOVA/IMG1001.RAW/ damaged");
    EXPECT_LT(source.reads(), 40u);
}

TEST(FatVolumeCorruptTest, DeepNestingIsCutAtTheDepthLimit) {
    FatImage image({12, 2048, 1, 16, 0, ""});
    std::vector<std::string> folders = {"D"};
    // kFatMaxDepth + 8 nested levels D, D/D, D/D/D and so on, made parents first by one mmd run.
    while (folders.size() < kFatMaxDepth + 8) {
        folders.push_back(folders.back() + "/D");
    }
    image.MakeFolders(folders);
    ReadResult result = ReadVolume(image.Bytes());
    EXPECT_EQ(result.read_status, 0);
    // Only kFatMaxDepth + 1 levels appear, and cutting the rest is not reported as a failed read.
    EXPECT_EQ(result.tree.size(), static_cast<size_t>(kFatMaxDepth + 1));
}

TEST(FatVolumeCorruptTest, AbsurdBootSectorsFailToMount) {
    FatImage image({16, 9000, 1, 512, 0, ""});
    const std::vector<uint8_t> good = image.Bytes();
    struct Patch {
        const char* what;
        size_t offset;
        uint16_t value;
    };
    // Boot sector offsets: 13 is sectors per cluster, 11 bytes per sector and 19 the 16-bit total
    // sector count.
    for (const Patch& patch :
         {Patch{"zero sectors per cluster", 13, 0x0200}, Patch{"sector size 4096", 11, 4096},
          Patch{"fewer sectors than the FATs", 19, 20}, Patch{"FAT32-sized volume", 19, 0}}) {
        std::vector<uint8_t> bytes = good;
        PutLe16(bytes, patch.offset, patch.value);
        // With the 16-bit count at 0 the 32-bit count at offset 32 applies, and it is given a size
        // far too large for FAT12 or FAT16.
        if (patch.offset == 19 && patch.value == 0) {
            PutLe16(bytes, 32, 0xFFFF); // 32-bit count 0x0FFFFFFF
            PutLe16(bytes, 34, 0x0FFF);
        }
        MemorySectorSource source(bytes);
        FatVolume volume(source, 1);
        EXPECT_EQ(volume.Mount(), kFatBadVolume) << patch.what;
        // A failed Mount leaves the volume unmounted rather than half set up.
        EXPECT_FALSE(volume.mounted()) << patch.what;
    }
}

TEST(FatVolumeCorruptTest, UnreadableOrShortDevice) {
    MemorySectorSource empty(std::vector<uint8_t>{});
    FatVolume nothing(empty, 1);
    // The empty source fails the very first read with -1, and Mount passes that status on instead
    // of kFatBadVolume.
    EXPECT_EQ(nothing.Mount(), -1);
    std::unique_ptr<DirNode> root;
    // Reading folders of a volume that never mounted gives kFatBadVolume.
    EXPECT_EQ(nothing.ReadRootFolder(&root), kFatBadVolume);

    // A volume cut short claims more sectors than the medium holds.
    FatImage image({12, 2048, 1, 64, 0, ""});
    image.AddFile("A.RAW", 10);
    std::vector<uint8_t> bytes = image.Bytes();
    // Offsets 22 and 23 hold the number of sectors per FAT.
    size_t sectors_per_fat = bytes[22] | bytes[23] << 8;
    // Keeps the boot sector, both FATs and one more sector, far fewer than the 2048 sectors the
    // boot sector claims.
    bytes.resize((1 + 2 * sectors_per_fat + 1) * 512);
    EXPECT_EQ(ReadVolume(bytes).mount_status, kFatBadVolume);
}

// Boot sectors that do not add up make the volume damaged; none of them is
// walked (a FAT of 0 sectors would show the FAT's bytes as files).
TEST(FatVolumeCorruptTest, BootSectorsThatDoNotAddUpAreDamaged) {
    FatImage image({12, 2048, 1, 64, 63, ""});
    FillCameraVolume(image);
    const std::vector<uint8_t> good = image.Bytes();
    ASSERT_EQ(ReadVolume(good).mount_status, 0);
    // The boot sector follows the 63-sector partition gap, while MBR fields are counted from the
    // start of the image.
    const size_t boot = 63 * 512;
    struct Patch {
        const char* what;
        size_t offset;
        uint16_t value;
    };
    // From the boot sector: 22 is sectors per FAT, 16 the FAT count, 14 reserved sectors, 19 the
    // 16-bit sector count and 11 bytes per sector; 454 is the MBR partition's start sector, and
    // 0xF000 lies far past the disk.
    for (const Patch& patch :
         {Patch{"FAT of 0 sectors", boot + 22, 0}, Patch{"no FAT", boot + 16, 0x0000},
          Patch{"no reserved sector", boot + 14, 0}, Patch{"FAT too small", boot + 22, 1},
          Patch{"more sectors than the medium", boot + 19, 2100},
          Patch{"0 bytes per sector", boot + 11, 0},
          Patch{"partition start outside the medium", 454, 0xF000}}) {
        std::vector<uint8_t> bytes = good;
        // The FAT count is one byte; a 16-bit write would also change the low byte of the root
        // entry count after it.
        if (patch.offset == boot + 16) {
            bytes[patch.offset] = 0;
        } else {
            PutLe16(bytes, patch.offset, patch.value);
        }
        ReadResult result = ReadVolume(bytes);
        EXPECT_EQ(result.mount_status, kFatBadVolume) << patch.what;
        // Nothing is read from a volume that failed to mount, so no line is produced.
        EXPECT_TRUE(result.tree.empty()) << patch.what;
    }
}

// Folders that cannot be read are marked and every other folder is still
// read: a first cluster past the end of the volume, a chain into the FAT's
// reserved values.
TEST(FatVolumeCorruptTest, ReadsEveryFolderThatCanBeRead) {
    FatImage image({12, 2048, 1, 16, 0, ""});
    image.MakeFolders({"DCIM", "DCIM/100_NOVA", "DCIM/101_NOVA", "DCIM/102_NOVA", "MISC"});
    for (const char* folder : {"DCIM/100_NOVA", "DCIM/101_NOVA", "DCIM/102_NOVA"}) {
        std::vector<std::pair<std::string, size_t>> files;
        for (int i = 1; i <= 20; ++i) {
            files.emplace_back("IMG" + std::to_string(1000 + i) + ".RAW", 10);
        }
        image.AddFiles(folder, files);
    }
    image.AddFile("MISC/NOTE.TXT", 3);
    const std::vector<uint8_t> good = image.Bytes();

    std::vector<uint8_t> past_end = good;
    // 4000 is past this volume's last cluster, so 100_NOVA cannot be read at all.
    PutLe16(past_end, FindEntry(past_end, "100_NOVA   ") + 26, 4000);
    std::vector<uint8_t> reserved_chain = good;
    size_t nova = FindEntry(reserved_chain, "101_NOVA   ");
    uint32_t cluster = reserved_chain[nova + 26] | reserved_chain[nova + 27] << 8;
    for (size_t fat : {512u, 1024u}) { // 101_NOVA's first cluster leads to 0xFF0
        size_t at = fat + cluster + cluster / 2;
        if ((cluster & 1) != 0) {
            // The same nibble packing as SetFat12, writing the reserved value 0xFF0 into both
            // FATs.
            reserved_chain[at] = static_cast<uint8_t>((reserved_chain[at] & 0x0F) | 0x00);
            reserved_chain[at + 1] = 0xFF;
        } else {
            reserved_chain[at] = 0xF0;
            reserved_chain[at + 1] = static_cast<uint8_t>((reserved_chain[at + 1] & 0xF0) | 0x0F);
        }
    }
    struct Case {
        const std::vector<uint8_t>* bytes;
        const char* damaged;
        size_t pictures;
    };
    // past_end keeps the 20 pictures each of 101_NOVA and 102_NOVA; reserved_chain keeps 40 from
    // 100_NOVA and 102_NOVA plus the 14 in 101_NOVA's one readable cluster.
    for (const Case& c : {Case{&past_end, "DCIM/100_NOVA/ damaged", 40},
                          Case{&reserved_chain, "DCIM/101_NOVA/ damaged", 40 + 14}}) {
        ReadResult result = ReadVolume(*c.bytes);
        EXPECT_EQ(result.read_status, 0);
        // Exactly one damaged folder, matched as a whole line.
        EXPECT_EQ(std::count(result.tree.begin(), result.tree.end(), c.damaged), 1) << c.damaged;
        EXPECT_EQ(std::count_if(result.tree.begin(), result.tree.end(),
                                [](const std::string& line) {
                                    return line.find(".RAW 10") != std::string::npos;
                                }),
                  static_cast<long>(c.pictures))
            << c.damaged;
        // MISC follows DCIM in the root folder, so its file coming last shows that reading went on
        // past the damaged folder.
        EXPECT_EQ(result.tree.back(), "MISC/NOTE.TXT 3") << c.damaged;
    }
}

} // namespace
