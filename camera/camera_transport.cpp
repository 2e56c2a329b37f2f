/*
 * Keeps the list of attached cameras and the selected one, and reads multi-block replies, while
 * derived transports supply Transfer, enumeration, opening and descriptor reads. Start empties the
 * list, lets the derived class append records through AddDevice, then selects the first entry.
 * AddDevice selects each new record so that the derived ReadDeviceDescriptor fills it before its
 * names are looked up by vendor and product id. The selection is a plain index into devices_,
 * checked against the list's size on every access.
 */
#include "camera/camera_transport.h"

#include "camera/camera_status.h"
#include "camera/model_table.h"
#include "camera/wire/first_generation.h"
#include "camera/wire/usb_device.h"

#include <chrono>
#include <cstring>
#include <thread>

// The default pause blocks the calling thread; set_retry_pause can replace it.
CameraTransport::CameraTransport()
    : retry_pause_([](int milliseconds) {
          std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
      }) {}

CameraTransport::~CameraTransport() = default;

// The list is emptied first because EnumerateDevices only appends. Afterwards selected_ stays -1
// when nothing was listed, and is 0 when a camera was listed, whether it opened or not.
void CameraTransport::Start() {
    devices_.clear();
    selected_ = -1;
    EnumerateDevices();
    SelectDevice(0);
}

void CameraTransport::AddDevice(DeviceRecord record) {
    devices_.push_back(std::move(record));
    // Selecting before the lookup makes the new record the one ReadDeviceDescriptor fills, so its
    // ids are read before FindModel uses them.
    SelectDevice(static_cast<int>(devices_.size()) - 1);
    DeviceRecord& added = devices_.back();
    if (const ModelTableRow* row =
            FindModel(added.descriptor.vendor_id, added.descriptor.product_id)) {
        added.model_name = row->model_name;
        added.vendor_name = row->vendor_name;
    }
}

void CameraTransport::StoreDeviceDescriptor(const uint8_t* bytes, size_t length) {
    DescriptorInfo descriptor;
    if (DescriptorInfo::Decode(bytes, length, &descriptor)) {
        StoreDeviceDescriptor(descriptor);
    }
}

void CameraTransport::StoreDeviceDescriptor(const DescriptorInfo& descriptor) {
    if (DeviceRecord* record = mutable_selected_device()) {
        record->descriptor = descriptor;
    }
}

int32_t CameraTransport::SelectDevice(int index) {
    if (index < 0) {
        return kStatusNoDevice;
    }
    // A stale index beyond the list is dropped before the new one is validated.
    if (selected_ >= static_cast<int>(devices_.size())) {
        selected_ = -1;
    }
    if (index >= static_cast<int>(devices_.size())) {
        return kStatusNoDevice;
    }
    selected_ = index;
    // A device that does not open stays selected, so that IsConnected can
    // still tell a listed camera from none at all.
    if (TestOpen() != kStatusOk) {
        return kStatusNoDevice;
    }
    ReadDeviceDescriptor();
    return kStatusOk;
}

// The base transport offers no path, driver version or option; DriverTransport overrides the first
// two.
int32_t CameraTransport::GetDevicePath(char* buffer, size_t capacity) {
    CopyText("", buffer, capacity);
    return kStatusNotProvided;
}

int32_t CameraTransport::GetDriverVersion(char* buffer, size_t capacity) {
    CopyText("", buffer, capacity);
    return kStatusNotProvided;
}

int32_t CameraTransport::SetOption(bool) {
    return kStatusNotProvided;
}

const DeviceRecord* CameraTransport::selected_device() const {
    if (selected_ < 0 || selected_ >= static_cast<int>(devices_.size())) {
        return nullptr;
    }
    return &devices_[static_cast<size_t>(selected_)];
}

DeviceRecord* CameraTransport::mutable_selected_device() {
    return const_cast<DeviceRecord*>(selected_device());
}

int CameraTransport::GetDescriptorInfo(DescriptorInfo* info) const {
    *info = DescriptorInfo{};
    const DeviceRecord* device = selected_device();
    if (device == nullptr) {
        return -1;
    }
    *info = device->descriptor;
    return 0;
}

int32_t CameraTransport::GetModelName(char* buffer, size_t capacity) const {
    const DeviceRecord* device = selected_device();
    CopyText(device ? device->model_name : std::string(), buffer, capacity);
    return device ? kStatusOk : kStatusNoDevice;
}

int32_t CameraTransport::GetVendorName(char* buffer, size_t capacity) const {
    const DeviceRecord* device = selected_device();
    CopyText(device ? device->vendor_name : std::string(), buffer, capacity);
    return device ? kStatusOk : kStatusNoDevice;
}

int32_t CameraTransport::CopySelectedDevicePath(char* buffer, size_t capacity) const {
    const DeviceRecord* device = selected_device();
    CopyText(device ? device->device_path : std::string(), buffer, capacity);
    // With no selection this returns 1, not the kStatusNoDevice that the name getters return.
    return device ? kStatusOk : 1;
}

// Re-selecting the current index reopens it, and at -1 this fails at once. After re-enumeration
// the result tells whether any camera was listed, not whether it opens, since SelectDevice keeps
// an unopenable device selected.
bool CameraTransport::IsConnected(bool reenumerate) {
    if (SelectDevice(selected_) == kStatusOk) {
        return true;
    }
    if (!reenumerate) {
        return false;
    }
    Start();
    return selected_ >= 0;
}

int32_t CameraTransport::WriteCommand(const uint8_t* buffer, size_t length) {
    // Transfer takes one buffer for both directions; a write only reads it.
    return Transfer(const_cast<uint8_t*>(buffer), length, true, nullptr);
}

int32_t CameraTransport::ReadReply(uint8_t* buffer, size_t capacity, size_t* count,
                                   const ReplyProgress& progress) {
    const size_t block = wire::kReplyBlockSize;
    size_t moved = 0;
    *count = 0;
    if (capacity < block) {
        return kStatusTransferTooLong;
    }
    int32_t status = Transfer(buffer, block, false, &moved);
    *count = moved;
    if (status != kStatusOk) {
        return status;
    }
    const size_t blocks = wire::ReplyBlockCount(buffer);
    if (blocks == 0) {
        return kStatusUnknownReplyKind;
    }
    // A reply announcing more than the buffer holds is refused rather than
    // read past the buffer's end; its remaining blocks stay unread.
    if (blocks > capacity / block) {
        return kStatusTransferTooLong;
    }
    // Example: a capacity of 65,536 and a first block announcing 2 blocks give a total of 65,536.
    // The loop reads one block at offset 32,768, reports progress (65,536, 65,536), and count ends
    // at 65,536.
    const size_t total = blocks * block;
    for (size_t offset = block; offset < total; offset += block) {
        status = Transfer(buffer + offset, block, false, &moved);
        *count = offset + moved;
        if (status != kStatusOk) {
            return status;
        }
        if (progress) {
            progress(offset + block, total);
        }
    }
    *count = total;
    return kStatusOk;
}

void CameraTransport::set_retry_pause(std::function<void(int)> pause) {
    retry_pause_ = std::move(pause);
}

int32_t CameraTransport::OpenPipeWithRetries(const std::function<bool()>& attempt) {
    // The pause follows every failure, the last one included, so a pipe that never opens costs
    // four pauses of 250 ms, about one second.
    for (int i = 0; i < kPipeOpenAttempts; ++i) {
        if (attempt()) {
            return kStatusOk;
        }
        retry_pause_(kPipeOpenPauseMs);
    }
    return kStatusPipeOpenFailed;
}

void CopyText(const std::string& text, char* buffer, size_t capacity) {
    if (buffer == nullptr || capacity == 0) {
        return;
    }
    // Example: ten characters copied into a capacity of 4 give three characters, with the NUL at
    // index 3.
    size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
}
