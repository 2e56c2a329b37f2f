/*
 * Sends the camera's file operations to the object for the current protocol generation, chosen
 * again from the context at every call, and keeps the file list that Refresh rebuilds. Calls that
 * take an index check it against that list before the protocol sees it. They return
 * kStatusUnknownGeneration when no protocol object serves the camera's generation. The FAT volumes
 * of internal memory and card read their sectors through the context by way of a small adapter.
 * DownloadFile reads a whole file into the context's transfer buffer, then either converts a raw
 * picture or copies a JPEG to the destination.
 */
#include "camera/camera_storage.h"

#include "camera/camera_status.h"
#include "camera/storage_generations.h"

#include <cstdio>
#include <vector>

// The camera's FAT volumes, read sector by sector with opcode 0x52.
class CameraStorage::ContextSectors : public SectorSource {
  public:
    explicit ContextSectors(CameraContext& context) : context_(context) {}
    // Passes the call through unchanged; the context performs the sector read and fills in the
    // delivered byte count.
    int32_t ReadSectors(int medium, uint32_t first_sector, uint8_t* buffer, uint32_t length,
                        uint32_t* count) override {
        return context_.ReadSectors(medium, first_sector, buffer, length, count);
    }

  private:
    CameraContext& context_;
};

// Both volumes are handed *sectors_, so sectors_ has to be declared before them in the class to
// exist by then.
CameraStorage::CameraStorage(CameraContext& context, RawConverter converter)
    : context_(context), sectors_(std::make_unique<ContextSectors>(context)),
      internal_volume_(*sectors_, kMediumInternal), card_volume_(*sectors_, kMediumCard),
      converter_(converter), first_generation_(std::make_unique<FirstGeneration>(*this)),
      second_generation_(std::make_unique<SecondGeneration>(*this)) {}

// Defaulted here, where the protocol classes are complete, so the unique_ptr members can delete
// them.
CameraStorage::~CameraStorage() = default;

// Replaces everything after the last dot: "IMG0001.RAW" gives "IMG0001.JPG", and a name with no
// dot simply gains ".JPG".
std::string JpegName(const std::string& name) {
    size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".JPG";
}

// A failed context refresh returns before the list is rebuilt, so the previous file list stays as
// it was.
int32_t CameraStorage::Refresh() {
    int32_t status = context_.Refresh();
    if (status != kStatusOk) {
        return status;
    }
    return BuildFileList();
}

CameraStorage::Protocol* CameraStorage::CurrentProtocol() {
    return ForGeneration(context_.Generation(), first_generation_.get(), second_generation_.get());
}

int32_t CameraStorage::BuildFileList() {
    // Both lists are cleared even when the generation turns out to be unknown, which leaves no
    // files.
    files_.Reset();
    written_paths_.clear();
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr ? protocol->BuildFileList() : kStatusUnknownGeneration;
}

int32_t CameraStorage::ReadFileData(int32_t index, uint8_t* buffer, size_t capacity,
                                    size_t* count) {
    *count = 0;
    if (!files_.IsValid(index)) {
        return kStatusBadFileIndex;
    }
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr ? protocol->ReadFileData(*files_.At(index), buffer, capacity, count)
                               : kStatusUnknownGeneration;
}

int32_t CameraStorage::WriteFileData(int32_t medium, const std::string& path, const uint8_t* data,
                                     size_t size, size_t* count) {
    *count = 0;
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr ? protocol->WriteFileData(medium, path, data, size, count)
                               : kStatusUnknownGeneration;
}

int32_t CameraStorage::DeleteFile(int32_t index) {
    if (!files_.IsValid(index)) {
        return kStatusBadFileIndex;
    }
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr ? protocol->DeleteFile(*files_.At(index)) : kStatusUnknownGeneration;
}

int32_t CameraStorage::DeleteAllImages(int32_t medium) {
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr ? protocol->DeleteAllImages(medium) : kStatusUnknownGeneration;
}

int32_t CameraStorage::FormatMedium(int32_t medium) {
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr ? protocol->FormatMedium(medium) : kStatusUnknownGeneration;
}

// False when no protocol serves the current generation.
bool CameraStorage::ReceivesFiles() {
    Protocol* protocol = CurrentProtocol();
    return protocol != nullptr && protocol->ReceivesFiles();
}

std::string CameraStorage::GetFileName(int32_t index) const {
    return files_.IsValid(index) ? files_.At(index)->name : std::string();
}

std::string CameraStorage::GetFilePath(int32_t index) const {
    return files_.IsValid(index) ? files_.At(index)->camera_path : std::string();
}

int32_t CameraStorage::GetFileMedium(int32_t index) const {
    return files_.IsValid(index) ? files_.At(index)->medium : kStatusBadFileIndex;
}

int32_t CameraStorage::GetFileKind(int32_t index) const {
    return files_.IsValid(index) ? files_.At(index)->kind : kStatusBadFileIndex;
}

// The stored size is narrowed to int32_t for the result.
int32_t CameraStorage::GetFileSize(int32_t index) const {
    return files_.IsValid(index) ? static_cast<int32_t>(files_.At(index)->size)
                                 : kStatusBadFileIndex;
}

int32_t CameraStorage::GetFileReadStatus(int32_t index) const {
    const FileEntry* entry = files_.At(index);
    // A missing entry and a deleted entry both report kStatusBadFileIndex.
    if (entry == nullptr || entry->deleted) {
        return kStatusBadFileIndex;
    }
    // kFatBadVolume is translated by where the damage lies: a root entry becomes
    // kStatusDamagedVolume, and any other entry becomes kStatusDamagedFolder.
    if (entry->read_status != kFatBadVolume) {
        return entry->read_status;
    }
    return entry->kind == kFileKindRoot ? kStatusDamagedVolume : kStatusDamagedFolder;
}

int32_t CameraStorage::DownloadFile(int32_t index, const std::string& destination, uint32_t flags) {
    int32_t kind = GetFileKind(index);
    // An invalid index makes GetFileKind return kStatusBadFileIndex, which ends up here as
    // kStatusNotDownloadable.
    if (kind != kFileKindRaw && kind != kFileKindJpeg) {
        return kStatusNotDownloadable;
    }
    size_t count = 0;
    // The file is read whole into the context's transfer buffer, which both branches below then
    // use.
    int32_t result =
        ReadFileData(index, context_.transfer_buffer(), context_.transfer_capacity(), &count);
    if (result != kStatusOk) {
        return result;
    }
    if (kind == kFileKindRaw) {
        return ConvertRaw(context_.transfer_buffer(), count, destination, flags, index);
    }
    std::FILE* out = std::fopen(destination.c_str(), "wb");
    if (out == nullptr) {
        return kStatusWriteFailed;
    }
    size_t size = static_cast<size_t>(files_.At(index)->size);
    bool written = std::fwrite(context_.transfer_buffer(), 1, size, out) == size;
    // fclose sits on the left of && so the file is always closed, and a close that fails counts as
    // a failed write.
    written = std::fclose(out) == 0 && written;
    return written ? kStatusOk : kStatusWriteFailed;
}
