// The camera context: owns the transport and the transfer buffer, frames the
// commands of both protocol generations and keeps what the last Refresh
// learned about the camera (versions, settings, battery).
#ifndef CAMERA_CAMERA_CONTEXT_H
#define CAMERA_CAMERA_CONTEXT_H

#include "camera/camera_transport.h"
#include "camera/wire/first_generation.h"
#include "camera/wire/second_generation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class ProtocolGeneration { First, Second, Unknown };

// Of a pair of objects, one per generation, the one for generation; null for
// a generation the host does not speak.
template <typename Protocol>
Protocol* ForGeneration(ProtocolGeneration generation, Protocol* first, Protocol* second) {
    switch (generation) {
    case ProtocolGeneration::First:
        return first;
    case ProtocolGeneration::Second:
        return second;
    case ProtocolGeneration::Unknown:
        break;
    }
    return nullptr;
}

// Camera property identifiers.
enum CameraProperty : int32_t {
    kPropertyBeep = 1,
    kPropertyPictureWidth = 2,
    kPropertyPictureHeight = 3,
    kPropertyLowLightLockout = 4,
    kPropertyAutoShutOff = 5,
    kPropertyPictureCounter = 6,
    kPropertyFirmwareVersion = 7,
    kPropertyHardwareRevision = 8,
    kPropertyHardwareId = 9,
    kPropertyBatteryLevel = 10,
    kPropertyFirmwareMode = 11,
    kPropertySecondVersion = 12,
    kPropertyInfoFormat = 13,
    kPropertyRemainingCard = 14,
    kPropertyRemainingInternal = 15,
    kPropertyResolution = 16,
    kPropertyNotCharging = 17,
    kPropertyMaxTransferSize = 18,
    kPropertyConnected = 20,
    kPropertyCardValue = 21,
    kPropertyInternalValue = 22,
    kPropertyCardByte = 23,
    kPropertyInternalByte = 24,
    kPropertyCardWriteProtected = 25,
    kPropertyCardPresent = 27,
    kPropertyInternalPresent = 28,
    kPropertyModelName = 29,
    kPropertyVendorName = 30,
    kPropertySelector0Value = 31,
    kPropertySelector4Value = 32,
    kPropertyDevicePath = 160,
    kPropertyDriverVersion = 161,
    kPropertyTransportOption = 162,
    kPropertyBuildStamp = 0x7FFFFFFE,
    kPropertyApiVersion = 0x7FFFFFFF,
};

constexpr int32_t kApiVersion = 0x02040001; // v2.4.1
constexpr char kBuildDate[] = "Mar 16 2004";
constexpr char kBuildTime[] = "08:59:22";

constexpr uint32_t kFirstGenerationMaxTransfer = 2064384;
// A second-generation camera names its own maximum transfer size; the
// transfer buffer is sized by it, so an absurd size is held to this.
constexpr uint32_t kMaxTransferSizeLimit = 16u << 20;

// "Bootloader", "Production", "Diagnostic", "Internal ROM", "Development" or "Unknown".
const char* FirmwareModeName(int mode);

struct BatteryStatus {
    uint8_t level = 255; // percent; 255 unknown
    uint8_t not_charging = 1;
    std::string text = "Unknown";
};

// The battery reading of a status byte, by the camera's hardware revision.
BatteryStatus DecodeBattery(uint16_t hardware_revision, uint8_t status_byte);

class CameraContext {
  public:
    // The context keeps the transport (never null) for its whole life.
    explicit CameraContext(std::unique_ptr<CameraTransport> transport);
    ~CameraContext();
    CameraContext(const CameraContext&) = delete;
    CameraContext& operator=(const CameraContext&) = delete;

    // Re-reads the camera: connection, device information, settings.
    int32_t Refresh();

    // On failure the value is 0 and *status (when given) receives the code.
    int32_t GetProperty(int32_t id, int32_t* status);
    int32_t SetProperty(int32_t id, int32_t value);
    // The property as text, at most 259 characters; the status is that of
    // GetProperty, or kStatusUnknownProperty for an id without text.
    std::string GetPropertyText(int32_t id, int32_t* status);

    // Read from the selected device's release number each time.
    ProtocolGeneration Generation() const;

    // First generation: builds and writes a 16-byte command; the payload is
    // a file name of at most 12 characters, or none.
    bool SendShortCommand(uint8_t opcode, uint8_t argument1, uint8_t argument2,
                          const char* payload = nullptr);
    // Reads a reply into the transfer buffer, enlarged to the first
    // generation's size first; transport status.
    int32_t ReadReplyToBuffer(size_t* count);

    // Second generation. Each exchange sets the command's signature, tag,
    // data length and direction flag; the caller prepares opcode, medium
    // and arguments. *status receives the camera's status block.
    int32_t ExchangeIn(wire::CommandBlock* command, wire::StatusBlock* status, uint8_t* data,
                       uint32_t length);
    int32_t ExchangeOut(wire::CommandBlock* command, wire::StatusBlock* status, const uint8_t* data,
                        uint32_t length);
    int32_t ExchangeNone(wire::CommandBlock* command, wire::StatusBlock* status);
    // Reads whole 512-byte sectors; *count is the bytes the camera really
    // delivered (the length less the residue).
    int32_t ReadSectors(int medium, uint32_t first_sector, uint8_t* buffer, uint32_t length,
                        uint32_t* count);

    CameraTransport& transport() { return *transport_; }
    uint8_t* transfer_buffer() { return transfer_buffer_.data(); }
    size_t transfer_capacity() const { return transfer_buffer_.size(); }
    uint32_t tag_counter() const { return tag_counter_; }
    const wire::DeviceInfoBlock& info() const { return info_; }
    const wire::SettingsBlock& settings() const { return settings_; }

  private:
    // What differs between the protocol generations (context_generations.h):
    // one object each, chosen by the camera's release number at every call;
    // null for a generation the host does not speak.
    class Protocol;
    class FirstGeneration;
    class SecondGeneration;
    Protocol* CurrentProtocol();
    // Fills in signature, tag, data length and direction, then writes the block.
    bool SendCommandBlock(wire::CommandBlock* command, uint32_t length, bool data_in);
    int32_t ReadStatusBlock(wire::StatusBlock* status);
    // Second generation: a command that reads one block of length bytes
    // from the camera (device information, settings, storage status).
    int32_t ReadBlock(uint8_t opcode, uint8_t medium, uint8_t* data, uint32_t length);
    // Second generation: re-reads the settings cache (kept on failure).
    int32_t ReadSettings();
    int32_t ReadBattery(int32_t* status);
    int32_t ReadStorageProperty(int32_t id, int32_t* status);
    void ResizeTransferBuffer(size_t size);
    static bool AnsweredInAnyMode(int32_t id);

    std::unique_ptr<CameraTransport> transport_;
    std::vector<uint8_t> transfer_buffer_;
    uint32_t tag_counter_ = 0;
    // Versions and modes, on the first generation derived from its replies.
    wire::DeviceInfoBlock info_;
    wire::SettingsBlock settings_;
    BatteryStatus battery_{0, 0, ""}; // nothing known until the level is read
    std::unique_ptr<Protocol> first_generation_;
    std::unique_ptr<Protocol> second_generation_;
};

#endif
