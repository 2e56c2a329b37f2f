/*
 * Push records a message whose length is at least its stored data. Read serves the front message
 * from its position, zero-filling past the stored bytes, and drops the message once its position
 * reaches its length.
 */
#include "camera/sim/in_pipe.h"

#include "camera/wire/usb_device.h"

#include <algorithm>
#include <cstring>

namespace sim {
namespace {
constexpr uint64_t kPacketSize = wire::kBulkMaxPacketSize;
}

void InPipe::Push(std::vector<uint8_t> data, uint64_t length) {
    Message message;
    // The length is never below data.size(): pushing ten bytes with length 0 queues ten.
    message.length = std::max<uint64_t>(length, data.size());
    message.data = std::move(data);
    messages_.push_back(std::move(message));
}

BulkResult InPipe::Read(uint8_t* buffer, size_t capacity, size_t* transferred) {
    *transferred = 0;
    if (capacity == 0)
        return BulkResult::Ok;
    if (messages_.empty())
        return BulkResult::Timeout;
    Message& message = messages_.front();
    uint64_t remaining = message.length - message.position;
    size_t count = static_cast<size_t>(std::min<uint64_t>(capacity, remaining));
    size_t stored = 0;
    if (message.position < message.data.size())
        stored =
            static_cast<size_t>(std::min<uint64_t>(count, message.data.size() - message.position));
    if (stored > 0)
        std::memcpy(buffer, message.data.data() + message.position, stored);
    std::memset(buffer + stored, 0, count - stored);
    message.position += count;
    *transferred = count;

    BulkResult result = BulkResult::Ok;
    // With 64-byte packets, a capacity of 100 against 200 remaining reads 100 bytes. The position
    // then rounds up to 128, so bytes 100 to 127 are lost and Overflow is returned.
    if (remaining > capacity && capacity % kPacketSize != 0) {
        result = BulkResult::Overflow;
        message.position = std::min(message.length, (message.position + kPacketSize - 1) /
                                                        kPacketSize * kPacketSize);
    }
    if (message.position >= message.length)
        messages_.pop_front();
    return result;
}

} // namespace sim
