// The first-generation directory and status reply (opcode 0x12): format,
// model byte, firmware version, the pictures of up to two media and the
// status fields behind them.
#ifndef CAMERA_DIRECTORY_REPLY_H
#define CAMERA_DIRECTORY_REPLY_H

#include "camera/wire/first_generation.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct DirectoryPicture {
    std::string name; // "IMG0001.RAW", or base "." extension in format 17
    uint32_t size = 0;
};

struct DirectorySection {
    uint16_t medium_id = 0; // 1 internal memory, 100 card
    std::vector<DirectoryPicture> pictures;
};

struct DirectoryReply {
    uint8_t format = 0; // 3 or 17
    uint8_t model_byte = 0;
    uint16_t firmware_version = 0;
    std::vector<DirectorySection> sections;
    size_t stop_position = 0; // where the sections ended
    wire::DirectoryTrailer trailer;
};

// Parses `size` bytes of a reply. False for a format other than 3 and 17.
// Only what lies inside the reply is read: a section announcing more
// pictures than the reply holds keeps those that fit and ends the sections,
// and status fields beyond the end read as 0.
bool ParseDirectoryReply(const uint8_t* reply, size_t size, DirectoryReply* out);

#endif
