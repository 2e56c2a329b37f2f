#include "camera/camera_storage.h"

#include "camera/camera_status.h"
#include "camera/directory_reply.h"

#include <cstdio>
#include <vector>

// The camera's FAT volumes, read sector by sector with opcode 0x52.
class CameraStorage::ContextSectors : public SectorSource {
  public:
    explicit ContextSectors(CameraContext& context) : context_(context) {}
    int32_t ReadSectors(int medium, uint32_t first_sector, uint8_t* buffer, uint32_t length,
                        uint32_t* count) override {
        return context_.ReadSectors(medium, first_sector, buffer, length, count);
    }

  private:
    CameraContext& context_;
};

CameraStorage::CameraStorage(CameraContext& context, RawConverter converter)
    : context_(context), sectors_(std::make_unique<ContextSectors>(context)),
      internal_volume_(*sectors_, kMediumInternal), card_volume_(*sectors_, kMediumCard),
      converter_(converter) {}

CameraStorage::~CameraStorage() = default;

std::string JpegName(const std::string& name) {
    size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + ".JPG";
}

int32_t CameraStorage::Refresh() {
    int32_t status = context_.Refresh();
    if (status != kStatusOk) {
        return status;
    }
    return BuildFileList();
}

int32_t CameraStorage::BuildFileList() {
    files_.Reset();
    written_paths_.clear();
    switch (context_.Generation()) {
    case ProtocolGeneration::First:
        BuildFirstGenerationList();
        return kStatusOk;
    case ProtocolGeneration::Second:
        if (context_.GetProperty(kPropertyInternalPresent, nullptr) != 0) {
            AddVolume(kMediumInternal, "Flash", internal_volume_);
        }
        if (context_.GetProperty(kPropertyCardPresent, nullptr) != 0) {
            AddVolume(kMediumCard, "Card", card_volume_);
        }
        return kStatusOk;
    case ProtocolGeneration::Unknown:
        break;
    }
    return kStatusUnknownGeneration;
}

void CameraStorage::BuildFirstGenerationList() {
    DirectoryReply reply;
    if (!ParseDirectoryReply(context_.transfer_buffer(), context_.transfer_capacity(), &reply)) {
        return;
    }
    for (const DirectorySection& section : reply.sections) {
        int32_t medium = kMediumUnknown;
        const char* name = "";
        if (section.medium_id == wire::kSectionInternal) {
            medium = kMediumInternal;
            name = "Internal";
        } else if (section.medium_id == wire::kSectionCard) {
            medium = kMediumCard;
            name = "Card";
        }
        int32_t root = files_.AddRoot(medium, name);
        int32_t previous = -1;
        for (const DirectoryPicture& picture : section.pictures) {
            FileEntry entry;
            entry.medium = medium;
            entry.kind = kFileKindRaw;
            entry.name = picture.name;
            entry.size = picture.size;
            previous = files_.AddChild(root, previous, std::move(entry));
        }
    }
}

void CameraStorage::AddVolume(int32_t medium, const char* name, FatVolume& volume) {
    int32_t root = files_.AddRoot(medium, name);
    int32_t status = volume.Mount();
    std::unique_ptr<DirNode> first;
    if (status == kStatusOk) {
        status = volume.ReadRootFolder(&first);
    }
    // A medium that cannot be read is reported, never shown as empty.
    files_.At(root)->read_status = status;
    files_.AddNodes(root, first.get());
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

int32_t CameraStorage::GetFileSize(int32_t index) const {
    return files_.IsValid(index) ? static_cast<int32_t>(files_.At(index)->size)
                                 : kStatusBadFileIndex;
}

int32_t CameraStorage::GetFileReadStatus(int32_t index) const {
    const FileEntry* entry = files_.At(index);
    if (entry == nullptr || entry->deleted) {
        return kStatusBadFileIndex;
    }
    if (entry->read_status != kFatBadVolume) {
        return entry->read_status;
    }
    return entry->kind == kFileKindRoot ? kStatusDamagedVolume : kStatusDamagedFolder;
}

int32_t CameraStorage::SendNamed(uint8_t opcode, int32_t medium, const std::string& name,
                                 wire::StatusBlock* status) {
    wire::CommandBlock command;
    command.opcode = opcode;
    command.medium = static_cast<uint8_t>(medium);
    command.SetName(name);
    return context_.ExchangeNone(&command, status);
}

int32_t CameraStorage::ChangeFolder(int32_t medium, const std::string& path, bool create,
                                    std::string* name) {
    wire::StatusBlock status;
    if (!path.empty() && path[0] == '\\') {
        int32_t result = SendNamed(wire::kGen2ChangeFolder, medium, wire::kRootFolderName, &status);
        if (result != kStatusOk) {
            return result;
        }
    }
    size_t last = path.rfind('\\');
    if (last != std::string::npos) {
        size_t start = 0;
        while (start < last) {
            size_t end = path.find('\\', start);
            if (end > last) {
                end = last;
            }
            std::string component = path.substr(start, end - start);
            start = end + 1;
            if (component.empty()) {
                continue;
            }
            int32_t result = SendNamed(wire::kGen2ChangeFolder, medium, component, &status);
            if (result == kStatusCameraRefused && create &&
                status.status == wire::kStatusNoSuchFolder) {
                result = SendNamed(wire::kGen2MakeFolder, medium, component, &status);
                if (result == kStatusOk) {
                    result = SendNamed(wire::kGen2ChangeFolder, medium, component, &status);
                }
            }
            if (result != kStatusOk) {
                return result;
            }
        }
    }
    *name = last == std::string::npos ? path : path.substr(last + 1);
    return kStatusOk;
}

int32_t CameraStorage::ReadFileData(int32_t index, uint8_t* buffer, size_t capacity,
                                    size_t* count) {
    *count = 0;
    if (!files_.IsValid(index)) {
        return kStatusBadFileIndex;
    }
    const FileEntry& entry = *files_.At(index);
    switch (context_.Generation()) {
    case ProtocolGeneration::First: {
        if (entry.kind != kFileKindRaw) {
            return kStatusBadFileIndex;
        }
        if (!context_.SendShortCommand(wire::kGen1ReadFile, static_cast<uint8_t>(entry.medium), 0,
                                       entry.name.c_str())) {
            return kStatusSendFailed;
        }
        size_t read = 0;
        if (context_.transport().ReadReply(buffer, capacity, &read) != kStatusOk) {
            return kStatusReceiveFailed;
        }
        *count = read;
        return kStatusOk;
    }
    case ProtocolGeneration::Second: {
        if (entry.kind != kFileKindOther && entry.kind != kFileKindRaw &&
            entry.kind != kFileKindJpeg) {
            return kStatusBadFileIndex;
        }
        std::string name;
        int32_t result = ChangeFolder(entry.medium, entry.camera_path, false, &name);
        if (result != kStatusOk) {
            return result;
        }
        uint64_t size = static_cast<uint64_t>(entry.size);
        if (size > MaxTransferSize() || size > capacity) {
            return kStatusFileTooLarge;
        }
        wire::CommandBlock command;
        command.opcode = wire::kGen2FileData;
        command.medium = static_cast<uint8_t>(entry.medium);
        command.SetName(name);
        wire::StatusBlock status;
        result = context_.ExchangeIn(&command, &status, buffer, static_cast<uint32_t>(size));
        if (result == kStatusOk) {
            *count = static_cast<size_t>(size);
        }
        return result;
    }
    case ProtocolGeneration::Unknown:
        break;
    }
    return kStatusUnknownGeneration;
}

int32_t CameraStorage::WriteFileData(int32_t medium, const std::string& path, const uint8_t* data,
                                     size_t size, size_t* count) {
    *count = 0;
    switch (context_.Generation()) {
    case ProtocolGeneration::First:
        return kStatusWrongGeneration;
    case ProtocolGeneration::Second: {
        std::string name;
        int32_t result = ChangeFolder(medium, path, true, &name);
        if (result != kStatusOk) {
            return result;
        }
        if (size > MaxTransferSize()) {
            return kStatusFileTooLarge;
        }
        wire::CommandBlock command;
        command.opcode = wire::kGen2FileData;
        command.medium = static_cast<uint8_t>(medium);
        command.SetName(name);
        wire::StatusBlock status;
        result = context_.ExchangeOut(&command, &status, data, static_cast<uint32_t>(size));
        if (result == kStatusOk) {
            *count = size;
        }
        return result;
    }
    case ProtocolGeneration::Unknown:
        break;
    }
    return kStatusUnknownGeneration;
}

int32_t CameraStorage::DeletePath(int32_t medium, const std::string& path) {
    std::string name;
    int32_t result = ChangeFolder(medium, path, false, &name);
    if (result != kStatusOk) {
        return result;
    }
    wire::StatusBlock status;
    return SendNamed(wire::kGen2DeleteFile, medium, name, &status);
}

int32_t CameraStorage::DeleteFile(int32_t index) {
    if (!files_.IsValid(index)) {
        return kStatusBadFileIndex;
    }
    FileEntry& entry = *files_.At(index);
    switch (context_.Generation()) {
    case ProtocolGeneration::First:
        if (entry.kind != kFileKindRaw) {
            return kStatusBadFileIndex;
        }
        if (!context_.SendShortCommand(wire::kGen1DeleteFile, static_cast<uint8_t>(entry.medium), 0,
                                       entry.name.c_str())) {
            return kStatusSendFailed;
        }
        entry.deleted = true;
        return kStatusOk;
    case ProtocolGeneration::Second: {
        int32_t result = DeletePath(entry.medium, entry.camera_path);
        // The camera may have removed the file before refusing.
        entry.deleted = true;
        return result;
    }
    case ProtocolGeneration::Unknown:
        break;
    }
    return kStatusUnknownGeneration;
}

uint64_t CameraStorage::MaxTransferSize() {
    return static_cast<uint32_t>(context_.GetProperty(kPropertyMaxTransferSize, nullptr));
}

bool CameraStorage::MediumChangeAllowed() const {
    const wire::DeviceInfoBlock& info = context_.info();
    if (info.firmware_mode != wire::kFirmwareBootLoader) {
        return true;
    }
    return info.hardware_revision == 2 && info.firmware_version < 0x2070;
}

int32_t CameraStorage::DeleteAllImages(int32_t medium) {
    switch (context_.Generation()) {
    case ProtocolGeneration::First:
        if (!MediumChangeAllowed()) {
            return kStatusNotPermitted;
        }
        if (!context_.SendShortCommand(wire::kGen1DeleteAll, static_cast<uint8_t>(medium), 0)) {
            return kStatusSendFailed;
        }
        Refresh();
        return kStatusOk;
    case ProtocolGeneration::Second:
        for (int32_t i = 1; i <= GetFileCount(); ++i) {
            const FileEntry* entry = files_.At(i);
            if (files_.IsValid(i) && entry->medium == medium &&
                (entry->kind == kFileKindRaw || entry->kind == kFileKindJpeg)) {
                int32_t result = DeleteFile(i);
                if (result != kStatusOk) {
                    return result;
                }
            }
        }
        return kStatusOk;
    case ProtocolGeneration::Unknown:
        break;
    }
    return kStatusUnknownGeneration;
}

int32_t CameraStorage::FormatMedium(int32_t medium) {
    switch (context_.Generation()) {
    case ProtocolGeneration::First:
        if (!MediumChangeAllowed()) {
            return kStatusNotPermitted;
        }
        if (!context_.SendShortCommand(wire::kGen1Format, static_cast<uint8_t>(medium), 1)) {
            return kStatusSendFailed;
        }
        Refresh();
        return kStatusOk;
    case ProtocolGeneration::Second: {
        wire::CommandBlock command;
        command.opcode = wire::kGen2Format;
        command.medium = static_cast<uint8_t>(medium);
        wire::StatusBlock status;
        return context_.ExchangeNone(&command, &status);
    }
    case ProtocolGeneration::Unknown:
        break;
    }
    return kStatusUnknownGeneration;
}

int32_t CameraStorage::DownloadFile(int32_t index, const std::string& destination, uint32_t flags) {
    int32_t kind = GetFileKind(index);
    if (kind != kFileKindRaw && kind != kFileKindJpeg) {
        return kStatusNotDownloadable;
    }
    size_t count = 0;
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
    written = std::fclose(out) == 0 && written;
    return written ? kStatusOk : kStatusWriteFailed;
}
