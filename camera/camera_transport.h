// The camera transport: finds the attached cameras, keeps one selected and
// moves bytes to and from it. It knows nothing of commands; the command
// protocol is built on its one Transfer operation.
#ifndef CAMERA_CAMERA_TRANSPORT_H
#define CAMERA_CAMERA_TRANSPORT_H

#include "camera/wire/usb_device.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The device descriptor as the layer keeps it; device_release (bcdDevice)
// selects the protocol generation.
using DescriptorInfo = wire::DeviceDescriptor;

// One enumerated camera.
struct DeviceRecord {
    DescriptorInfo descriptor; // as read by ReadDeviceDescriptor
    std::string device_path;
    std::string model_name = "Unknown Device";
    std::string vendor_name = "Unknown OEM";
    int32_t driver_kind = 0; // 0: the camera's own driver; 1: another driver
    std::string in_pipe_name;
    std::string out_pipe_name;
};

// Receives the bytes of a reply read so far and the reply's total.
using ReplyProgress = std::function<void(size_t done, size_t total)>;

class CameraTransport {
  public:
    virtual ~CameraTransport();

    // One transfer of `length` bytes: a write to the out pipe or a read from
    // the in pipe. More bytes than requested give kStatusTransferTooLong,
    // fewer kStatusTransferTooShort (the bytes moved stay in the buffer and
    // the count); a failed transfer gives its TransferErrorCode.
    virtual int32_t Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) = 0;
    // Appends a record for every camera found; never clears the list.
    virtual void EnumerateDevices() = 0;
    // Opens the selected device once: 0, or kStatusNoDevice.
    virtual int32_t TestOpen() = 0;
    // Fills the selected record's descriptor fields; a failure leaves them.
    virtual void ReadDeviceDescriptor() = 0;
    virtual int32_t SelectDevice(int index);
    virtual int32_t GetDevicePath(char* buffer, size_t capacity);
    virtual int32_t GetDriverVersion(char* buffer, size_t capacity);
    virtual int32_t SetOption(bool flag);

    // 0, or -1 with zeroed output when no device is selected.
    int GetDescriptorInfo(DescriptorInfo* info) const;
    // Copy the selected record's names, always NUL-terminated; with no
    // selection the text is empty and the result kStatusNoDevice.
    int32_t GetModelName(char* buffer, size_t capacity) const;
    int32_t GetVendorName(char* buffer, size_t capacity) const;
    // True when the selected device opens; with `reenumerate` a failure
    // lists the devices afresh and selects the first one found.
    bool IsConnected(bool reenumerate);
    int32_t WriteCommand(const uint8_t* buffer, size_t length);
    // Reads a first-generation reply of 32,768-byte blocks into `buffer`;
    // the first block's kind fixes how many follow. A reply that would not
    // fit `capacity` is refused with kStatusTransferTooLong before its
    // further blocks are read.
    int32_t ReadReply(uint8_t* buffer, size_t capacity, size_t* count,
                      const ReplyProgress& progress = {});

    const std::vector<DeviceRecord>& devices() const { return devices_; }
    int selected_index() const { return selected_; }
    // The selected record, or null.
    const DeviceRecord* selected_device() const;

    // Pipe opens are tried this often, with this pause after each failure.
    static constexpr int kPipeOpenAttempts = 4;
    static constexpr int kPipeOpenPauseMs = 250;
    // Replaces the pause between pipe-open attempts (tests count them).
    void set_retry_pause(std::function<void(int milliseconds)> pause);

  protected:
    CameraTransport();
    // Lists the devices afresh and selects the first; derived constructors
    // call it once they can enumerate.
    void Start();
    // Appends a record with the default names, reads its descriptor through
    // SelectDevice and looks its names up in the model table.
    void AddDevice(DeviceRecord record);
    DeviceRecord* mutable_selected_device();
    // Fills the selected record's descriptor from the bytes of its USB device
    // descriptor; fewer than 18 bytes leave it as it was.
    void StoreDeviceDescriptor(const uint8_t* bytes, size_t length);
    void StoreDeviceDescriptor(const DescriptorInfo& descriptor);
    // Runs `attempt` up to kPipeOpenAttempts times: 0 once it succeeds,
    // kStatusPipeOpenFailed when it never does.
    int32_t OpenPipeWithRetries(const std::function<bool()>& attempt);
    // What GetDevicePath does for transports whose records carry the path:
    // copies it, or an empty text and 1 with no selection.
    int32_t CopySelectedDevicePath(char* buffer, size_t capacity) const;

  private:
    std::vector<DeviceRecord> devices_;
    int selected_ = -1;
    std::function<void(int)> retry_pause_;
};

// Copies `text` into a buffer of `capacity` bytes, cut and always terminated.
void CopyText(const std::string& text, char* buffer, size_t capacity);

#endif
