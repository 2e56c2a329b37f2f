// Where a FAT volume's sectors come from: the camera over USB, or bytes in
// memory for tests and fuzzing.
#ifndef CAMERA_STORAGE_SECTOR_SOURCE_H
#define CAMERA_STORAGE_SECTOR_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kSectorSize = 512;

class SectorSource {
  public:
    virtual ~SectorSource() = default;
    // Reads length bytes (whole sectors) from first_sector of medium into
    // buffer and stores the bytes really read in count. Returns a camera
    // status: 0 on success.
    virtual int32_t ReadSectors(int medium, uint32_t first_sector, uint8_t* buffer, uint32_t length,
                                uint32_t* count) = 0;
};

// A volume image held in memory. Reads past its end fail; a read that starts
// inside and runs past the end is short, as with a real device.
class MemorySectorSource : public SectorSource {
  public:
    explicit MemorySectorSource(std::vector<uint8_t> image) : image_(std::move(image)) {}
    int32_t ReadSectors(int medium, uint32_t first_sector, uint8_t* buffer, uint32_t length,
                        uint32_t* count) override;
    // Number of ReadSectors calls so far.
    size_t reads() const { return reads_; }

  private:
    std::vector<uint8_t> image_;
    size_t reads_ = 0;
};

#endif
