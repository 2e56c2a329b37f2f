/*
 * Reads the camera make, model and three dates from a JPEG's first EXIF APP1 block. The segment
 * walk hands APP1 payloads to a callback that checks the Exif header. ReadTiff then reads the TIFF
 * byte order, walks IFD0 for the make, model, date and the EXIF IFD pointer, and walks that second
 * IFD for the original and digitized dates. Offsets are checked against the block's size before
 * they are read. Texts are cut at 99 bytes, and dates are kept only in the exact EXIF shape.
 */
#include "convert/picture_identity.h"

#include "convert/jpeg_segments.h"

#include <cstring>

namespace {

constexpr uint8_t kApp1 = 0xE1;
constexpr char kExifHeader[] = "Exif\0"; // and a second NUL: 6 bytes
constexpr size_t kExifHeaderLength = 6;
constexpr uint16_t kTagMake = 0x010F;
constexpr uint16_t kTagModel = 0x0110;
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr uint16_t kTagDateTimeDigitized = 0x9004;
constexpr uint16_t kTypeLong = 4;
constexpr uint16_t kTypeAscii = 2;
constexpr size_t kEntrySize = 12;
// The longest text kept, in bytes, for the make and model.
constexpr size_t kMaxText = 99;

// A TIFF block in either byte order, read only within its bounds.
class TiffReader {
  public:
    TiffReader(const uint8_t* bytes, size_t size) : bytes_(bytes), size_(size) {}

    // "II" means little-endian and "MM" big-endian, followed by 42 in that order; 8 bytes are
    // needed for the header and the IFD0 offset that comes after it.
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

    // There is no bounds check here, so callers must have checked the offsets with Holds or
    // ReadOrder first.
    uint32_t Short(size_t at) const {
        return big_endian_ ? uint32_t{bytes_[at]} << 8 | bytes_[at + 1]
                           : uint32_t{bytes_[at + 1]} << 8 | bytes_[at];
    }
    uint32_t Long(size_t at) const {
        // Two shorts combine into one value; big-endian 00 00 00 08 and little-endian 08 00 00 00
        // both give 8.
        return big_endian_ ? Short(at) << 16 | Short(at + 2) : Short(at + 2) << 16 | Short(at);
    }
    bool Holds(size_t at, size_t length) const { return at <= size_ && length <= size_ - at; }

    // The ASCII entry at `entry`: inline up to 4 bytes, else at its offset.
    std::string Text(size_t entry) const {
        // The entry's count is at offset 4 and its value field at offset 8, both inside the 12
        // bytes ForEachEntry has checked.
        const size_t count = Long(entry + 4);
        if (Short(entry + 2) != kTypeAscii || count == 0) {
            return std::string();
        }
        // A value of up to 4 bytes sits in the entry itself; a 20-byte text is read at the offset
        // stored there.
        const size_t at = count <= 4 ? entry + 8 : Long(entry + 8);
        if (!Holds(at, count)) {
            return std::string();
        }
        const char* text = reinterpret_cast<const char*>(bytes_ + at);
        // strnlen stops at the NUL or at count, so an unterminated text ends at count before the
        // 99-byte cap applies.
        const size_t length = strnlen(text, count);
        return std::string(text, length < kMaxText ? length : kMaxText);
    }

  private:
    const uint8_t* bytes_;
    size_t size_;
    bool big_endian_ = false;
};

// "YYYY:MM:DD HH:MM:SS", each digit possibly a blank (a date not known).
std::string ExifDate(const std::string& text) {
    constexpr char kShape[] = "dddd:dd:dd dd:dd:dd";
    // Only the 19 characters of the shape are kept; the NUL was already dropped by strnlen.
    if (text.size() != sizeof kShape - 1) {
        return std::string();
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const bool digit_place = kShape[i] == 'd';
        // A blank is allowed wherever a digit goes, so "    :  :     :  :  " passes.
        const bool fits = digit_place ? (text[i] >= '0' && text[i] <= '9') || text[i] == ' '
                                      : text[i] == kShape[i];
        if (!fits) {
            return std::string();
        }
    }
    return text;
}

// Calls read(tag, entry) for every whole entry of the IFD at offset ifd.
template <typename Read> void ForEachEntry(const TiffReader& reader, size_t ifd, Read read) {
    // The two-byte entry count must lie inside the block.
    if (!reader.Holds(ifd, 2)) {
        return;
    }
    const size_t entries = reader.Short(ifd);
    // The loop stops at the first entry that would run past the block, so a count that claims more
    // entries than fit reads only the whole ones.
    for (size_t i = 0; i < entries && reader.Holds(ifd + 2 + i * kEntrySize, kEntrySize); ++i) {
        const size_t entry = ifd + 2 + i * kEntrySize;
        read(reader.Short(entry), entry);
    }
}

void ReadTiff(const uint8_t* tiff, size_t size, PictureIdentity* identity) {
    TiffReader reader(tiff, size);
    if (!reader.ReadOrder()) {
        return;
    }
    // Zero stands for no EXIF IFD pointer found, because offset 0 would be the TIFF header itself.
    size_t exif_ifd = 0;
    ForEachEntry(reader, reader.Long(4), [&](uint32_t tag, size_t entry) {
        if (tag == kTagMake) {
            identity->make = reader.Text(entry);
        } else if (tag == kTagModel) {
            identity->model = reader.Text(entry);
        } else if (tag == kTagDateTime) {
            identity->date_time = ExifDate(reader.Text(entry));
        } else if (tag == kTagExifIfd && reader.Short(entry + 2) == kTypeLong) {
            exif_ifd = reader.Long(entry + 8);
        }
    });
    if (exif_ifd == 0) {
        return;
    }
    ForEachEntry(reader, exif_ifd, [&](uint32_t tag, size_t entry) {
        if (tag == kTagDateTimeOriginal) {
            identity->date_time_original = ExifDate(reader.Text(entry));
        } else if (tag == kTagDateTimeDigitized) {
            identity->date_time_digitized = ExifDate(reader.Text(entry));
        }
    });
}

} // namespace

PictureIdentity read_picture_identity(const uint8_t* jpeg, size_t size) {
    PictureIdentity identity;
    walk_jpeg_segments(
        jpeg, size, [&identity](uint8_t marker, const uint8_t* payload, size_t length) {
            // Segments that are not APP1, or APP1 segments without the Exif header, are skipped.
            if (marker != kApp1 || length < kExifHeaderLength ||
                std::memcmp(payload, kExifHeader, kExifHeaderLength) != 0) {
                return true;
            }
            ReadTiff(payload + kExifHeaderLength, length - kExifHeaderLength, &identity);
            return false; // the first EXIF block is the picture's
        });
    // Fields that were not found, or that did not have the required shape, stay empty.
    return identity;
}
