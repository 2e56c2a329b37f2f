// What the camera layer knows about the camera's storage and does with it:
// the file list built at every Refresh, reading, writing and deleting files,
// clearing and formatting a medium, and downloading a picture as a JPEG.
#ifndef CAMERA_CAMERA_STORAGE_H
#define CAMERA_CAMERA_STORAGE_H

#include "camera/camera_context.h"
#include "camera/raw_converter.h"
#include "camera/storage/fat_volume.h"
#include "camera/storage/file_list.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

// DownloadFile flags.
constexpr uint32_t kDownloadAttachRaw = 0x01000000; // embed the raw file in the JPEG
constexpr uint32_t kDownloadCopyBack = 0x04000000;  // replace the raw picture on the camera

// Where the camera keeps its pictures, and the JPEG that replaces a raw one.
constexpr char kPictureFolder[] = "\\DCIM\\100_NOVA\\";

class CameraStorage {
  public:
    // Raw pictures are downloaded through converter; without one their
    // download fails with kStatusProcessingFailed.
    explicit CameraStorage(CameraContext& context, RawConverter converter = nullptr);
    ~CameraStorage();
    CameraStorage(const CameraStorage&) = delete;
    CameraStorage& operator=(const CameraStorage&) = delete;

    // Refreshes the context and rebuilds the file list from what it read.
    int32_t Refresh();
    int32_t BuildFileList();

    int32_t GetFileCount() const { return files_.Count(); }
    bool IsFileValid(int32_t index) const { return files_.IsValid(index); }
    // Empty for an invalid index.
    std::string GetFileName(int32_t index) const;
    std::string GetFilePath(int32_t index) const;
    // kStatusBadFileIndex for an invalid index.
    int32_t GetFileMedium(int32_t index) const;
    int32_t GetFileKind(int32_t index) const;
    int32_t GetFileSize(int32_t index) const;
    int32_t GetFileReadStatus(int32_t index) const;
    int32_t CountFiles(int32_t medium, int32_t kind) const {
        return files_.CountFiles(medium, kind);
    }
    const FileList& files() const { return files_; }

    int32_t ReadFileData(int32_t index, uint8_t* buffer, size_t capacity, size_t* count);
    int32_t WriteFileData(int32_t medium, const std::string& path, const uint8_t* data, size_t size,
                          size_t* count);
    // Changes the camera's current folder to the folder part of path, from
    // the root, making missing folders when create is set; *name receives
    // the last component.
    int32_t ChangeFolder(int32_t medium, const std::string& path, bool create, std::string* name);
    int32_t DeletePath(int32_t medium, const std::string& path);
    int32_t DeleteFile(int32_t index);
    int32_t DeleteAllImages(int32_t medium);
    int32_t FormatMedium(int32_t medium);

    // Reads file index and stores it at destination: raw pictures converted
    // to a picture whose format follows the destination's extension, JPEG
    // pictures copied unchanged.
    int32_t DownloadFile(int32_t index, const std::string& destination, uint32_t flags);
    int32_t ConvertRaw(const uint8_t* data, size_t size, const std::string& destination,
                       uint32_t flags, int32_t index);

    void SetParameterFile(const std::string& path) { parameter_file_ = path; }
    const std::string& parameter_file() const { return parameter_file_; }

  private:
    class ContextSectors;
    // What differs between the protocol generations (storage_generations.h):
    // one object each, chosen by the camera's release number at every call;
    // null for a generation the host does not speak.
    class Protocol;
    class FirstGeneration;
    class SecondGeneration;
    Protocol* CurrentProtocol();
    // Whether the camera can store the JPEG that replaces a raw picture.
    bool ReceivesFiles();
    // Second generation: one command without a data phase, naming a file or folder.
    int32_t SendNamed(uint8_t opcode, int32_t medium, const std::string& name,
                      wire::StatusBlock* status);
    // Replaces raw picture index on the camera by the JPEG bytes; keeps the
    // raw picture when the JPEG's name is taken on that medium.
    int32_t CopyBack(const std::vector<uint8_t>& jpeg, int32_t index);
    // True when medium holds path (compared as FAT does, ignoring case)
    // in the list or since the list was built.
    bool CameraPathTaken(int32_t medium, const std::string& path) const;

    CameraContext& context_;
    std::unique_ptr<ContextSectors> sectors_;
    FatVolume internal_volume_;
    FatVolume card_volume_;
    FileList files_;
    // Medium and upper-cased path of every file written since the list was built.
    std::set<std::pair<int32_t, std::string>> written_paths_;
    std::string parameter_file_;
    RawConverter converter_;
    std::unique_ptr<Protocol> first_generation_;
    std::unique_ptr<Protocol> second_generation_;
};

// The camera's JPEG name for a picture: everything from the last "." of
// name replaced by ".JPG" (appended when there is no ".").
std::string JpegName(const std::string& name);

#endif
