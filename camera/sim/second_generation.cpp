// Second-generation firmware: command block, data phase, status block.
#include "camera/sim/camera_state.h"
#include "camera/sim/status_codes.h"

#include "camera/wire/second_generation.h"

#include <algorithm>
#include <limits>

namespace sim {

namespace {

// The result of one command: Execute resets status to invalid command before dispatch, so only a
// handler that succeeds or names its own failure changes it. The data, if any, is queued to
// state_.in by SendAnswer.
struct Answer {
    uint8_t status = kStatusOk;
    std::vector<uint8_t> data; // for a data phase towards the host
};

// A state machine over bulk-out transfers. It is either waiting for a command block, or collecting
// a host data phase of pending_.data_length bytes before it answers. Each accepted command ends
// with one status block pushed to state_.in, after any data-in bytes.
class SecondGenerationProtocol : public Protocol {
  public:
    explicit SecondGenerationProtocol(CameraState* state) : state_(*state) {}

    // Returns false only for a block that is not exactly kCommandBlockSize long, fails to decode
    // or has the wrong signature. While a data phase is open, every transfer counts as data, even
    // one shaped like a command block.
    bool Receive(const uint8_t* data, size_t length) override {
        if (receiving_)
            return ReceiveData(data, length);
        if (length == 0)
            return true;
        // This runs before the block is validated, so even a rejected block discards the queued
        // answer.
        state_.in.Clear(); // a new command drops an answer the host did not read
        wire::CommandBlock command;
        if (length != wire::kCommandBlockSize ||
            !wire::CommandBlock::Decode(data, length, &command) ||
            command.signature != wire::kCommandSignature)
            return false;
        // A non-zero length that is not data-in means host-to-camera data. Execute and the status
        // are deferred to ReceiveData until all data_length bytes have arrived.
        if (command.data_length > 0 && !command.DataIn()) {
            // Data from the host follows; it is kept only when a command takes it.
            receiving_ = true;
            pending_ = command;
            received_ = 0;
            incoming_.clear();
            // Data for other opcodes, or longer than max_transfer_size, is still counted but
            // thrown away, so the host can finish its transfer before it is refused.
            keep_incoming_ =
                TakesData(command) && command.data_length <= state_.settings.max_transfer_size;
            return true;
        }
        // Commands without host data run at once, and any data-in answer is queued ahead of the
        // status block.
        Answer answer = Execute(command, nullptr);
        SendAnswer(command, answer);
        return true;
    }

  private:
    // take is capped at the bytes still owed, so anything past data_length in the last transfer is
    // dropped. Example: with data_length 1000 and 900 received, a 512-byte transfer takes 100 and
    // completes the phase.
    bool ReceiveData(const uint8_t* data, size_t length) {
        size_t take =
            static_cast<size_t>(std::min<uint64_t>(length, pending_.data_length - received_));
        if (keep_incoming_)
            incoming_.insert(incoming_.end(), data, data + take);
        received_ += take;
        if (received_ < pending_.data_length)
            return true;
        // The protocol returns to waiting for command blocks before it answers, so the next
        // transfer is parsed as a command.
        receiving_ = false;
        Answer answer;
        if (keep_incoming_)
            answer = Execute(pending_, &incoming_);
        else
            answer.status = TakesData(pending_) ? kStatusMediumFull : kStatusInvalidCommand;
        // shrink_to_fit gives back the buffer, which may have grown to max_transfer_size.
        incoming_.clear();
        incoming_.shrink_to_fit();
        // A failed data-out command reports its whole data phase as unused.
        uint32_t residue = answer.status == kStatusOk ? 0 : pending_.data_length;
        SendStatus(pending_, residue, answer.status);
        return true;
    }

    // Only the file-data and settings opcodes accept a host data phase. Receive uses this to
    // decide whether to keep the data, and ReceiveData uses it to choose the refusal.
    static bool TakesData(const wire::CommandBlock& command) {
        return command.opcode == wire::kGen2FileData || command.opcode == wire::kGen2Settings;
    }

    // The data phase towards the host is always as long as the host asked:
    // what the camera has, then zeros, and the residue says how much was real.
    void SendAnswer(const wire::CommandBlock& command, Answer& answer) {
        uint32_t residue = 0;
        // A zero-length request or a data-out command queues no data, only the status block.
        if (command.DataIn() && command.data_length > 0) {
            // An answer longer than the request is cut. A shorter one leaves a residue: asked 512
            // with 300 bytes ready, residue is 212. Push is given the requested length as well as
            // the bytes.
            if (answer.data.size() > command.data_length)
                answer.data.resize(command.data_length);
            residue = command.data_length - static_cast<uint32_t>(answer.data.size());
            state_.in.Push(std::move(answer.data), command.data_length);
        }
        SendStatus(command, residue, answer.status);
    }

    // status_blocks_ counts every status block from 1 and is never reset. A count listed in
    // faults.wrong_tag, such as 3, makes that block carry tag + 1.
    void SendStatus(const wire::CommandBlock& command, uint32_t residue, uint8_t status) {
        ++status_blocks_;
        const auto& wrong = state_.settings.faults.wrong_tag;
        wire::StatusBlock block;
        block.tag = command.tag;
        if (std::find(wrong.begin(), wrong.end(), status_blocks_) != wrong.end())
            ++block.tag;
        block.residue = residue;
        block.status = status;
        auto bytes = block.Encode();
        state_.in.Push(std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }

    // `incoming` is the data phase from the host, or null when there was none.
    Answer Execute(const wire::CommandBlock& command, const std::vector<uint8_t>* incoming) {
        Answer answer;
        // A refusal by fault injection is checked before the opcode or the data phase.
        if (state_.Refuses(command.opcode)) {
            answer.status = kStatusRefused;
            return answer;
        }
        // data_in means the host expects data and sent none. no_data means there is no phase in
        // either direction. Any direction or length that does not fit the opcode leaves invalid
        // command.
        const bool data_in = command.DataIn() && incoming == nullptr;
        const bool no_data = command.data_length == 0 && incoming == nullptr;
        // When MediumFor gives null, every opcode that needs a medium answers invalid command.
        Medium* medium = state_.MediumFor(command.medium);
        answer.status = kStatusInvalidCommand;
        switch (command.opcode) {
        case wire::kGen2DeviceInfo:
            if (data_in)
                Reply(DeviceInfo(), &answer);
            break;
        case wire::kGen2ReadSectors:
            if (data_in && medium != nullptr)
                ReadSectors(*medium, command, &answer);
            break;
        case wire::kGen2StorageStatus:
            if (data_in)
                StorageQuery(command.medium, &answer);
            break;
        case wire::kGen2Settings:
            if (data_in)
                Reply(Settings(), &answer);
            else if (incoming != nullptr)
                answer.status = WriteSettings(*incoming);
            break;
        case wire::kGen2FileData:
            if (medium == nullptr)
                break;
            // The direction bit picks reading or writing. A read also needs StartFileRead to
            // agree; otherwise invalid command stays.
            if (command.DataIn()) {
                if (state_.StartFileRead())
                    answer.status = medium->ReadFile(command.Name(), &answer.data);
            } else {
                // A write with data_length 0 never opens a data phase, so it writes an empty file.
                answer.status = medium->WriteFile(
                    command.Name(), incoming != nullptr ? *incoming : std::vector<uint8_t>());
            }
            break;
        case wire::kGen2Format:
            if (no_data && medium != nullptr)
                answer.status = medium->Format();
            break;
        case wire::kGen2DeleteFile:
            if (no_data && medium != nullptr)
                answer.status = medium->DeleteFile(command.Name());
            break;
        case wire::kGen2MakeFolder:
            if (no_data && medium != nullptr)
                answer.status = medium->MakeFolder(command.Name());
            break;
        case wire::kGen2ChangeFolder:
            if (no_data && medium != nullptr)
                answer.status = medium->ChangeFolder(command.Name());
            break;
        default:
            break;
        }
        return answer;
    }

    // Marks success and copies the fixed-size encoded block as the data-in answer.
    template <size_t N> static void Reply(const std::array<uint8_t, N>& bytes, Answer* answer) {
        answer->status = kStatusOk;
        answer->data.assign(bytes.begin(), bytes.end());
    }

    std::array<uint8_t, wire::kDeviceInfoBlockSize> DeviceInfo() const {
        const CameraSettings& s = state_.settings;
        wire::DeviceInfoBlock info;
        info.info_format = s.info_format;
        info.hardware_revision = s.hardware_revision;
        info.second_version = s.second_version;
        info.hardware_id = s.hardware_id;
        info.firmware_mode = s.firmware_mode;
        info.firmware_version = s.firmware_version;
        info.max_transfer_size = s.max_transfer_size;
        return info.Encode();
    }

    std::array<uint8_t, wire::kSettingsBlockSize> Settings() const {
        const CameraSettings& s = state_.settings;
        wire::SettingsBlock block;
        block.resolution = s.resolution;
        block.beep = s.beep;
        // The remaining counts are worked out from each medium on every query, not stored in the
        // settings.
        block.remaining_internal = CameraState::RemainingPictures(state_.internal);
        block.remaining_card = CameraState::RemainingPictures(state_.card);
        block.picture_counter = s.picture_counter;
        block.low_light = s.low_light;
        block.shut_off = s.shut_off;
        // Any non-zero resolution reports 1280×960; zero reports 640×480.
        block.picture_width = s.resolution != 0 ? 1280 : 640;
        block.picture_height = s.resolution != 0 ? 960 : 480;
        block.battery = s.battery;
        return block.Encode();
    }

    // Only what the user sets is taken; counts, size and battery are the camera's.
    uint8_t WriteSettings(const std::vector<uint8_t>& data) {
        wire::SettingsBlock block;
        // A block of the wrong size, or one that does not decode, leaves the settings untouched.
        if (data.size() != wire::kSettingsBlockSize ||
            !wire::SettingsBlock::Decode(data.data(), data.size(), &block))
            return kStatusInvalidCommand;
        CameraSettings& s = state_.settings;
        s.resolution = block.resolution;
        s.beep = block.beep;
        s.picture_counter = block.picture_counter;
        s.low_light = block.low_light;
        s.shut_off = block.shut_off;
        // The settings are saved only after all five user fields are set.
        state_.SaveSettings();
        return kStatusOk;
    }

    // Copies the byte range from Sector() times kSectorSize, data_length long. A range that runs
    // past the end returns the bytes up to the end with out of range. For example, two sectors
    // asked from the last sector give one sector of data, and SendAnswer reports one sector as
    // residue.
    void ReadSectors(const Medium& medium, const wire::CommandBlock& command, Answer* answer) {
        if (!medium.present()) {
            answer->status = kStatusNoMedium;
            return;
        }
        const std::vector<uint8_t>& disk = medium.disk();
        // The widening happens before the multiply, so a large sector number cannot overflow 32
        // bits.
        uint64_t start = static_cast<uint64_t>(command.Sector()) * wire::kSectorSize;
        uint64_t end = start + command.data_length;
        if (start >= disk.size()) {
            answer->status = kStatusOutOfRange;
            return;
        }
        uint64_t available = std::min<uint64_t>(end, disk.size());
        answer->data.assign(disk.begin() + static_cast<ptrdiff_t>(start),
                            disk.begin() + static_cast<ptrdiff_t>(available));
        answer->status = end <= disk.size() ? kStatusOk : kStatusOutOfRange;
    }

    // The selector travels in command.medium. Total adds both capacities whether or not a medium
    // is present. Free counts only present media. The per-medium selectors also report FAT bits,
    // write protection and presence. An unknown selector returns with Execute's invalid-command
    // status.
    void StorageQuery(uint8_t selector, Answer* answer) {
        wire::StorageStatus status;
        status.format_version = state_.settings.storage_format;
        const Medium* media[] = {&state_.internal, &state_.card};
        uint64_t value = 0;
        switch (selector) {
        case wire::kStorageSelectorTotal:
            for (const Medium* m : media)
                value += m->capacity_bytes();
            break;
        case wire::kStorageSelectorFree:
            for (const Medium* m : media)
                value += m->present() ? m->free_bytes() : 0;
            break;
        case wire::kStorageSelectorInternal:
        case wire::kStorageSelectorCard: {
            const Medium& m =
                selector == wire::kStorageSelectorInternal ? state_.internal : state_.card;
            value = m.present() ? m.free_bytes() : 0;
            status.byte_value = m.present() ? static_cast<uint8_t>(m.geometry().fat_bits) : 0;
            status.write_protected = m.write_protected() ? 1 : 0;
            status.present = m.present() ? 1 : 0;
            break;
        }
        default:
            return; // invalid selector
        }
        // The value is clamped to 32 bits, so more than 4 GiB is reported as UINT32_MAX.
        status.value = static_cast<uint32_t>(std::min<uint64_t>(value, UINT32_MAX));
        Reply(status.Encode(), answer);
    }

    CameraState& state_;
    bool receiving_ = false;
    wire::CommandBlock pending_;
    // Counts every byte of the data phase, including discarded ones.
    uint64_t received_ = 0;
    bool keep_incoming_ = false;
    std::vector<uint8_t> incoming_;
    uint32_t status_blocks_ = 0;
};

} // namespace

// state must not be null, and it must outlive the protocol, which keeps a reference to it.
std::unique_ptr<Protocol> MakeSecondGenerationProtocol(CameraState* state) {
    return std::make_unique<SecondGenerationProtocol>(state);
}

} // namespace sim
