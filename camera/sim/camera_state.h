// What the simulated camera's firmware keeps: settings, media and the
// bulk-in queue, shared by the protocol of its generation.
#ifndef CAMERA_SIM_CAMERA_STATE_H
#define CAMERA_SIM_CAMERA_STATE_H

#include "camera/sim/camera_settings.h"
#include "camera/sim/in_pipe.h"
#include "camera/sim/medium.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace sim {

struct CameraState {
    CameraState(std::filesystem::path folder, const CameraSettings& camera_settings)
        : dir(std::move(folder)), settings(camera_settings),
          internal(dir / "internal", camera_settings.internal),
          card(dir / "card", camera_settings.card) {}

    // Medium 1 is internal memory, 2 the card; null for any other number.
    Medium* MediumFor(uint8_t number) {
        return number == 1 ? &internal : number == 2 ? &card : nullptr;
    }
    // Counts a file the host asks for; false when that read finds the
    // camera unplugged, as do all transfers from then on.
    bool StartFileRead() {
        ++file_reads;
        return !UnpluggedByRead();
    }
    bool UnpluggedByRead() const {
        const uint32_t at = settings.faults.unplug_at_read;
        return at != 0 && file_reads >= at;
    }
    bool Refuses(uint8_t opcode) const {
        const auto& refused = settings.faults.refuse;
        return std::find(refused.begin(), refused.end(), opcode) != refused.end();
    }
    // Raw pictures that still fit, as the camera counts them.
    static uint16_t RemainingPictures(const Medium& medium);
    // Keeps the host's setting changes across sessions; the camera works on
    // from memory when the file cannot be written.
    void SaveSettings() {
        std::string ignored;
        SaveUserSettings(dir, settings, &ignored);
    }

    std::filesystem::path dir;
    CameraSettings settings;
    Medium internal;
    Medium card;
    InPipe in;
    uint32_t file_reads = 0; // since the camera was opened
};

// Takes the bytes of the host's out transfers and queues the answers.
class Protocol {
  public:
    virtual ~Protocol() = default;
    // False when the camera stalls the endpoint (a command it cannot take).
    virtual bool Receive(const uint8_t* data, size_t length) = 0;
};

std::unique_ptr<Protocol> MakeFirstGenerationProtocol(CameraState* state);
std::unique_ptr<Protocol> MakeSecondGenerationProtocol(CameraState* state);

} // namespace sim

#endif
