// The camera's storage over the second-generation protocol: the FAT volumes
// read sector by sector, and file commands that name a file in the
// camera's current folder.
#include "camera/camera_status.h"
#include "camera/storage_generations.h"

// Internal memory is checked before the card, so its root comes first; a medium gets a root only
// when its present property is nonzero.
int32_t CameraStorage::SecondGeneration::BuildFileList() {
    struct Medium {
        int32_t medium;
        CameraProperty present;
        const char* name;
        FatVolume& volume;
    };
    const Medium media[] = {
        {kMediumInternal, kPropertyInternalPresent, "Flash", storage_.internal_volume_},
        {kMediumCard, kPropertyCardPresent, "Card", storage_.card_volume_}};
    for (const Medium& m : media) {
        int32_t status = kStatusOk;
        const int32_t present = storage_.context_.GetProperty(m.present, &status);
        // A camera gone while the list is read must not look like empty media.
        if (IsTransferFailure(status)) {
            // Resetting drops any volume already added, so a refresh that fails lists nothing
            // rather than half of the media.
            storage_.files_.Reset();
            return status;
        }
        // A status other than a transfer failure does not end the list; the medium is then added
        // only if the returned value is nonzero.
        if (present != 0) {
            AddVolume(m.medium, m.name, m.volume);
        }
    }
    return kStatusOk;
}

void CameraStorage::SecondGeneration::AddVolume(int32_t medium, const char* name,
                                                FatVolume& volume) {
    FileList& files = storage_.files_;
    // The root is added before mounting, so an unreadable medium still appears, with its failure
    // kept in read_status.
    int32_t root = files.AddRoot(medium, name);
    int32_t status = volume.Mount();
    // first stays null when mounting fails.
    std::unique_ptr<DirNode> first;
    if (status == kStatusOk) {
        status = volume.ReadRootFolder(&first);
    }
    // A medium that cannot be read is reported, never shown as empty.
    files.At(root)->read_status = status;
    files.AddNodes(root, first.get());
}

// Sends a command block that carries only opcode, medium and name, with no data phase; the
// camera's status block lands in status.
int32_t CameraStorage::SendNamed(uint8_t opcode, int32_t medium, const std::string& name,
                                 wire::StatusBlock* status) {
    wire::CommandBlock command;
    command.opcode = opcode;
    command.medium = static_cast<uint8_t>(medium);
    command.SetName(name);
    return context_.ExchangeNone(&command, status);
}

// Walks path folder by folder on the camera and returns its last component in name. For
// \DCIM\100_NOVA\IMG0001.RAW, last is 14: the leading backslash first moves to the root, the empty
// piece before the first backslash is skipped, DCIM and then 100_NOVA are entered, and name
// becomes IMG0001.RAW. A path without backslashes changes no folder and is itself the name.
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
            // Only a refusal whose status says the folder is missing, with create set, makes the
            // folder and then enters it; any other failure ends the walk with that result.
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

// Folders are never created here, so a missing folder fails with the camera's refusal before any
// delete is sent.
int32_t CameraStorage::DeletePath(int32_t medium, const std::string& path) {
    std::string name;
    int32_t result = ChangeFolder(medium, path, false, &name);
    if (result != kStatusOk) {
        return result;
    }
    wire::StatusBlock status;
    return SendNamed(wire::kGen2DeleteFile, medium, name, &status);
}

// The signed property goes through uint32_t, so a value with the top bit set becomes a limit below
// 4 GiB instead of sign-extending to a huge 64-bit one.
uint64_t CameraStorage::SecondGeneration::MaxTransferSize() {
    return static_cast<uint32_t>(storage_.context_.GetProperty(kPropertyMaxTransferSize, nullptr));
}

template <typename Exchange>
int32_t CameraStorage::SecondGeneration::FileDataCommand(int32_t medium, const std::string& path,
                                                         bool create, uint64_t size,
                                                         uint64_t capacity, size_t* count,
                                                         Exchange exchange) {
    std::string name;
    int32_t result = storage_.ChangeFolder(medium, path, create, &name);
    if (result != kStatusOk) {
        return result;
    }
    // The size check runs only after the folder change; for example, a 5000-byte file read into a
    // 100-byte buffer is refused here with kStatusFileTooLarge.
    if (size > MaxTransferSize() || size > capacity) {
        return kStatusFileTooLarge;
    }
    wire::CommandBlock command;
    command.opcode = wire::kGen2FileData;
    command.medium = static_cast<uint8_t>(medium);
    command.SetName(name);
    wire::StatusBlock status;
    result = exchange(&command, &status);
    // On success count is the requested size, not a figure reported by the camera.
    if (result == kStatusOk) {
        *count = static_cast<size_t>(size);
    }
    return result;
}

int32_t CameraStorage::SecondGeneration::ReadFileData(const FileEntry& entry, uint8_t* buffer,
                                                      size_t capacity, size_t* count) {
    if (entry.kind != kFileKindOther && entry.kind != kFileKindRaw && entry.kind != kFileKindJpeg) {
        return kStatusBadFileIndex;
    }
    // The entry's recorded size sets how many bytes are asked for, and the caller's buffer must
    // hold all of them.
    const uint64_t size = static_cast<uint64_t>(entry.size);
    return FileDataCommand(entry.medium, entry.camera_path, false, size, capacity, count,
                           [&](wire::CommandBlock* command, wire::StatusBlock* status) {
                               return storage_.context_.ExchangeIn(command, status, buffer,
                                                                   static_cast<uint32_t>(size));
                           });
}

int32_t CameraStorage::SecondGeneration::WriteFileData(int32_t medium, const std::string& path,
                                                       const uint8_t* data, size_t size,
                                                       size_t* count) {
    // The capacity passed is the size itself, so only the camera's transfer limit can refuse;
    // create makes missing folders such as NEW_ONE in \DCIM\NEW_ONE\X.JPG.
    return FileDataCommand(medium, path, true, size, size, count,
                           [&](wire::CommandBlock* command, wire::StatusBlock* status) {
                               return storage_.context_.ExchangeOut(command, status, data,
                                                                    static_cast<uint32_t>(size));
                           });
}

int32_t CameraStorage::SecondGeneration::DeleteFile(FileEntry& entry) {
    int32_t result = storage_.DeletePath(entry.medium, entry.camera_path);
    // The camera may have removed the file before refusing.
    entry.deleted = true;
    return result;
}

int32_t CameraStorage::SecondGeneration::DeleteAllImages(int32_t medium) {
    const FileList& files = storage_.files_;
    // File indices run from 1 to Count inclusive; each still-valid raw or JPEG entry on the medium
    // goes through storage_.DeleteFile, and the first failure stops the loop with the earlier
    // files already gone. Files of other kinds, such as MISC.TXT, stay.
    for (int32_t i = 1; i <= files.Count(); ++i) {
        const FileEntry* entry = files.At(i);
        if (files.IsValid(i) && entry->medium == medium &&
            (entry->kind == kFileKindRaw || entry->kind == kFileKindJpeg)) {
            int32_t result = storage_.DeleteFile(i);
            if (result != kStatusOk) {
                return result;
            }
        }
    }
    return kStatusOk;
}

// Unlike the first generation, there is no boot-loader check and no refresh here; the list keeps
// showing the old files until Refresh is called.
int32_t CameraStorage::SecondGeneration::FormatMedium(int32_t medium) {
    wire::CommandBlock command;
    command.opcode = wire::kGen2Format;
    command.medium = static_cast<uint8_t>(medium);
    wire::StatusBlock status;
    return storage_.context_.ExchangeNone(&command, &status);
}
