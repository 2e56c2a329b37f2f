// Converting a raw picture read from the camera into a finished picture on
// disk through the program's converter, and optionally replacing the raw
// picture on the camera by its JPEG.
#include "camera/camera_status.h"
#include "camera/camera_storage.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace {

// A private scratch file for the JPEG sent back to the camera: made with
// mkstemps in the temporary folder, never a fixed name in the current one.
std::string MakeScratchFile() {
    const char* folder = std::getenv("TMPDIR");
    std::string path = std::string(folder != nullptr && folder[0] != '\0' ? folder : "/tmp") +
                       "/zarncopy-XXXXXX.jpg";
    int fd = mkstemps(&path[0], 4);
    if (fd < 0) {
        return std::string();
    }
    close(fd);
    return path;
}

std::string UpperCase(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

bool ReadAll(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad() && !bytes->empty();
}

} // namespace

int32_t CameraStorage::ConvertRaw(const uint8_t* data, size_t size, const std::string& destination,
                                  uint32_t flags, int32_t index) {
    std::string make = context_.GetPropertyText(kPropertyVendorName, nullptr);
    std::string model = context_.GetPropertyText(kPropertyModelName, nullptr);
    std::string software = context_.GetPropertyText(kPropertyApiVersion, nullptr) + " " +
                           context_.GetPropertyText(kPropertyBuildStamp, nullptr);
    if (converter_ == nullptr) {
        return kStatusProcessingFailed;
    }
    RawPictureJob request;
    request.raw = data;
    request.raw_size = size;
    request.parameter_file = parameter_file_.c_str();
    request.make = make.c_str();
    request.model = model.c_str();
    request.software = software.c_str();
    request.attach_raw = (flags & kDownloadAttachRaw) != 0;
    request.output_path = destination.c_str();

    // A camera that cannot receive files (the first generation) keeps its
    // raw picture, and the download itself succeeds.
    bool copy_back = (flags & kDownloadCopyBack) != 0 && ReceivesFiles();
    std::string scratch;
    if (copy_back) {
        scratch = MakeScratchFile();
        if (scratch.empty()) {
            return kStatusWriteFailed;
        }
        request.second_output_path = scratch.c_str();
    }
    int32_t status = converter_(request);
    if (status != kStatusOk || !copy_back) {
        if (!scratch.empty()) {
            unlink(scratch.c_str());
        }
        return status;
    }
    std::vector<uint8_t> jpeg;
    bool ready = ReadAll(scratch, &jpeg);
    unlink(scratch.c_str());
    return ready ? CopyBack(jpeg, index) : kStatusWriteFailed;
}

bool CameraStorage::CameraPathTaken(int32_t medium, const std::string& path) const {
    std::string key = UpperCase(path);
    if (written_paths_.count({medium, key}) != 0) {
        return true;
    }
    for (int32_t i = 1; i <= files_.Count(); ++i) {
        const FileEntry* entry = files_.At(i);
        if (files_.IsValid(i) && entry->medium == medium && UpperCase(entry->camera_path) == key) {
            return true;
        }
    }
    return false;
}

int32_t CameraStorage::CopyBack(const std::vector<uint8_t>& jpeg, int32_t index) {
    const FileEntry* entry = files_.At(index);
    if (entry == nullptr) {
        return kStatusWriteFailed;
    }
    int32_t medium = entry->medium;
    std::string camera_path = std::string(kPictureFolder) + JpegName(entry->name);
    // Writing over another picture's JPEG (IMG0001.RAW of a second picture
    // folder, or an older IMG0001.JPG) would lose that picture on the camera.
    if (CameraPathTaken(medium, camera_path)) {
        return kStatusOk;
    }
    if (DeleteFile(index) != kStatusOk) {
        return kStatusWriteFailed;
    }
    size_t count = 0;
    int32_t status = WriteFileData(medium, camera_path, jpeg.data(), jpeg.size(), &count);
    written_paths_.insert({medium, UpperCase(camera_path)});
    return status;
}
