// Status bytes of the simulated camera's second-generation status blocks.
// 0 (success) and 0xE7 (no such folder) are the wire's; the others are this
// firmware's own refusals, all non-zero so the host sees a refusal.
#ifndef CAMERA_SIM_STATUS_CODES_H
#define CAMERA_SIM_STATUS_CODES_H

#include "camera/wire/second_generation.h"

#include <cstdint>

namespace sim {

constexpr uint8_t kStatusOk = wire::kStatusOk;
constexpr uint8_t kStatusInvalidCommand = 0x01; // unknown opcode, bad name, length or direction
constexpr uint8_t kStatusNoMedium = 0x02;
constexpr uint8_t kStatusWriteProtected = 0x03;
constexpr uint8_t kStatusNotFound = 0x04; // no such file
constexpr uint8_t kStatusMediumFull = 0x05;
constexpr uint8_t kStatusOutOfRange = 0x06; // sectors beyond the medium
constexpr uint8_t kStatusRefused = 0x07;    // refused by fault injection
constexpr uint8_t kStatusIoError = 0x08;    // the backing folder failed
constexpr uint8_t kStatusNoSuchFolder = wire::kStatusNoSuchFolder;

} // namespace sim

#endif
