/*
 * Builds a FAT disk image in a new temporary folder and changes it by running mkfs.fat and mtools
 * through the shell. The constructor sizes the file, writes an MBR first when the layout asks for
 * a partition, and then formats the volume at that sector offset. Later edits reach the same
 * volume through the "-i file@@offset" form that Image returns. A failing command throws, and the
 * destructor removes the folder with the image and any content files.
 */
#include "camera/storage/tests/fat_image.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace {

std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

void PutLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

} // namespace

FatImage::FatImage(const FatImageLayout& layout) : partition_start_(layout.partition_start) {
    char pattern[] = "/tmp/fatimageXXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    folder_ = pattern;
    image_ = folder_ + "/disk.img";
    uint64_t disk_sectors = uint64_t{layout.partition_start} + layout.volume_sectors;
    { std::ofstream create(image_, std::ios::binary); }
    // Zero-filled to the partition gap plus the volume, for example (63 + 2048) * 512 = 1080832
    // bytes.
    std::filesystem::resize_file(image_, disk_sectors * 512);
    if (layout.partition_start != 0) {
        std::vector<uint8_t> mbr(512, 0);
        // First MBR partition entry: its type byte is FAT12 or FAT16, its start sector is at 454
        // and its sector count at 458, and the 0x55AA signature closes the sector.
        mbr[446 + 4] = layout.fat_bits == 12 ? 0x01 : 0x06;
        PutLe32(mbr, 454, layout.partition_start);
        PutLe32(mbr, 458, layout.volume_sectors);
        mbr[510] = 0x55;
        mbr[511] = 0xAA;
        std::fstream disk(image_, std::ios::binary | std::ios::in | std::ios::out);
        disk.write(reinterpret_cast<const char*>(mbr.data()), 512);
    }
    // -a turns off alignment and -R 1 keeps one reserved sector, so the layout's numbers alone fix
    // where FATs, root folder and data lie; --offset formats at the partition start.
    std::string command = "mkfs.fat -a -F " + std::to_string(layout.fat_bits) + " -s " +
                          std::to_string(layout.sectors_per_cluster) + " -r " +
                          std::to_string(layout.root_entries) + " -R 1 --offset " +
                          std::to_string(layout.partition_start);
    if (!layout.label.empty()) {
        command += " -n " + Quoted(layout.label);
    }
    // mkfs.fat takes the size in 1024-byte blocks, so 2048 sectors become 1024.
    Run(command + " " + Quoted(image_) + " " + std::to_string(layout.volume_sectors / 2));
}

FatImage::~FatImage() {
    std::filesystem::remove_all(folder_);
}

void FatImage::Run(const std::string& command) const {
    std::string quiet = "MTOOLS_SKIP_CHECK=1 " + command + " >/dev/null 2>&1";
    if (std::system(quiet.c_str()) != 0) {
        throw std::runtime_error("failed: " + command);
    }
}

std::string FatImage::Image() const {
    // The mtools @@ suffix is a byte offset, so a volume at sector 63 is reached at byte 32256.
    return "-i " + Quoted(image_ + "@@" + std::to_string(uint64_t{partition_start_} * 512));
}

void FatImage::WriteContent(const std::string& host_path, size_t size) const {
    std::ofstream out(host_path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < size; ++i) {
        // Byte i is i * 7 + size truncated to 8 bits, so files of different sizes get different
        // contents.
        out.put(static_cast<char>(i * 7 + size));
    }
}

void FatImage::MakeFolder(const std::string& path) {
    MakeFolders({path});
}

void FatImage::MakeFolders(const std::vector<std::string>& paths) {
    std::string command = "mmd " + Image();
    for (const std::string& path : paths) {
        command += " " + Quoted("::/" + path);
    }
    Run(command);
}

void FatImage::AddFile(const std::string& path, size_t size) {
    std::string source = folder_ + "/content";
    WriteContent(source, size);
    Run("mcopy -o " + Image() + " " + Quoted(source) + " " + Quoted("::/" + path));
}

void FatImage::AddFiles(const std::string& folder,
                        const std::vector<std::pair<std::string, size_t>>& files) {
    std::string staging = folder_ + "/staging";
    // Emptied each time so that only this call's files sit in the staging folder.
    std::filesystem::remove_all(staging);
    std::filesystem::create_directory(staging);
    std::string command = "mcopy -o " + Image();
    for (const auto& [name, size] : files) {
        WriteContent(staging + "/" + name, size);
        command += " " + Quoted(staging + "/" + name);
    }
    Run(command + " " + Quoted("::/" + folder + "/"));
}

void FatImage::Delete(const std::string& path) {
    Run("mdel " + Image() + " " + Quoted("::/" + path));
}

std::vector<uint8_t> FatImage::Bytes() const {
    std::ifstream in(image_, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}
