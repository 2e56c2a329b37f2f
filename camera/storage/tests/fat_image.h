// Real FAT volumes for tests, made by mkfs.fat and filled with mtools.
#ifndef CAMERA_STORAGE_TESTS_FAT_IMAGE_H
#define CAMERA_STORAGE_TESTS_FAT_IMAGE_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct FatImageLayout {
    int fat_bits = 12;
    uint32_t volume_sectors = 2048;
    int sectors_per_cluster = 1;
    int root_entries = 64;
    uint32_t partition_start = 0; // 0: no partition table
    std::string label;            // volume label, none when empty
};

class FatImage {
  public:
    explicit FatImage(const FatImageLayout& layout);
    ~FatImage();
    FatImage(const FatImage&) = delete;
    FatImage& operator=(const FatImage&) = delete;

    // Paths on the volume are written with "/", such as "DCIM/100_NOVA".
    void MakeFolder(const std::string& path);
    // Makes each folder in turn, parents first, with one mmd run.
    void MakeFolders(const std::vector<std::string>& paths);
    void AddFile(const std::string& path, size_t size);
    // Copies files of the given sizes into folder with one mcopy run.
    void AddFiles(const std::string& folder,
                  const std::vector<std::pair<std::string, size_t>>& files);
    void Delete(const std::string& path);
    // The whole disk: partition table (when asked for) and volume.
    std::vector<uint8_t> Bytes() const;

  private:
    void Run(const std::string& command) const;
    std::string Image() const;
    void WriteContent(const std::string& host_path, size_t size) const;

    std::string folder_;
    std::string image_;
    uint32_t partition_start_;
};

#endif
