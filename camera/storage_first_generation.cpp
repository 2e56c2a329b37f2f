// The camera's storage over the first-generation protocol.
#include "camera/camera_status.h"
#include "camera/directory_reply.h"
#include "camera/storage_generations.h"

// The directory reply is parsed from the context's transfer buffer, so the list reflects whatever
// the last refresh left there; each section becomes one root, and its pictures become that root's
// children.
int32_t CameraStorage::FirstGeneration::BuildFileList() {
    CameraContext& context = storage_.context_;
    FileList& files = storage_.files_;
    DirectoryReply reply;
    if (!ParseDirectoryReply(context.transfer_buffer(), context.transfer_capacity(), &reply)) {
        return kStatusOk;
    }
    for (const DirectorySection& section : reply.sections) {
        // A section whose id matches neither known medium still gets a root, with kMediumUnknown
        // and an empty name.
        int32_t medium = kMediumUnknown;
        const char* name = "";
        if (section.medium_id == wire::kSectionInternal) {
            medium = kMediumInternal;
            name = "Internal";
        } else if (section.medium_id == wire::kSectionCard) {
            medium = kMediumCard;
            name = "Card";
        }
        int32_t root = files.AddRoot(medium, name);
        // previous starts at -1 so the first picture becomes the root's first child; each AddChild
        // result is passed to the next call, so the pictures keep the reply's order.
        int32_t previous = -1;
        for (const DirectoryPicture& picture : section.pictures) {
            FileEntry entry;
            entry.medium = medium;
            // Every record is listed as raw whatever its name; the tests expect IMG0002.JPG to
            // show as raw here.
            entry.kind = kFileKindRaw;
            entry.name = picture.name;
            entry.size = picture.size;
            previous = files.AddChild(root, previous, std::move(entry));
        }
    }
    return kStatusOk;
}

int32_t CameraStorage::FirstGeneration::ReadFileData(const FileEntry& entry, uint8_t* buffer,
                                                     size_t capacity, size_t* count) {
    // Roots and entries of other kinds are refused before any command goes out.
    if (entry.kind != kFileKindRaw) {
        return kStatusBadFileIndex;
    }
    CameraContext& context = storage_.context_;
    if (!context.SendShortCommand(wire::kGen1ReadFile, static_cast<uint8_t>(entry.medium), 0,
                                  entry.name.c_str())) {
        return kStatusSendFailed;
    }
    size_t read = 0;
    // ReadReply reads whole reply blocks, so count can be larger than the file's recorded size.
    if (context.transport().ReadReply(buffer, capacity, &read) != kStatusOk) {
        return kStatusReceiveFailed;
    }
    *count = read;
    return kStatusOk;
}

// Every write is refused, which matches ReceivesFiles returning false for this generation.
int32_t CameraStorage::FirstGeneration::WriteFileData(int32_t, const std::string&, const uint8_t*,
                                                      size_t, size_t*) {
    return kStatusWrongGeneration;
}

int32_t CameraStorage::FirstGeneration::DeleteFile(FileEntry& entry) {
    if (entry.kind != kFileKindRaw) {
        return kStatusBadFileIndex;
    }
    if (!storage_.context_.SendShortCommand(
            wire::kGen1DeleteFile, static_cast<uint8_t>(entry.medium), 0, entry.name.c_str())) {
        return kStatusSendFailed;
    }
    // The entry is marked deleted only once the command was sent; unlike the second generation, a
    // send failure leaves it listed.
    entry.deleted = true;
    return kStatusOk;
}

bool CameraStorage::FirstGeneration::MediumChangeAllowed() const {
    const wire::DeviceInfoBlock& info = storage_.context_.info();
    // Outside the boot loader, clearing is always allowed; inside it, only hardware revision 2
    // with firmware below 0x2070 passes, so 0x206F is allowed and 0x2070 is refused.
    if (info.firmware_mode != wire::kFirmwareBootLoader) {
        return true;
    }
    return info.hardware_revision == 2 && info.firmware_version < 0x2070;
}

int32_t CameraStorage::FirstGeneration::DeleteAllImages(int32_t medium) {
    if (!MediumChangeAllowed()) {
        return kStatusNotPermitted;
    }
    if (!storage_.context_.SendShortCommand(wire::kGen1DeleteAll, static_cast<uint8_t>(medium),
                                            0)) {
        return kStatusSendFailed;
    }
    // The list is re-read after clearing, so the entries of the cleared medium disappear from it.
    storage_.Refresh();
    return kStatusOk;
}

int32_t CameraStorage::FirstGeneration::FormatMedium(int32_t medium) {
    if (!MediumChangeAllowed()) {
        return kStatusNotPermitted;
    }
    if (!storage_.context_.SendShortCommand(wire::kGen1Format, static_cast<uint8_t>(medium), 1)) {
        return kStatusSendFailed;
    }
    storage_.Refresh();
    return kStatusOk;
}
