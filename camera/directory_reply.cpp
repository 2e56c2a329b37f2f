/*
 * Decodes the first-generation directory reply into a DirectoryReply. The leading format byte
 * picks short or long picture records, and the size is clipped to that format's full reply length.
 * Sections are read until a zero medium id, the section limit, the end of the data or a truncated
 * record. From where the sections stop, the trailer is decoded with or without the extended
 * settings, depending on the firmware version read from the header.
 */
#include "camera/directory_reply.h"

#include <cstdio>

namespace {

using namespace wire;

bool ReadPicture(const uint8_t* reply, size_t size, uint8_t format, size_t offset,
                 DirectoryPicture* picture) {
    // Short records carry only a number, printed into the picture name, and get a fixed size; long
    // records carry their own name and size.
    if (format == kDirectoryFormatShort) {
        // The caller checks offset < size first, so size - offset cannot wrap.
        if (size - offset < kShortPictureRecordSize) {
            return false;
        }
        char name[16];
        std::snprintf(name, sizeof name, kPictureNameFormat,
                      ReadDirectoryWord(reply, size, format, offset));
        picture->name = name;
        picture->size = kShortFormatPictureSize;
        return true;
    }
    LongPictureRecord record;
    if (!LongPictureRecord::Decode(reply + offset, size - offset, &record)) {
        return false;
    }
    picture->name = record.Name();
    picture->size = record.size;
    return true;
}

} // namespace

bool ParseDirectoryReply(const uint8_t* reply, size_t size, DirectoryReply* out) {
    *out = DirectoryReply{};
    if (reply == nullptr || size == 0) {
        return false;
    }
    const uint8_t format = reply[0];
    if (format != kDirectoryFormatShort && format != kDirectoryFormatLong) {
        return false;
    }
    const size_t full_size =
        format == kDirectoryFormatShort ? kDirectoryShortSize : kDirectoryLongSize;
    // Bytes past the format's full length are ignored, so a longer buffer cannot add sections.
    size = size < full_size ? size : full_size;
    out->format = format;
    out->model_byte = size > kDirectoryModelByteOffset ? reply[kDirectoryModelByteOffset] : 0;
    out->firmware_version = ReadDirectoryWord(reply, size, format, kDirectoryFirmwareOffset);

    const size_t record_size =
        format == kDirectoryFormatShort ? kShortPictureRecordSize : kLongPictureRecordSize;
    size_t offset = kDirectorySectionsOffset;
    bool truncated = false;
    for (int s = 0; s < kDirectoryMaxSections && !truncated && offset < size; ++s) {
        const uint16_t medium_id = ReadDirectoryWord(reply, size, format, offset);
        if (medium_id == 0) {
            break;
        }
        DirectorySection section;
        section.medium_id = medium_id;
        const uint16_t count = ReadDirectoryWord(reply, size, format, offset + 2);
        offset += 4;
        for (uint16_t i = 0; i < count; ++i) {
            DirectoryPicture picture;
            // A truncated picture ends all section reading, but its section is still kept with the
            // pictures read so far.
            if (offset >= size || !ReadPicture(reply, size, format, offset, &picture)) {
                truncated = true;
                break;
            }
            section.pictures.push_back(std::move(picture));
            offset += record_size;
        }
        out->sections.push_back(std::move(section));
    }
    out->stop_position = offset;
    out->trailer = DirectoryTrailer::Decode(reply, size, format, offset,
                                            out->firmware_version >= kFirmwareExtendedSettings);
    return true;
}
