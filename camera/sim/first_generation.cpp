// First-generation firmware: 16-byte commands, replies of whole blocks.
#include "camera/sim/camera_state.h"
#include "camera/sim/status_codes.h"

#include "camera/wire/first_generation.h"

#include <cctype>
#include <cstdlib>

namespace sim {
namespace {

// Format 3 records carry the number of a file named "IMG%04d.RAW".
bool PictureNumber(const std::string& name, uint16_t* number) {
    // Accepts only 11-character names. Each character is uppercased first, so "img0042.raw"
    // matches as well and yields 42. Positions 3 to 6 must be digits, and every other position
    // must equal the same position of wire::kPictureNameFormat.
    if (name.size() != 11)
        return false;
    for (size_t i = 0; i < 11; ++i) {
        char c = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
        bool digit = std::isdigit(static_cast<unsigned char>(c)) != 0;
        if ((i >= 3 && i < 7) ? !digit : c != wire::kPictureNameFormat[i])
            return false;
    }
    *number = static_cast<uint16_t>(std::atoi(name.substr(3, 4).c_str()));
    return true;
}

// Turns a decoded short command into changes of the shared CameraState and, for the opcodes
// HasReply lists, a message queued on state_.in for the host's next bulk-in read.
class FirstGenerationProtocol : public Protocol {
  public:
    explicit FirstGenerationProtocol(CameraState* state) : state_(*state) {}

    // Clearing comes before the length and decode checks, so even a malformed command discards an
    // unread reply; false means the command was not accepted.
    bool Receive(const uint8_t* data, size_t length) override {
        state_.in.Clear(); // a new command drops an answer the host did not read
        wire::ShortCommand command;
        if (length != wire::kShortCommandSize ||
            !wire::ShortCommand::Decode(data, length, &command))
            return false;
        // A refused opcode that normally answers gets the rejection block and true, so the host
        // still reads a reply it can recognise as refused; an opcode without a reply just returns
        // false.
        if (state_.Refuses(command.opcode)) {
            if (!HasReply(command.opcode))
                return false;
            SendRejected();
            return true;
        }
        return Execute(command);
    }

  private:
    // These are exactly the opcodes for which Execute queues a message on state_.in; keep both in
    // step so refusals answer exactly where acceptances do.
    static bool HasReply(uint8_t opcode) {
        return opcode == wire::kGen1ReadFile || opcode == wire::kGen1Directory ||
               opcode == wire::kGen1Battery || opcode == wire::kGen1Info;
    }

    // Commands that reply or act on a medium return inside the switch and leave settings unsaved;
    // setting changes break out of it to reach SaveSettings. An unknown opcode returns false.
    bool Execute(const wire::ShortCommand& command) {
        CameraSettings& s = state_.settings;
        Medium* medium = state_.MediumFor(command.argument1);
        switch (command.opcode) {
        case wire::kGen1ReadFile:
            // When StartFileRead declines, nothing is queued, but the command still counts as
            // accepted.
            if (state_.StartFileRead())
                SendFile(medium, command.Name());
            return true;
        case wire::kGen1Directory:
            SendDirectory();
            return true;
        case wire::kGen1Battery:
            SendBlock(wire::kBatteryReplyKind, wire::kBatteryByteOffset, s.battery);
            return true;
        case wire::kGen1Info:
            SendBlock(kInfoReplyKind, wire::kInfoHardwareIdOffset,
                      static_cast<uint8_t>(s.hardware_id));
            return true;
        case wire::kGen1DeleteAll:
            return medium != nullptr && medium->DeleteAllPictures();
        case wire::kGen1Format:
            // Formatting needs argument2 to be 1, and only kStatusOk from Format counts as
            // success.
            return medium != nullptr && command.argument2 == 1 && medium->Format() == kStatusOk;
        case wire::kGen1DeleteFile:
            return medium != nullptr && medium->DeletePicture(command.Name());
        case wire::kGen1SetBeep:
            s.beep = command.argument2;
            break;
        case wire::kGen1SetResolution:
            s.resolution = command.argument2;
            break;
        case wire::kGen1ResetCounter:
            s.picture_counter = 0;
            break;
        case wire::kGen1SetLowLight:
            s.low_light = command.argument2;
            break;
        case wire::kGen1SetShutOff:
            s.shut_off = command.argument2;
            break;
        default:
            return false;
        }
        state_.SaveSettings();
        return true;
    }

    void SendBlock(uint8_t kind, size_t offset, uint8_t value) {
        std::vector<uint8_t> block(wire::kReplyBlockSize, 0);
        block[0] = kind;
        block[offset] = value;
        state_.in.Push(std::move(block));
    }

    // One block of kind 0, which the host rejects.
    void SendRejected() { state_.in.Push({}, wire::kReplyBlockSize); }

    // The file as it is: its first byte is the reply kind (the raw file's
    // size code), padded to the blocks that kind announces, or to whole
    // blocks when the file is longer.
    void SendFile(Medium* medium, const std::string& name) {
        // A missing medium, an absent or unreadable picture and an empty file all answer with the
        // rejection block, since an empty file has no kind byte.
        std::vector<uint8_t> data;
        if (medium == nullptr || !medium->ReadPicture(name, &data) || data.empty()) {
            SendRejected();
            return;
        }
        // Rounds up to whole blocks: a file one byte longer than a block needs two.
        uint64_t blocks = (data.size() + wire::kReplyBlockSize - 1) / wire::kReplyBlockSize;
        // Copies at most the first 16 bytes and zero-pads them, so ReplyBlockCount always reads 16
        // bytes even from a very short file.
        std::vector<uint8_t> first(data.begin(), data.begin() + std::min(data.size(), size_t{16}));
        first.resize(16, 0);
        // The larger count wins; Push pads the message with zeros up to that length without
        // storing them.
        blocks = std::max<uint64_t>(blocks, wire::ReplyBlockCount(first.data()));
        state_.in.Push(std::move(data), blocks * wire::kReplyBlockSize);
    }

    // A nonnegative model_byte overrides everything. Otherwise the boot-loader flag is OR'd with
    // the low seven bits of hardware_revision, e.g. revision 0x85 outside boot-loader mode gives
    // 0x05.
    uint8_t ModelByte() const {
        const CameraSettings& s = state_.settings;
        if (s.model_byte >= 0)
            return static_cast<uint8_t>(s.model_byte);
        uint8_t bootloader =
            s.firmware_mode == wire::kFirmwareBootLoader ? wire::kModelBootLoader : 0;
        return static_cast<uint8_t>(bootloader | (s.hardware_revision & 0x7F));
    }

    // Fills the reply with the format byte, the model byte and the firmware word, then a section
    // for each present medium (id word, count word, records), then the trailer written where the
    // last section ended.
    void SendDirectory() {
        const CameraSettings& s = state_.settings;
        const uint8_t format = s.directory_format;
        const bool long_format = format == wire::kDirectoryFormatLong;
        std::vector<uint8_t> reply(long_format ? wire::kDirectoryLongSize
                                               : wire::kDirectoryShortSize);
        uint8_t* r = reply.data();
        const size_t size = reply.size();
        r[0] = format;
        r[wire::kDirectoryModelByteOffset] = ModelByte();
        uint16_t firmware = s.firmware_version;
        // The diagnostic flag goes into the reported firmware word, and that flagged word also
        // decides below whether the trailer is extended.
        if (s.firmware_mode == wire::kFirmwareDiagnosticMode)
            firmware |= wire::kFirmwareDiagnostic;
        wire::WriteDirectoryWord(r, size, format, wire::kDirectoryFirmwareOffset, firmware);

        const size_t record_size =
            long_format ? wire::kLongPictureRecordSize : wire::kShortPictureRecordSize;
        constexpr size_t kTrailerSize = 14;
        size_t position = wire::kDirectorySectionsOffset;
        const std::pair<const Medium*, uint16_t> sections[] = {
            {&state_.internal, wire::kSectionInternal}, {&state_.card, wire::kSectionCard}};
        for (size_t index = 0; index < 2; ++index) {
            const auto& [medium, id] = sections[index];
            if (!medium->present())
                continue;
            // Pictures that do not fit the reply are left out; room stays for
            // the card's section header and the trailer.
            const size_t reserve = kTrailerSize + (index == 0 ? 8 : 4);
            const size_t room = (size - position - reserve) / record_size;
            size_t count = 0;
            // Records start after this section's id and count words, which are written after the
            // loop once the count is known.
            size_t records = position + 4;
            for (const Picture& picture : medium->Pictures()) {
                if (count == room)
                    break;
                uint8_t* record = r + records + count * record_size;
                if (long_format) {
                    // Splits at the first dot, so a name without one gets an empty extension; the
                    // size is cut to 32 bits.
                    size_t dot = picture.name.find('.');
                    wire::LongPictureRecord entry{
                        picture.name.substr(0, dot),
                        dot == std::string::npos ? "" : picture.name.substr(dot + 1),
                        static_cast<uint32_t>(picture.size)};
                    auto bytes = entry.Encode();
                    std::copy(bytes.begin(), bytes.end(), record);
                } else {
                    uint16_t number = 0;
                    // Names not in the numbered picture form are skipped without using a record
                    // slot, so count only counts written records.
                    if (!PictureNumber(picture.name, &number))
                        continue;
                    wire::WriteDirectoryWord(r, size, format, records + count * record_size,
                                             number);
                }
                ++count;
            }
            wire::WriteDirectoryWord(r, size, format, position, id);
            wire::WriteDirectoryWord(r, size, format, position + 2, static_cast<uint16_t>(count));
            position = records + count * record_size;
        }
        // With fewer than two sections the zero word at `position` ends them.
        wire::DirectoryTrailer trailer;
        trailer.remaining_internal = CameraState::RemainingPictures(state_.internal);
        trailer.remaining_card = CameraState::RemainingPictures(state_.card);
        // The low two bits of resolution go to bits 1 and 2, so resolution 2 gives 4 and
        // resolution 5 gives 2; beep is masked with kDirectoryFlagBeep.
        trailer.flags =
            static_cast<uint16_t>(((s.resolution & 3) << 1) | (s.beep & wire::kDirectoryFlagBeep));
        trailer.picture_counter = s.picture_counter;
        trailer.low_light = s.low_light;
        trailer.shut_off = s.shut_off;
        trailer.Encode(r, size, format, position, firmware >= wire::kFirmwareExtendedSettings);
        state_.in.Push(std::move(reply));
    }

    static constexpr uint8_t kInfoReplyKind = 5;
    CameraState& state_;
};

} // namespace

std::unique_ptr<Protocol> MakeFirstGenerationProtocol(CameraState* state) {
    return std::make_unique<FirstGenerationProtocol>(state);
}

} // namespace sim
