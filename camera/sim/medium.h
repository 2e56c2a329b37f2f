// One storage medium of the simulated camera, backed by a host folder: the
// FAT image the host reads through sectors, the current folder of the file
// commands, and the file operations that change the folder and the image.
#ifndef CAMERA_SIM_MEDIUM_H
#define CAMERA_SIM_MEDIUM_H

#include "camera/sim/camera_settings.h"
#include "camera/sim/fat_volume.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct Picture {
    std::string name; // as on the medium, e.g. "IMG0001.RAW"
    uint64_t size = 0;
};

class Medium {
  public:
    Medium(std::filesystem::path root, const MediumSettings& settings);

    // Creates the folder of a present medium when it is missing and builds the image.
    bool Load(std::string* error);

    bool present() const { return settings_.present; }
    bool write_protected() const { return settings_.write_protected; }
    const std::vector<uint8_t>& disk() const { return disk_; }
    const FatGeometry& geometry() const { return geometry_; }
    uint64_t capacity_bytes() const;
    uint64_t free_bytes() const { return usage_.free_bytes; }

    // Second-generation file commands on the current folder; each answers a
    // status byte (camera/sim/status_codes.h).
    uint8_t ChangeFolder(const std::string& name); // "\" is the root
    uint8_t MakeFolder(const std::string& name);
    uint8_t ReadFile(const std::string& name, std::vector<uint8_t>* data) const;
    uint8_t WriteFile(const std::string& name, const std::vector<uint8_t>& data);
    uint8_t DeleteFile(const std::string& name);
    uint8_t Format();

    // First generation: the files at the medium's root and in \DCIM\100_NOVA,
    // addressed by name alone.
    std::vector<Picture> Pictures() const;
    bool ReadPicture(const std::string& name, std::vector<uint8_t>* data) const;
    bool DeletePicture(const std::string& name);
    bool DeleteAllPictures();

  private:
    bool Rebuild(std::string* error);
    uint8_t Changed(); // rebuilds after a change; the status of the result
    uint8_t Writable() const;
    std::vector<std::filesystem::path> PictureFolders() const;
    std::filesystem::path FindPicture(const std::string& name) const;

    std::filesystem::path root_;
    std::filesystem::path current_;
    MediumSettings settings_;
    FatGeometry geometry_;
    std::vector<uint8_t> disk_;
    FatUsage usage_;
};

} // namespace sim

#endif
