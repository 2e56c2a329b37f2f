/*
 * Serves reads from the in-memory image: first_sector times 512 gives the byte offset, a start at
 * or past the end fails with -1, and otherwise bytes up to the image's end are copied and counted.
 */
#include "camera/storage/sector_source.h"

#include <algorithm>
#include <cstring>

int32_t MemorySectorSource::ReadSectors(int /*medium*/, uint32_t first_sector, uint8_t* buffer,
                                        uint32_t length, uint32_t* count) {
    ++reads_;
    *count = 0;
    uint64_t offset = uint64_t{first_sector} * kSectorSize;
    if (offset >= image_.size()) {
        return -1;
    }
    size_t available = std::min<uint64_t>(length, image_.size() - offset);
    std::memcpy(buffer, image_.data() + offset, available);
    *count = static_cast<uint32_t>(available);
    return 0;
}
