// The storage operations that differ between the two protocol generations:
// one object per generation behind one interface, so CameraStorage picks
// the camera's generation once per call instead of switching in every
// operation. Private to the storage sources.
#ifndef CAMERA_STORAGE_GENERATIONS_H
#define CAMERA_STORAGE_GENERATIONS_H

#include "camera/camera_storage.h"

class CameraStorage::Protocol {
  public:
    explicit Protocol(CameraStorage& storage) : storage_(storage) {}
    virtual ~Protocol() = default;
    Protocol(const Protocol&) = delete;
    Protocol& operator=(const Protocol&) = delete;

    // Fills the emptied file list from what the last refresh read.
    virtual int32_t BuildFileList() = 0;
    virtual int32_t ReadFileData(const FileEntry& entry, uint8_t* buffer, size_t capacity,
                                 size_t* count) = 0;
    virtual int32_t WriteFileData(int32_t medium, const std::string& path, const uint8_t* data,
                                  size_t size, size_t* count) = 0;
    virtual int32_t DeleteFile(FileEntry& entry) = 0;
    virtual int32_t DeleteAllImages(int32_t medium) = 0;
    virtual int32_t FormatMedium(int32_t medium) = 0;
    // Whether the camera can store files the host sends (the JPEG that
    // replaces a raw picture).
    virtual bool ReceivesFiles() const = 0;

  protected:
    CameraStorage& storage_;
};

// 16-byte commands; the file list comes from the refresh's directory reply.
class CameraStorage::FirstGeneration final : public CameraStorage::Protocol {
  public:
    using Protocol::Protocol;
    int32_t BuildFileList() override;
    int32_t ReadFileData(const FileEntry& entry, uint8_t* buffer, size_t capacity,
                         size_t* count) override;
    int32_t WriteFileData(int32_t medium, const std::string& path, const uint8_t* data, size_t size,
                          size_t* count) override;
    int32_t DeleteFile(FileEntry& entry) override;
    int32_t DeleteAllImages(int32_t medium) override;
    int32_t FormatMedium(int32_t medium) override;
    bool ReceivesFiles() const override { return false; }

  private:
    // Clearing and formatting are refused in the boot loader, except on
    // early revision-2 firmware.
    bool MediumChangeAllowed() const;
};

// Command and status blocks; the file list comes from the FAT volumes.
class CameraStorage::SecondGeneration final : public CameraStorage::Protocol {
  public:
    using Protocol::Protocol;
    int32_t BuildFileList() override;
    int32_t ReadFileData(const FileEntry& entry, uint8_t* buffer, size_t capacity,
                         size_t* count) override;
    int32_t WriteFileData(int32_t medium, const std::string& path, const uint8_t* data, size_t size,
                          size_t* count) override;
    int32_t DeleteFile(FileEntry& entry) override;
    int32_t DeleteAllImages(int32_t medium) override;
    int32_t FormatMedium(int32_t medium) override;
    bool ReceivesFiles() const override { return true; }

  private:
    void AddVolume(int32_t medium, const char* name, FatVolume& volume);
    // Changes to the folder of path (making missing ones when create is
    // set), checks that size bytes fit the camera's transfer size and
    // capacity, and runs exchange for opcode 0x54 on the file's name;
    // *count becomes size on success.
    template <typename Exchange>
    int32_t FileDataCommand(int32_t medium, const std::string& path, bool create, uint64_t size,
                            uint64_t capacity, size_t* count, Exchange exchange);
    uint64_t MaxTransferSize();
};

#endif
