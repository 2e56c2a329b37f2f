// Feeds arbitrary camera answers to the host: the first byte picks the
// protocol generation, the rest is served to the reads in order. Refresh
// and every property must cope with whatever arrives.
#include "camera/camera_context.h"
#include "camera/camera_status.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes report the whole length as sent without looking at it. Reads hand out the remaining input
// in order; once it runs short they copy what is left and fail.
class ReplayTransport : public CameraTransport {
  public:
    ReplayTransport(uint16_t release, const uint8_t* data, size_t size)
        : release_(release), data_(data), size_(size) {
        // Retries then pass through a pause that does nothing, so a failing read costs no waiting.
        set_retry_pause([](int) {});
        Start();
    }
    int32_t Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) override {
        if (write) {
            if (count != nullptr) {
                *count = length;
            }
            return kStatusOk;
        }
        // With 8 bytes asked and 5 left, 5 are copied, offset_ reaches the end, and the call
        // answers kTransferErrorFailed. Every later read moves 0 bytes.
        const size_t moved = std::min(length, size_ - offset_);
        if (moved > 0) {
            std::memcpy(buffer, data_ + offset_, moved);
        }
        offset_ += moved;
        if (count != nullptr) {
            *count = moved;
        }
        return moved == length ? kStatusOk : kTransferErrorFailed;
    }
    void EnumerateDevices() override {
        DeviceRecord record;
        record.device_path = "replay";
        AddDevice(record);
    }
    int32_t TestOpen() override { return kStatusOk; }
    void ReadDeviceDescriptor() override {
        mutable_selected_device()->descriptor.device_release = release_;
    }

  private:
    uint16_t release_;
    const uint8_t* data_;
    size_t size_;
    size_t offset_ = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    // data[0] % 3 gives a device release of 0, 1 or 2. ReadDeviceDescriptor reports that release
    // for the single "replay" device.
    CameraContext context(std::make_unique<ReplayTransport>(data[0] % 3, data + 1, size - 1));
    context.Refresh();
    // The ids also cover 0, -1, 160 to 162 and the top of the int32 range, so requests for unknown
    // ids get exercised too.
    const int32_t ids[] = {1,  2,  3,  4,  5,  6,  7,  8,  9,   10,  11,  12,         13,
                           14, 15, 16, 17, 18, 20, 21, 22, 23,  24,  25,  27,         28,
                           29, 30, 31, 32, 19, 26, 0,  -1, 160, 161, 162, 0x7FFFFFFE, 0x7FFFFFFF};
    for (int32_t id : ids) {
        int32_t status = 0;
        context.GetPropertyText(id, &status);
    }
    uint32_t count = 0;
    uint8_t sector[512];
    context.ReadSectors(1, 0, sector, sizeof sector, &count);
    // ReadSectors must never report more bytes than the 512-byte buffer it was given.
    if (count > sizeof sector) {
        __builtin_trap();
    }
    return 0;
}
