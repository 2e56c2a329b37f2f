/*
 * Puts the simulated camera behind two bulk endpoints. Each transfer passes three gates in order:
 * plugged(), then the fault schedule, which numbers transfers from 1 and may stall, fail, shorten,
 * lengthen or unplug it. Only after both does it reach the generation's Protocol (out) or the
 * state's InPipe (in). Create checks the folder, loads the settings and both media, and only then
 * hands out a firmware. The transfer counter and the plugged_ flag last as long as that object.
 */
#include "camera/sim/camera_firmware.h"

#include "camera/wire/first_generation.h"
#include "camera/wire/usb_device.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace sim {
namespace {

bool Listed(const std::vector<uint32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// An absent medium reports 0. Otherwise the result is the number of whole raw pictures that fit in
// the free bytes, capped at 0xFFFF so a large card reports 65535 instead of wrapping in the 16-bit
// result.
uint16_t CameraState::RemainingPictures(const Medium& medium) {
    if (!medium.present())
        return 0;
    return static_cast<uint16_t>(
        std::min<uint64_t>(0xFFFF, medium.free_bytes() / wire::kShortFormatPictureSize));
}

CameraFirmware::CameraFirmware(fs::path dir, const CameraSettings& settings)
    : state_(std::move(dir), settings) {
    // The generation picks the protocol once. Either protocol gets a pointer to state_, which
    // lives as long as this object.
    protocol_ = settings.generation == 1 ? MakeFirstGenerationProtocol(&state_)
                                         : MakeSecondGenerationProtocol(&state_);
}

std::unique_ptr<CameraFirmware> CameraFirmware::Create(const fs::path& dir, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        *error = dir.string() + ": no such folder";
        return nullptr;
    }
    CameraSettings settings;
    if (!LoadCameraSettings(dir, &settings, error))
        return nullptr;
    // Built with new because the constructor is private. The media load only after construction,
    // since they are members of state_ made from the folder and the settings.
    std::unique_ptr<CameraFirmware> firmware(new CameraFirmware(dir, settings));
    if (!firmware->state_.internal.Load(error) || !firmware->state_.card.Load(error))
        return nullptr;
    return firmware;
}

std::vector<uint8_t> CameraFirmware::DeviceDescriptor() const {
    if (!plugged_)
        return {};
    const CameraSettings& s = state_.settings;
    wire::DeviceDescriptor descriptor;
    descriptor.vendor_id = s.vendor_id;
    descriptor.product_id = s.product_id;
    // The default -1 takes the release of the configured generation; any value from 0 to 0xFFFF is
    // sent as is.
    if (s.device_release >= 0)
        descriptor.device_release = static_cast<uint16_t>(s.device_release);
    else
        descriptor.device_release =
            s.generation == 1 ? wire::kReleaseFirstGeneration : wire::kReleaseSecondGeneration;
    auto bytes = descriptor.Encode();
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

bool CameraFirmware::plugged() const {
    std::error_code ignored;
    // Also false once a file read has reached the configured unplug_at_read count.
    return plugged_ && !state_.UnpluggedByRead() &&
           !fs::exists(state_.dir / "unplugged", ignored);
}

CameraFirmware::Fault CameraFirmware::NextTransferFault() {
    const FaultSettings& faults = state_.settings.faults;
    // Counting starts at 1, so unplug_after = 3 lets transfers 1 to 3 through and unplugs on the
    // 4th and on every later one. A transfer listed in several lists gets the first match in this
    // order: stall, fail, short, long.
    ++transfers_;
    if (faults.unplug_after != 0 && transfers_ > faults.unplug_after)
        return Fault::Unplug;
    if (Listed(faults.stall, transfers_))
        return Fault::Stall;
    if (Listed(faults.fail, transfers_))
        return Fault::Fail;
    if (Listed(faults.short_once, transfers_))
        return Fault::Short;
    if (Listed(faults.long_once, transfers_))
        return Fault::Long;
    return Fault::None;
}

std::optional<BulkResult> CameraFirmware::Stop(Fault fault) {
    switch (fault) {
    case Fault::Unplug:
        // Stays unplugged, because plugged() reads this flag on every later transfer.
        plugged_ = false;
        return BulkResult::NoDevice;
    case Fault::Stall:
        // The host's transfer timeout, as long as the configuration asks.
        std::this_thread::sleep_for(std::chrono::milliseconds(state_.settings.faults.stall_ms));
        return BulkResult::Timeout;
    case Fault::Fail:
        return BulkResult::Failed;
    default:
        return std::nullopt;
    }
}

BulkResult CameraFirmware::BulkOut(const uint8_t* data, size_t length, size_t* transferred) {
    *transferred = 0;
    if (!plugged())
        return BulkResult::NoDevice;
    if (data == nullptr && length > 0)
        return BulkResult::Failed;
    const Fault fault = NextTransferFault();
    if (std::optional<BulkResult> stopped = Stop(fault))
        return *stopped;
    switch (fault) {
    case Fault::Short:
        // The camera takes all but the last byte and makes what it can of them.
        *transferred = length > 0 ? length - 1 : 0;
        protocol_->Receive(data, *transferred);
        return BulkResult::Ok;
    case Fault::Long:
        *transferred = length;
        // The whole buffer reaches the protocol, but the host is told of an overflow.
        protocol_->Receive(data, length);
        return BulkResult::Overflow;
    default:
        break;
    }
    // A false from the protocol is reported as a failed transfer with nothing counted as moved.
    if (!protocol_->Receive(data, length))
        return BulkResult::Failed;
    *transferred = length;
    return BulkResult::Ok;
}

BulkResult CameraFirmware::BulkIn(uint8_t* buffer, size_t capacity, size_t* transferred) {
    *transferred = 0;
    if (!plugged())
        return BulkResult::NoDevice;
    if (buffer == nullptr && capacity > 0)
        return BulkResult::Failed;
    const Fault fault = NextTransferFault();
    // A failed in-transfer drops the front of the in queue before the failure is reported.
    if (fault == Fault::Fail)
        state_.in.DropFront();
    if (std::optional<BulkResult> stopped = Stop(fault))
        return *stopped;
    BulkResult result = state_.in.Read(buffer, capacity, transferred);
    // A timeout from the queue passes through untouched, so short and long faults never change it.
    if (result == BulkResult::Timeout)
        return result;
    // A short fault reports one byte fewer than the queue handed over.
    if (fault == Fault::Short && *transferred > 0)
        --*transferred;
    if (fault == Fault::Long)
        result = BulkResult::Overflow;
    return result;
}

} // namespace sim
