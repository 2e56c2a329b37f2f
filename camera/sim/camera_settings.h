// The simulated camera's settings: DIR/camera.conf, a property file with
// keys under "camera." (documented in camera/sim/README.md).
#ifndef CAMERA_SIM_CAMERA_SETTINGS_H
#define CAMERA_SIM_CAMERA_SETTINGS_H

#include "camera/sim/fat_volume.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace sim {

struct MediumSettings {
    bool present = true;
    bool write_protected = false;
    uint32_t size_kib = 0;
    int fat_bits = 0; // 0: by size
    bool partitioned = false;
    FatDamage damage;
};

// Transfers and status blocks are counted from 1 since the camera was opened.
struct FaultSettings {
    std::vector<uint32_t> fail;       // transfers that stall
    std::vector<uint32_t> short_once; // transfers that move one byte less
    std::vector<uint32_t> long_once;  // transfers that report more bytes than asked
    std::vector<uint32_t> stall;      // transfers that never complete
    std::vector<uint32_t> wrong_tag;  // status blocks whose tag is off by one
    std::vector<uint32_t> refuse;     // opcodes the camera refuses
    uint32_t unplug_after = 0;        // transfers until the camera is unplugged; 0 never
    uint32_t unplug_at_read = 0;      // the file read that finds the camera unplugged; 0 never
    uint32_t stall_ms = 0;            // how long a stalled transfer takes to time out
};

struct CameraSettings {
    int generation = 2;
    int device_release = -1; // -1: the release of the generation
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint8_t firmware_mode = 2;
    uint16_t firmware_version = 0x2070;
    uint16_t hardware_revision = 2;
    uint16_t hardware_id = 0x0011;
    int model_byte = -1; // first generation; -1: from firmware mode and hardware revision
    uint16_t second_version = 0x0100;
    uint8_t info_format = 2;
    uint32_t max_transfer_size = 2 * 1024 * 1024;
    uint8_t storage_format = 2;
    uint8_t directory_format = 17;
    uint8_t battery = 0x07;
    // Changed by the host and written back to camera.conf.
    uint8_t beep = 1;
    uint8_t resolution = 1;
    uint8_t low_light = 0;
    uint8_t shut_off = 0;
    uint16_t picture_counter = 0;
    MediumSettings internal;
    MediumSettings card;
    FaultSettings faults;
};

// Reads DIR/camera.conf over the defaults; a missing file keeps them. A
// medium is present by default when its folder exists.
bool LoadCameraSettings(const std::filesystem::path& dir, CameraSettings* settings,
                        std::string* error);

// Writes beep, resolution, low-light lockout, auto shut-off and the picture
// counter back into DIR/camera.conf, keeping every other line.
bool SaveUserSettings(const std::filesystem::path& dir, const CameraSettings& settings,
                      std::string* error);

} // namespace sim

#endif
