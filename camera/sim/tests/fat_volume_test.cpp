// Synthesised volumes checked by the real tools: fsck.fat must find nothing
// to mend, and mtools must list and copy out what the host folder holds.
#include "camera/sim/fat_volume.h"
#include "sim_test_support.h"

#include <gtest/gtest.h>

namespace {

using simtest::CameraFolder;
using simtest::Pattern;
using simtest::RunTool;
namespace fs = std::filesystem;

// Each case gives a size in KiB and a requested FAT type, 0 meaning automatic. kib * 2 is the size
// in 512-byte sectors. The cases cover the automatic switch from FAT12 to FAT16 at 16 MiB, sizes
// too small or too large, FAT16 forced on 1 MiB, and a FAT32 request.
TEST(FatGeometryTest, TypeFollowsSizeOrRequest) {
    struct Case {
        uint32_t kib;
        int requested;
        bool ok;
        int bits;
    };
    const Case cases[] = {
        {32, 0, true, 12},        {4096, 0, true, 12},       {16 * 1024 - 1, 0, true, 12},
        {16 * 1024, 0, true, 16}, {128 * 1024, 0, true, 16}, {64 * 1024, 12, true, 12},
        {1024, 16, false, 0},     {16, 0, false, 0},         {256 * 1024, 0, false, 0},
        {4096, 32, false, 0},
    };
    for (const Case& c : cases) {
        sim::FatGeometry g;
        std::string error;
        bool ok = sim::ComputeFatGeometry(c.kib * 2, c.requested, false, &g, &error);
        EXPECT_EQ(ok, c.ok) << c.kib << " KiB, FAT" << c.requested << ": " << error;
        // Geometry is checked only when both the expectation and the result are success; a
        // mismatch was already reported above.
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(g.fat_bits, c.bits) << c.kib;
        // The reader's rule decides the type by the cluster count.
        EXPECT_EQ(g.clusters < 4085, c.bits == 12) << c.kib;
        EXPECT_LT(g.clusters, 65525u);
        // The FAT holds sectors × 512 × 8 / bits entries, for example 4096 / 12 = 341 for one
        // FAT12 sector. It must cover every cluster plus the two reserved entries.
        uint64_t fat_entries = g.sectors_per_fat * 512ull * 8 / g.fat_bits;
        EXPECT_GE(fat_entries, g.clusters + 2ull) << c.kib;
        // The data area must end inside the volume.
        EXPECT_LE(g.FirstDataSector() + g.clusters * g.sectors_per_cluster, g.total_sectors);
    }
}

// Accepted names have at most eight characters, an optional extension of at most three, and allow
// lower case and some punctuation. Rejected are empty and dot names, over-long parts, several
// dots, a trailing dot, spaces, plus signs and path separators.
TEST(FatImageTest, NamesTheVolumeCanHold) {
    for (const char* name : {"IMG0001.RAW", "A", "README", "img0002.jpg", "A-B_C~1.$$$"})
        EXPECT_TRUE(sim::IsShortName(name)) << name;
    for (const char* name : {"", ".", "..", ".hidden", "LONGNAME9.TXT", "A.TEXT", "A.B.C",
                             "A B.TXT", "NAME.", "A+B.TXT", "A\\B", "A/B", "\xC3\xA9.TXT"})
        EXPECT_FALSE(sim::IsShortName(name)) << name;
}

struct ImageCase {
    const char* label;
    uint32_t kib;
    int fat_bits;
    bool partitioned;
};

// Makes gtest print the case label instead of raw bytes.
void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.label;
}

class FatImagePeerTest : public ::testing::TestWithParam<ImageCase> {};

// The host tree has nested folders, an empty file, a name that is not short, and a folder large
// enough to span clusters.
TEST_P(FatImagePeerTest, AcceptedByFsckAndMtools) {
    const ImageCase& c = GetParam();
    CameraFolder folder;
    const fs::path root = folder.path() / "card";
    folder.WriteFile("card/DCIM/100_NOVA/IMG0001.RAW", Pattern(310342, 1));
    folder.WriteFile("card/DCIM/100_NOVA/img0002.jpg", Pattern(5000, 2));
    folder.WriteFile("card/EMPTY.TXT", {});
    folder.WriteFile("card/a long file name.txt", Pattern(10, 3)); // not a short name: left out
    folder.WriteFile("card/DEEP/ER/AND/DEEPER/LEAF.BIN", Pattern(700, 4));
    // Enough entries that the folder spans several clusters.
    for (int i = 0; i < 80; ++i)
        folder.WriteFile("card/MANY/F" + std::to_string(i) + ".TXT", Pattern(i * 13, 5));

    sim::FatGeometry g;
    std::string error;
    ASSERT_TRUE(sim::ComputeFatGeometry(c.kib * 2, c.fat_bits, c.partitioned, &g, &error)) << error;
    std::vector<uint8_t> disk;
    sim::FatUsage usage;
    ASSERT_TRUE(sim::BuildFatImage(root, g, &disk, &usage, &error)) << error;
    ASSERT_EQ(disk.size(), static_cast<size_t>(g.DiskSectors()) * 512);
    // Each data cluster is either used or free, so the two together must fill the data area.
    EXPECT_EQ(usage.free_bytes + usage.used_clusters * g.ClusterBytes(),
              static_cast<uint64_t>(g.clusters) * g.ClusterBytes());
    if (c.partitioned) {
        // One partition entry pointing at the volume, and the boot sector there.
        EXPECT_EQ(wire::ReadLe32(&disk[454]), g.partition_start);
        EXPECT_EQ(wire::ReadLe32(&disk[458]), g.total_sectors);
        EXPECT_EQ(disk[450], c.fat_bits == 12 ? 0x01 : 0x04);
    } else {
        EXPECT_EQ(wire::ReadLe32(&disk[454]), 0u); // the reader falls back to sector 0
    }

    const fs::path image = folder.path() / "volume.img";
    // fsck.fat gets only the volume, from its first sector on, without the partition table.
    folder.WriteFile("volume.img",
                     std::vector<uint8_t>(disk.begin() + g.partition_start * 512, disk.end()));
    std::string out;
    // The -n flag makes fsck.fat check without changing anything. Exit 0 means there is nothing to
    // mend, and its summary must name the same cluster count.
    EXPECT_EQ(RunTool("fsck.fat -n '" + image.string() + "'", &out), 0) << out;
    EXPECT_NE(out.find(std::to_string(g.clusters) + " clusters"), std::string::npos) << out;

    // mtools reads the partitioned disk through the offset of the volume.
    const fs::path whole = folder.path() / "disk.img";
    folder.WriteFile("disk.img", disk);
    // The @@ suffix gives mtools the byte offset of the volume inside the disk image.
    const std::string drive =
        "-i '" + whole.string() + "@@" + std::to_string(g.partition_start * 512) + "' ";
    // -b -/ lists bare paths through every folder.
    ASSERT_EQ(RunTool("mdir " + drive + "-b -/ ::", &out), 0) << out;
    for (const char* path : {"::/DCIM/100_NOVA/IMG0001.RAW", "::/DCIM/100_NOVA/img0002.jpg",
                             "::/EMPTY.TXT", "::/DEEP/ER/AND/DEEPER/LEAF.BIN", "::/MANY/F79.TXT"})
        EXPECT_NE(out.find(path), std::string::npos) << path << "\n" << out;
    EXPECT_EQ(out.find("long"), std::string::npos) << out;

    // Copies out the large file and the last entry of the many-cluster folder, and compares both
    // with the host bytes. -n lets copy.bin be overwritten on the second pass.
    for (const char* name : {"DCIM/100_NOVA/IMG0001.RAW", "MANY/F79.TXT"}) {
        const fs::path copy = folder.path() / "copy.bin";
        ASSERT_EQ(RunTool("mcopy -n " + drive + "'::/" + name + "' '" + copy.string() + "'", &out),
                  0)
            << out;
        EXPECT_EQ(simtest::ReadFile(copy), simtest::ReadFile(root / name)) << name;
    }
}

// The four layouts cover both FAT types, with and without a partition table. The lambda names each
// instance after its label.
INSTANTIATE_TEST_SUITE_P(Layouts, FatImagePeerTest,
                         ::testing::Values(ImageCase{"Fat12Plain", 1024, 12, false},
                                           ImageCase{"Fat12Partitioned", 2048, 12, true},
                                           ImageCase{"Fat16Plain", 4096, 16, false},
                                           ImageCase{"Fat16Partitioned", 20 * 1024, 16, true}),
                         [](const auto& param_info) {
                             return std::string(param_info.param.label);
                         });

TEST(FatImageTest, RefusesWhatDoesNotFit) {
    CameraFolder folder;
    folder.WriteFile("card/BIG.BIN", Pattern(300 * 1024, 1));
    sim::FatGeometry g;
    std::string error;
    // 256 KiB with the type chosen automatically.
    ASSERT_TRUE(sim::ComputeFatGeometry(256 * 2, 0, false, &g, &error));
    std::vector<uint8_t> disk;
    // A null usage pointer is accepted. A failed build must leave disk empty.
    EXPECT_FALSE(sim::BuildFatImage(folder.path() / "card", g, &disk, nullptr, &error));
    EXPECT_NE(error.find("do not fit"), std::string::npos) << error;
    EXPECT_TRUE(disk.empty());

    fs::remove(folder.path() / "card/BIG.BIN");
    // Empty files take no data clusters, so this failure comes from the number of root folder
    // entries, not from space.
    for (int i = 0; i < 513; ++i)
        folder.WriteFile("card/F" + std::to_string(i), {});
    EXPECT_FALSE(sim::BuildFatImage(folder.path() / "card", g, &disk, nullptr, &error));
    EXPECT_NE(error.find("root folder"), std::string::npos) << error;
}

} // namespace
