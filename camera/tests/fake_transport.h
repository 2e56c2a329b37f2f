// A scripted transport: devices that open or not, a queue of replies for
// reads, a record of writes and pipes that open only after some attempts.
#ifndef CAMERA_TESTS_FAKE_TRANSPORT_H
#define CAMERA_TESTS_FAKE_TRANSPORT_H

#include "camera/camera_status.h"
#include "camera/camera_transport.h"

#include <algorithm>
#include <cstring>
#include <deque>

// One attached camera as the fake reports it. path links it to the DeviceRecord added at
// enumeration, and opens decides what TestOpen returns.
struct FakeDevice {
    std::string path;
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    uint16_t device_release = 0;
    bool opens = true;
};

// A set failure is returned after the bytes are copied and takes the place of the length checks.
struct FakeRead {
    std::vector<uint8_t> bytes; // more than asked is a long transfer, fewer a short one
    int32_t failure = kStatusOk;
};

class FakeTransport : public CameraTransport {
  public:
    explicit FakeTransport(std::vector<FakeDevice> attached) : attached_(std::move(attached)) {
        // Pauses are only recorded in paused_ms, so retries take no time.
        set_retry_pause([this](int ms) { paused_ms.push_back(ms); });
        Start();
    }

    int32_t Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) override {
        if (count != nullptr) {
            *count = 0;
        }
        // Each open attempt decrements pipe_open_failures and succeeds only when the value was 0
        // or below. A value of 2 fails two attempts and lets the third through.
        int32_t opened = OpenPipeWithRetries([this] { return pipe_open_failures-- <= 0; });
        if (opened != kStatusOk) {
            return opened;
        }
        // Writes always succeed in full and are kept in order for inspection.
        if (write) {
            writes.emplace_back(buffer, buffer + length);
            if (count != nullptr) {
                *count = length;
            }
            return kStatusOk;
        }
        // An empty queue behaves like a read that timed out.
        if (reads.empty()) {
            return kTransferErrorTimedOut;
        }
        FakeRead read = std::move(reads.front());
        reads.pop_front();
        // Copies at most length bytes. A 3-byte reply to a 2-byte read fills both bytes, sets
        // count to 2 and returns too long.
        size_t moved = std::min(length, read.bytes.size());
        std::copy_n(read.bytes.begin(), moved, buffer);
        if (count != nullptr) {
            *count = moved;
        }
        // read_count also counts failing, short and long reads, but not reads from an empty queue.
        ++read_count;
        if (read.failure != kStatusOk) {
            return read.failure;
        }
        if (read.bytes.size() > length) {
            return kStatusTransferTooLong;
        }
        return moved < length ? kStatusTransferTooShort : kStatusOk;
    }

    // Lists each device by path only. Ids are filled later by ReadDeviceDescriptor from attached_,
    // so edits through attached() show up at the next descriptor read.
    void EnumerateDevices() override {
        ++enumerations;
        for (const FakeDevice& device : attached_) {
            DeviceRecord record;
            record.device_path = device.path;
            AddDevice(record);
        }
    }

    int32_t TestOpen() override {
        const FakeDevice* device = Attached();
        return device != nullptr && device->opens ? kStatusOk : kStatusNoDevice;
    }

    void ReadDeviceDescriptor() override {
        const FakeDevice* device = Attached();
        DeviceRecord* record = mutable_selected_device();
        if (device == nullptr || record == nullptr) {
            return;
        }
        record->descriptor.vendor_id = device->vendor_id;
        record->descriptor.product_id = device->product_id;
        record->descriptor.device_release = device->device_release;
    }

    void QueueRead(std::vector<uint8_t> bytes, int32_t failure = kStatusOk) {
        reads.push_back(FakeRead{std::move(bytes), failure});
    }

    std::vector<FakeDevice>& attached() { return attached_; }

    std::deque<FakeRead> reads;
    std::vector<std::vector<uint8_t>> writes;
    std::vector<int> paused_ms;
    int pipe_open_failures = 0;
    int enumerations = 0;
    int read_count = 0;

  private:
    // Finds the attached device whose path equals the selected record's. Returns null when nothing
    // is selected or that device is no longer in attached_.
    const FakeDevice* Attached() const {
        const DeviceRecord* record = selected_device();
        if (record == nullptr) {
            return nullptr;
        }
        for (const FakeDevice& device : attached_) {
            if (device.path == record->device_path) {
                return &device;
            }
        }
        return nullptr;
    }

    std::vector<FakeDevice> attached_;
};

#endif
