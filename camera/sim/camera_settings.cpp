/*
 * Loads camera.conf over built-in defaults through the zarnconfig property list, and writes the
 * host-changeable settings back. A SettingsReader wraps the list and checks each key as text
 * before the library's integer getter reads it. It keeps the first error and turns later reads
 * into no-ops, so the caller gets one message. LoadCameraSettings reads generation first so the
 * default product id follows it, then reads every key. SaveUserSettings rewrites the file line by
 * line and replaces it by rename.
 */
#include "camera/sim/camera_settings.h"

#include "camera/wire/usb_device.h"
#include "libzarnconfig/zarnconfig.h"

#include <cctype>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace sim {
namespace {

constexpr char kConfigName[] = "camera.conf";
constexpr char kMagicLine[] = "# zarnstuff Configuration File";
// The most comma-separated values any key may hold, single-value keys included.
constexpr size_t kMaxListValues = 32;
// Production models of the model table: one of each generation.
constexpr uint16_t kFirstGenerationProductId = 0x0000;
constexpr uint16_t kSecondGenerationProductId = 0x0012;
// 4 MiB of internal memory and a 32 MiB card unless camera.conf says otherwise.
constexpr uint32_t kDefaultInternalKib = 4 * 1024;
constexpr uint32_t kDefaultCardKib = 32 * 1024;

// Lets unique_ptr free the property list through the library's own function.
struct ListDeleter {
    void operator()(property_list* list) const { free_property_list(list); }
};

// Reads typed values; keys that are absent keep their defaults. Values are
// checked before the getter sees them, so a bad file is reported here and
// leaves nothing on the libraries' error list.
class SettingsReader {
  public:
    explicit SettingsReader(property_list* list) : list_(list) {}

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    bool ReadList(const std::string& name, uint32_t max, std::vector<uint32_t>* out) {
        std::string key = "camera." + name;
        property_node* node = find_key(list_, key.c_str());
        // An absent key returns false and leaves *out alone. After any earlier failure every read
        // is skipped, so the first error is the one reported.
        if (node == nullptr || !ok())
            return false;
        std::string text = node->value != nullptr ? node->value : "";
        std::stringstream pieces(text);
        std::string piece;
        size_t count = 0;
        // Each comma-separated piece must be a decimal or hex integer; a bare "0x" is turned away.
        while (std::getline(pieces, piece, ',')) {
            ++count;
            bool number = is_valid_integer_val(piece.c_str()) ||
                          (is_valid_hex_val(piece.c_str()) && piece != "0x");
            if (!number) {
                Fail(key, "'" + text + "' is not a number or a list of numbers");
                return false;
            }
        }
        // count == 0 is tested first, so text.back() is never reached on an empty value. The
        // trailing comma needs its own test because getline yields no empty last piece, so "1,2,"
        // would otherwise pass as two values.
        if (count == 0 || count > kMaxListValues || text.back() == ',') {
            Fail(key, "expects 1 to " + std::to_string(kMaxListValues) + " values");
            return false;
        }
        std::vector<int> values(count, 0);
        // The getter must fill exactly the counted number of ints; a shortfall is an error.
        if (get_int_property(list_, &key[0], values.data(), static_cast<int>(count)) !=
            static_cast<int>(count)) {
            Fail(key, "cannot be read");
            return false;
        }
        out->clear();
        for (int value : values) {
            // Negative values are rejected as well. For example, fault.refuse = 0x10,300 fails
            // here with "300 is out of range (at most 255)".
            if (value < 0 || static_cast<uint32_t>(value) > max) {
                Fail(key, std::to_string(value) + " is out of range (at most " +
                              std::to_string(max) + ")");
                return false;
            }
            out->push_back(static_cast<uint32_t>(value));
        }
        return true;
    }

    // Accepts a single value within min..max and casts it to T. An absent key or any failure
    // leaves *out as it was. For example, camera.directory_format = 2 fails with "expects one
    // value from 3 to 17".
    template <typename T> void Read(const std::string& name, uint32_t min, uint32_t max, T* out) {
        std::vector<uint32_t> values;
        if (!ReadList(name, max, &values))
            return;
        if (values.size() != 1 || values[0] < min) {
            Fail("camera." + name,
                 "expects one value from " + std::to_string(min) + " to " + std::to_string(max));
            return;
        }
        *out = static_cast<T>(values[0]);
    }

    void ReadFlag(const std::string& name, bool* out) {
        // Seeded from the current flag so an absent key keeps it; any value other than 0 or 1 is
        // an error.
        uint32_t value = *out ? 1 : 0;
        Read(name, 0, 1, &value);
        *out = value != 0;
    }

  private:
    void Fail(const std::string& key, const std::string& why) {
        if (ok())
            error_ = key + ": " + why;
    }

    property_list* list_;
    std::string error_;
};

void ReadMedium(SettingsReader& reader, const std::string& name, bool protectable,
                MediumSettings* medium) {
    // Keys sit under camera.<name>., for example camera.card.size_kib. The 32 KiB to 128 MiB size
    // range matches what ComputeFatGeometry accepts, while that function narrows the 0..255 FAT
    // type to 0, 12 or 16.
    reader.ReadFlag(name + ".present", &medium->present);
    // Only the card can be write-protected; internal memory keeps false.
    if (protectable)
        reader.ReadFlag(name + ".write_protected", &medium->write_protected);
    reader.Read(name + ".size_kib", 32, 128 * 1024, &medium->size_kib);
    reader.Read(name + ".fat", 0, 0xFF, &medium->fat_bits);
    reader.ReadFlag(name + ".partitioned", &medium->partitioned);
    reader.ReadFlag(name + ".fault.fat_size_zero", &medium->damage.fat_size_zero);
    reader.ReadList(name + ".fault.broken_folders", UINT32_MAX, &medium->damage.broken_folders);
}

void ReadAll(SettingsReader& reader, CameraSettings* s) {
    reader.Read("generation", 1, 2, &s->generation);
    reader.Read("device_release", 0, 0xFFFF, &s->device_release);
    reader.Read("vendor_id", 0, 0xFFFF, &s->vendor_id);
    reader.Read("product_id", 0, 0xFFFF, &s->product_id);
    reader.Read("firmware_mode", 0, 0xFF, &s->firmware_mode);
    reader.Read("firmware_version", 0, 0xFFFF, &s->firmware_version);
    reader.Read("hardware_revision", 0, 0xFFFF, &s->hardware_revision);
    reader.Read("hardware_id", 0, 0xFFFF, &s->hardware_id);
    reader.Read("model_byte", 0, 0xFF, &s->model_byte);
    reader.Read("second_version", 0, 0xFFFF, &s->second_version);
    reader.Read("info_format", 0, 0xFF, &s->info_format);
    reader.Read("max_transfer_size", 512, 64u * 1024 * 1024, &s->max_transfer_size);
    reader.Read("storage_format", 0, 0xFF, &s->storage_format);
    reader.Read("directory_format", 3, 17, &s->directory_format);
    reader.Read("battery", 0, 0xFF, &s->battery);
    reader.Read("beep", 0, 0xFF, &s->beep);
    reader.Read("resolution", 0, 0xFF, &s->resolution);
    reader.Read("low_light", 0, 0xFF, &s->low_light);
    reader.Read("shut_off", 0, 0xFF, &s->shut_off);
    reader.Read("picture_counter", 0, 0xFFFF, &s->picture_counter);
    ReadMedium(reader, "internal", false, &s->internal);
    ReadMedium(reader, "card", true, &s->card);
    reader.ReadList("fault.fail", UINT32_MAX, &s->faults.fail);
    reader.ReadList("fault.short", UINT32_MAX, &s->faults.short_once);
    reader.ReadList("fault.long", UINT32_MAX, &s->faults.long_once);
    reader.ReadList("fault.stall", UINT32_MAX, &s->faults.stall);
    reader.ReadList("fault.wrong_tag", UINT32_MAX, &s->faults.wrong_tag);
    reader.ReadList("fault.refuse", 0xFF, &s->faults.refuse);
    reader.Read("fault.unplug_after", 0, UINT32_MAX, &s->faults.unplug_after);
    reader.Read("fault.unplug_at_read", 0, UINT32_MAX, &s->faults.unplug_at_read);
    reader.Read("fault.stall_ms", 0, 60000, &s->faults.stall_ms);
}

// Lowercases the text before the '=' and drops its spaces, so "Camera.Beep = 0" gives
// "camera.beep". A line without '=' gives an empty key, which matches no setting.
std::string KeyOfLine(const std::string& line) {
    size_t equals = line.find('=');
    if (equals == std::string::npos)
        return "";
    std::string key;
    for (char c : line.substr(0, equals))
        if (c != ' ')
            key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return key;
}

} // namespace

bool LoadCameraSettings(const fs::path& dir, CameraSettings* settings, std::string* error) {
    CameraSettings s;
    s.vendor_id = wire::kMakerVendorId;
    s.internal.size_kib = kDefaultInternalKib;
    s.card.size_kib = kDefaultCardKib;
    // Defaults the file can override: the maker's vendor id, a partitioned card and the second
    // generation's product id.
    s.card.partitioned = true;
    s.product_id = kSecondGenerationProductId;
    std::error_code ec;
    // Each medium counts as present when its folder exists, unless camera.conf sets present.
    s.internal.present = fs::is_directory(dir / "internal", ec);
    s.card.present = fs::is_directory(dir / "card", ec);

    fs::path path = dir / kConfigName;
    if (fs::exists(path, ec)) {
        std::unique_ptr<property_list, ListDeleter> list(new_property_list());
        if (!list || !load_config_path(list.get(), path.c_str())) {
            *error = path.string() + ": not a property file (its first line must be \"" +
                     kMagicLine + "\")";
            return false;
        }
        SettingsReader reader(list.get());
        // generation is read before ReadAll so that product_id defaults to that generation's
        // model. An explicit camera.product_id in ReadAll still overrides it.
        reader.Read("generation", 1, 2, &s.generation);
        s.product_id = s.generation == 1 ? kFirstGenerationProductId : kSecondGenerationProductId;
        ReadAll(reader, &s);
        if (!reader.ok()) {
            *error = path.string() + ": " + reader.error();
            return false;
        }
    }
    // The earlier range check allowed 3 to 17, but only the formats 3 and 17 are accepted. This
    // check also runs without a file, where the default 17 passes.
    if (s.directory_format != 3 && s.directory_format != 17) {
        *error = path.string() + ": camera.directory_format is 3 or 17";
        return false;
    }
    *settings = s;
    return true;
}

bool SaveUserSettings(const fs::path& dir, const CameraSettings& settings, std::string* error) {
    const std::pair<std::string, unsigned> values[] = {
        {"camera.beep", settings.beep},
        {"camera.resolution", settings.resolution},
        {"camera.low_light", settings.low_light},
        {"camera.shut_off", settings.shut_off},
        {"camera.picture_counter", settings.picture_counter},
    };
    fs::path path = dir / kConfigName;
    std::vector<std::string> lines;
    {
        // A missing file reads as no lines.
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
    }
    // A new file starts with the header line the loader requires.
    if (lines.empty())
        lines.push_back(kMagicLine);
    std::vector<bool> written(std::size(values), false);
    std::vector<std::string> out;
    // Each of the five keys replaces its first occurrence in place, so comments and other keys
    // stay where they were.
    for (const std::string& line : lines) {
        std::string key = KeyOfLine(line);
        size_t i = 0;
        while (i < std::size(values) && values[i].first != key)
            ++i;
        if (i == std::size(values)) {
            out.push_back(line);
        } else if (!written[i]) {
            out.push_back(values[i].first + " = " + std::to_string(values[i].second));
            written[i] = true;
        } // a repeated key would append to the value: drop it
    }
    // Keys the file lacked are appended, for example "camera.beep = 1".
    for (size_t i = 0; i < std::size(values); ++i)
        if (!written[i])
            out.push_back(values[i].first + " = " + std::to_string(values[i].second));

    // The new contents are written beside the file and renamed over it, so a failed write leaves
    // camera.conf as it was.
    fs::path temporary = path;
    temporary += ".new";
    {
        std::ofstream file(temporary, std::ios::trunc);
        for (const std::string& line : out)
            file << line << '\n';
        // Flushing before the check catches write errors still held in the stream buffer.
        file.flush();
        if (!file) {
            *error = temporary.string() + ": cannot be written";
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        *error = path.string() + ": " + ec.message();
        return false;
    }
    return true;
}

} // namespace sim
