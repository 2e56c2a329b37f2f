// Feeds arbitrary bytes to the FAT reader as a camera volume and builds the
// file list from what it finds.
#include "camera/storage/fat_volume.h"
#include "camera/storage/file_list.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemorySectorSource source(std::vector<uint8_t>(data, data + size));
    FatVolume volume(source, kMediumCard);
    if (volume.Mount() != 0) {
        return 0;
    }
    std::unique_ptr<DirNode> root;
    volume.ReadRootFolder(&root);
    FileList list;
    list.Reset();
    list.AddNodes(list.AddRoot(kMediumCard, "Card"), root.get());
    return 0;
}
