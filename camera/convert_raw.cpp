// Converting a raw picture read from the camera into a finished picture on
// disk through the program's converter, and optionally replacing the raw
// picture on the camera by its JPEG.
#include "camera/camera_file.h"
#include "camera/camera_status.h"
#include "camera/camera_storage.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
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

int32_t ConvertRawPicture(const uint8_t* data, size_t size, const ConversionSetup& setup,
                          const std::string& destination, std::vector<uint8_t>* camera_jpeg) {
    if (setup.converter == nullptr) {
        return kStatusProcessingFailed;
    }
    RawPictureJob request;
    request.raw = data;
    request.raw_size = size;
    request.parameter_file = setup.parameter_file.c_str();
    request.make = setup.make.c_str();
    request.model = setup.model.c_str();
    request.software = setup.software.c_str();
    request.attach_raw = setup.attach_raw;
    request.output_path = destination.c_str();
    std::string scratch;
    if (setup.copy_back) {
        scratch = MakeScratchFile();
        if (scratch.empty()) {
            return kStatusWriteFailed;
        }
        request.second_output_path = scratch.c_str();
    }
    int32_t status = setup.converter(request);
    if (status == kStatusOk && setup.copy_back && !ReadAll(scratch, camera_jpeg)) {
        status = kStatusWriteFailed;
    }
    if (!scratch.empty()) {
        unlink(scratch.c_str());
    }
    return status;
}

int32_t ConvertCameraFile(const CameraFile& file, const std::string& destination,
                          std::vector<uint8_t>* camera_jpeg) {
    if (file.kind == kFileKindRaw) {
        // The only exception the conversion can meet is an allocation failure.
        try {
            return ConvertRawPicture(file.data.data(), file.data.size(), file.setup, destination,
                                     camera_jpeg);
        } catch (const std::bad_alloc&) {
            return kStatusOutOfMemory;
        }
    }
    std::FILE* out = std::fopen(destination.c_str(), "wb");
    if (out == nullptr) {
        return kStatusWriteFailed;
    }
    bool written = std::fwrite(file.data.data(), 1, file.data.size(), out) == file.data.size();
    written = std::fclose(out) == 0 && written;
    return written ? kStatusOk : kStatusWriteFailed;
}

ConversionSetup CameraStorage::SetupFor(uint32_t flags) {
    ConversionSetup setup;
    setup.make = context_.GetPropertyText(kPropertyVendorName, nullptr);
    setup.model = context_.GetPropertyText(kPropertyModelName, nullptr);
    setup.software = context_.GetPropertyText(kPropertyApiVersion, nullptr) + " " +
                     context_.GetPropertyText(kPropertyBuildStamp, nullptr);
    setup.parameter_file = parameter_file_;
    setup.converter = converter_;
    setup.attach_raw = (flags & kDownloadAttachRaw) != 0;
    // A camera that cannot receive files (the first generation) keeps its
    // raw picture, and the download itself succeeds.
    setup.copy_back = (flags & kDownloadCopyBack) != 0 && ReceivesFiles();
    return setup;
}

int32_t CameraStorage::ConvertRaw(const uint8_t* data, size_t size, const std::string& destination,
                                  uint32_t flags, int32_t index) {
    const ConversionSetup setup = SetupFor(flags);
    std::vector<uint8_t> jpeg;
    const int32_t status = ConvertRawPicture(data, size, setup, destination, &jpeg);
    if (status != kStatusOk || !setup.copy_back) {
        return status;
    }
    return CopyBack(jpeg, index);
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
