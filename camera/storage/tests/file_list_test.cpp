// The file list built from a real camera volume, and the kind rules.
#include "camera/storage/fat_volume.h"
#include "camera/storage/file_list.h"
#include "camera/storage/tests/fat_image.h"

#include <gtest/gtest.h>

namespace {

// These cases show JPG is a picture only inside 100_NOVA and RAW in any folder, both
// case-sensitive; JPG takes the IMG and PIC prefixes, RAW only IMG, and a name with another
// extension after it is Other.
TEST(KindOfFileTest, Rules) {
    struct Case {
        const char* name;
        const char* folder;
        int32_t kind;
    };
    for (const Case& c :
         {Case{"IMG0007.JPG", "100_NOVA", kFileKindJpeg},
          Case{"IMG0007.JPG", "DCIM", kFileKindOther},
          Case{"img0007.jpg", "100_NOVA", kFileKindOther},
          Case{"PIC0007.JPG", "100_NOVA", kFileKindJpeg}, Case{"IMG0007.RAW", "DCIM", kFileKindRaw},
          Case{"IMG0007.RAW", "", kFileKindRaw}, Case{"PIC0007.RAW", "100_NOVA", kFileKindOther},
          Case{"IMG0007.raw", "100_NOVA", kFileKindOther},
          Case{"IMG.RAW.TXT", "100_NOVA", kFileKindOther},
          Case{"IMGRAW", "100_NOVA", kFileKindOther}}) {
        EXPECT_EQ(KindOfFile(c.name, c.folder), c.kind) << c.name << " in " << c.folder;
    }
}

TEST(FileListTest, CountsAndValidityBeforeAndAfterReset) {
    FileList list;
    // Before Reset entries_ is empty, so Count gives 0 - 1 and no index is valid.
    EXPECT_EQ(list.Count(), -1);
    EXPECT_FALSE(list.IsValid(0));
    list.Reset();
    EXPECT_EQ(list.Count(), 0);
    // The second root is linked as the first root's next sibling.
    int32_t flash = list.AddRoot(kMediumInternal, "Flash");
    int32_t card = list.AddRoot(kMediumCard, "Card");
    EXPECT_EQ(list.At(flash)->next_sibling, card);
    FileEntry picture;
    picture.medium = kMediumCard;
    picture.kind = kFileKindRaw;
    // previous -1 makes the picture the card's first child.
    int32_t index = list.AddChild(card, -1, picture);
    EXPECT_EQ(list.At(card)->first_child, index);
    // Entry 0 is the placeholder Reset puts in place and is never a valid file.
    EXPECT_FALSE(list.IsValid(0));
    EXPECT_TRUE(list.IsValid(list.Count()));
    EXPECT_FALSE(list.IsValid(list.Count() + 1));
    EXPECT_EQ(list.CountFiles(kMediumCard, kFileKindRaw), 1);
    // A deleted entry keeps its index but drops out of IsValid and CountFiles.
    list.At(index)->deleted = true;
    EXPECT_FALSE(list.IsValid(index));
    EXPECT_EQ(list.CountFiles(kMediumCard, kFileKindRaw), 0);
    // Reset also drops the link to the earlier roots, so the new first root has no sibling.
    list.Reset();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.AddRoot(kMediumCard, "Card"), 1);
    EXPECT_EQ(list.At(1)->next_sibling, -1);
}

TEST(FileListTest, AddsAVolumeTreeWithPathsKindsAndLinks) {
    // FAT16 at partition sector 32 with a volume label, which does not become an entry.
    FatImage image({16, 9000, 1, 512, 32, "CARD"});
    image.MakeFolder("DCIM");
    image.MakeFolder("DCIM/100_NOVA");
    image.AddFile("DCIM/100_NOVA/IMG0001.RAW", 3000);
    image.AddFile("DCIM/100_NOVA/IMG0002.JPG", 700);
    image.AddFile("DCIM/IMG0003.JPG", 5);
    MemorySectorSource source(image.Bytes());
    FatVolume volume(source, kMediumCard);
    ASSERT_EQ(volume.Mount(), 0);
    std::unique_ptr<DirNode> root;
    ASSERT_EQ(volume.ReadRootFolder(&root), 0);

    FileList list;
    list.Reset();
    int32_t card = list.AddRoot(kMediumCard, "Card");
    list.AddNodes(card, root.get());
    // Card, DCIM, 100_NOVA, its two pictures and IMG0003.JPG; the label adds no entry.
    ASSERT_EQ(list.Count(), 6);
    struct Expected {
        const char* path;
        int32_t kind;
        int64_t size;
    };
    // Numbering is depth first, so 100_NOVA's two files (4 and 5) come before DCIM's own file (6);
    // folders have size -1, and a JPG directly under DCIM is Other by KindOfFile's rules.
    const Expected expected[] = {{"\\DCIM", kFileKindFolder, -1},
                                 {"\\DCIM\\100_NOVA", kFileKindFolder, -1},
                                 {"\\DCIM\\100_NOVA\\IMG0001.RAW", kFileKindRaw, 3000},
                                 {"\\DCIM\\100_NOVA\\IMG0002.JPG", kFileKindJpeg, 700},
                                 {"\\DCIM\\IMG0003.JPG", kFileKindOther, 5}};
    // expected[0] describes entry 2, the first entry after the card's root.
    for (int32_t i = 2; i <= 6; ++i) {
        const FileEntry* entry = list.At(i);
        EXPECT_EQ(entry->camera_path, expected[i - 2].path);
        EXPECT_EQ(entry->kind, expected[i - 2].kind) << entry->camera_path;
        EXPECT_EQ(entry->size, expected[i - 2].size) << entry->camera_path;
        EXPECT_EQ(entry->medium, kMediumCard);
    }
    EXPECT_EQ(list.At(4)->name, "IMG0001.RAW");
    // Card -> DCIM -> {100_NOVA -> {RAW, JPG}, IMG0003.JPG}
    EXPECT_EQ(list.At(1)->first_child, 2);
    EXPECT_EQ(list.At(2)->first_child, 3);
    EXPECT_EQ(list.At(3)->first_child, 4);
    EXPECT_EQ(list.At(4)->next_sibling, 5);
    EXPECT_EQ(list.At(5)->next_sibling, -1);
    EXPECT_EQ(list.At(3)->next_sibling, 6);
    EXPECT_EQ(list.CountFiles(kMediumCard, kFileKindRaw), 1);
    EXPECT_EQ(list.CountFiles(kMediumCard, kFileKindJpeg), 1);
}

} // namespace
