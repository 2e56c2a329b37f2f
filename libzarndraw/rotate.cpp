// rotateJPEG(): lossless rotation by transcoding the DCT coefficients.
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/jpeg_limits.h"

#include <turbojpeg.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const TRANSFORM_FAILED = "corrupt or unsupported JPEG data";

bool operation_for(int angle, int* operation) {
    switch (angle) {
    case 90:
        *operation = TJXOP_ROT90;
        return true;
    case 180:
        *operation = TJXOP_ROT180;
        return true;
    case 270:
        *operation = TJXOP_ROT270;
        return true;
    default:
        return false;
    }
}

void record_system_error() {
    record_error(TAG_ZARNDRAW, "rotateJPEG", std::strerror(errno));
}

bool read_whole(FILE* file, std::vector<uint8_t>* bytes) {
    uint8_t block[65536];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        bytes->insert(bytes->end(), block, block + got);
    }
    return std::ferror(file) == 0;
}

// Writes the bytes, keeps the original's permissions and makes the data
// durable before the caller renames the file over the original.
bool write_whole(FILE* file, const std::vector<uint8_t>& bytes, mode_t mode) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fflush(file) != 0) {
        return false;
    }
    fchmod(fileno(file), mode);
    return fsync(fileno(file)) == 0;
}

} // namespace

int rotate_jpeg_bytes(const uint8_t* jpeg, size_t length, int angle, std::vector<uint8_t>* out) {
    int operation = 0;
    if ((jpeg == nullptr && length > 0) || out == nullptr || !operation_for(angle, &operation)) {
        record_error(TAG_ZARNDRAW, "rotateJPEG", ERR_INVALID_ARGS);
        return 0;
    }
    tjhandle handle = tjInitTransform();
    if (handle == nullptr) {
        record_error(TAG_ZARNDRAW, "rotateJPEG", ERR_NO_MEMORY);
        return 0;
    }
    // No trimming of partial edge blocks, no grey conversion, every marker
    // copied: the defaults of the transform.
    tjtransform transform = {};
    transform.op = operation;
    // The transform holds the whole picture's coefficients twice (source and
    // turned copy): a header claiming a huge size must not make it take
    // gigabytes, and its scans are limited like every JPEG we read.
    if (const char* refusal = jpeg_bytes_refusal(jpeg, length, 2)) {
        record_error(TAG_ZARNDRAW, "rotateJPEG", refusal);
        tjDestroy(handle);
        return 0;
    }
    static_assert(JPEG_MAX_SCANS == 500, "TJFLAG_LIMITSCANS allows 500 scans");
    unsigned char* rotated = nullptr;
    unsigned long rotated_length = 0;
    // Warnings (damaged data) fail too: the picture is then left untouched.
    const int status = tjTransform(handle, jpeg, static_cast<unsigned long>(length), 1, &rotated,
                                   &rotated_length, &transform, TJFLAG_LIMITSCANS);
    int result = 0;
    if (status == 0) {
        try {
            out->assign(rotated, rotated + rotated_length);
            result = 1;
        } catch (const std::bad_alloc&) {
            record_error(TAG_ZARNDRAW, "rotateJPEG", ERR_NO_MEMORY);
        }
    } else {
        record_error(TAG_ZARNDRAW, "rotateJPEG", TRANSFORM_FAILED);
    }
    tjFree(rotated);
    tjDestroy(handle);
    return result;
}

int rotate_jpeg_file(const char* path, int angle) {
    int operation = 0;
    if (path == nullptr || !operation_for(angle, &operation)) {
        record_error(TAG_ZARNDRAW, "rotateJPEG", ERR_INVALID_ARGS);
        return 0;
    }
    FILE* source = std::fopen(path, "rb");
    if (source == nullptr) {
        record_system_error();
        return 0;
    }
    // A fresh name beside the picture (so the rename stays on one file
    // system) that cannot be an existing file of the user's, as a fixed
    // name such as "<file>.tmp" could. Private (0600) until it is complete;
    // it then gets the original's permissions.
    std::string temporary = std::string(path) + ".XXXXXX";
    const int scratch = mkostemp(&temporary[0], O_CLOEXEC);
    FILE* target = scratch >= 0 ? fdopen(scratch, "wb") : nullptr;
    if (target == nullptr) {
        record_system_error();
        if (scratch >= 0) {
            close(scratch);
            std::remove(temporary.c_str());
        }
        std::fclose(source);
        return 0;
    }
    struct stat original = {};
    bool done = false;
    try {
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> rotated;
        if (fstat(fileno(source), &original) != 0) {
            record_system_error();
        } else if (static_cast<uint64_t>(original.st_size) > JPEG_MAX_FILE_BYTES) {
            record_error(TAG_ZARNDRAW, "rotateJPEG", "picture too large");
        } else if (!read_whole(source, &bytes)) {
            record_system_error();
        } else if (rotate_jpeg_bytes(bytes.data(), bytes.size(), angle, &rotated) != 0) {
            done = write_whole(target, rotated, original.st_mode & 07777);
            if (!done) {
                record_system_error();
            }
        }
    } catch (const std::bad_alloc&) {
        record_error(TAG_ZARNDRAW, "rotateJPEG", ERR_NO_MEMORY);
    }
    std::fclose(source);
    if (std::fclose(target) != 0 && done) {
        record_system_error();
        done = false;
    }
    // The original is replaced in one step, only by a complete copy.
    if (done && std::rename(temporary.c_str(), path) != 0) {
        record_system_error();
        done = false;
    }
    if (!done) {
        std::remove(temporary.c_str());
    }
    return done ? 1 : 0;
}

int rotateJPEG(const char* path, int angle) {
    rotate_jpeg_file(path, angle);
    return 0;
}

const char* zarndraw_version() {
    return "libzarndraw 1.0.0";
}
