#include "convert/picture_identity.h"

#include "convert/jpeg_segments.h"

#include <cstring>

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr char kExifHeader[] = "Exif\0"; // and a second NUL: 6 bytes
constexpr size_t kExifHeaderLength = 6;
constexpr uint16_t kTagMake = 0x010F;
constexpr uint16_t kTagModel = 0x0110;
constexpr uint16_t kTypeAscii = 2;
constexpr size_t kEntrySize = 12;
constexpr size_t kMaxText = 99;

// A TIFF block in either byte order, read only within its bounds.
class TiffReader {
  public:
    TiffReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    bool ReadOrder() {
        if (size_ < 8) {
            return false;
        }
        if (std::memcmp(bytes_, "II", 2) == 0) {
            big_endian_ = false;
        } else if (std::memcmp(bytes_, "MM", 2) == 0) {
            big_endian_ = true;
        } else {
            return false;
        }
        return Short(2) == 42;
    }

    uint32_t Short(size_t at) const {
        return big_endian_ ? uint32_t{bytes_[at]} << 8 | bytes_[at + 1]
                           : uint32_t{bytes_[at + 1]} << 8 | bytes_[at];
    }
    uint32_t Long(size_t at) const {
        return big_endian_ ? Short(at) << 16 | Short(at + 2) : Short(at + 2) << 16 | Short(at);
    }
    bool Holds(size_t at, size_t length) const { return at <= size_ && length <= size_ - at; }

    // The ASCII entry at `entry`: inline up to 4 bytes, else at its offset.
    std::string Text(size_t entry) const {
        const size_t count = Long(entry + 4);
        if (Short(entry + 2) != kTypeAscii || count == 0) {
            return std::string();
        }
        const size_t at = count <= 4 ? entry + 8 : Long(entry + 8);
        if (!Holds(at, count)) {
            return std::string();
        }
        const char* text = reinterpret_cast<const char*>(bytes_ + at);
        const size_t length = strnlen(text, count);
        return std::string(text, length < kMaxText ? length : kMaxText);
    }

  private:
    const uint8_t* bytes_;
    size_t size_;
    bool big_endian_ = false;
};

void ReadIfd0(const uint8_t* tiff, size_t size, PictureIdentity* identity) {
    TiffReader reader(tiff, size);
    if (!reader.ReadOrder()) {
        return;
    }
    const size_t ifd = reader.Long(4);
    if (!reader.Holds(ifd, 2)) {
        return;
    }
    const size_t entries = reader.Short(ifd);
    for (size_t i = 0; i < entries && reader.Holds(ifd + 2 + i * kEntrySize, kEntrySize); ++i) {
        const size_t entry = ifd + 2 + i * kEntrySize;
        const uint32_t tag = reader.Short(entry);
        if (tag == kTagMake) {
            identity->make = reader.Text(entry);
        } else if (tag == kTagModel) {
            identity->model = reader.Text(entry);
        }
    }
}

} // namespace

PictureIdentity read_picture_identity(const uint8_t* jpeg, size_t size) {
    PictureIdentity identity;
    walk_jpeg_segments(
        jpeg, size, [&identity](uint8_t marker, const uint8_t* payload, size_t length) {
            if (marker != kApp1 || length < kExifHeaderLength ||
                std::memcmp(payload, kExifHeader, kExifHeaderLength) != 0) {
                return true;
            }
            ReadIfd0(payload + kExifHeaderLength, length - kExifHeaderLength, &identity);
            return false; // the first EXIF block is the picture's
        });
    return identity;
}
