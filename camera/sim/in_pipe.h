// The camera's side of the bulk-in endpoint: queued messages that the host
// reads in transfers of its chosen size. A message is sent as 64-byte
// packets (the camera is a full-speed device) ending in a short packet, so
// a transfer ends early at the end of a message, and a transfer whose size
// is not a whole number of packets loses the rest of the packet it
// overflows, as on a real bus.
#ifndef CAMERA_SIM_IN_PIPE_H
#define CAMERA_SIM_IN_PIPE_H

#include "camera/sim/simulated_camera.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace sim {

class InPipe {
  public:
    // Queues a message of `length` bytes: `data`, then zeros. The padding is
    // never stored, so a host may ask for any length.
    void Push(std::vector<uint8_t> data, uint64_t length);
    void Push(std::vector<uint8_t> data) {
        uint64_t length = data.size();
        Push(std::move(data), length);
    }
    void Clear() { messages_.clear(); }
    // What the next transfer would have read from is lost.
    void DropFront() {
        if (!messages_.empty())
            messages_.pop_front();
    }
    bool Empty() const { return messages_.empty(); }

    // Nothing queued: Timeout, as the device would not answer.
    BulkResult Read(uint8_t* buffer, size_t capacity, size_t* transferred);

  private:
    struct Message {
        std::vector<uint8_t> data;
        uint64_t length = 0;
        uint64_t position = 0;
    };
    std::deque<Message> messages_;
};

} // namespace sim

#endif
