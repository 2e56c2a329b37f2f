// imageharbor-cli info: what the camera says about itself, as text or JSON.
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "cli/json_text.h"
#include "cli/terminal_text.h"

#include "camera/camera_status.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// One line of the text output and one member of the JSON object.
struct InfoField {
    const char* label; // translated
    const char* key;   // JSON key, never translated
    std::string text;  // the value as the text output shows it
    std::string json;  // the value as JSON; null when the camera did not give it
    std::string error; // why the camera did not give it, or empty
    bool in_text = true;
};

class InfoFields {
  public:
    explicit InfoFields(CameraContext& camera) : camera_(camera) {}

    // A numeric property: `show` makes its text, `json` its JSON value. A
    // failing property with a value other than 0 (media presence on
    // first-generation cameras, which always have both) keeps the value.
    template <typename Show, typename Json>
    void Property(const char* label, const char* key, int32_t id, Show show, Json json) {
        int32_t status = kStatusOk;
        const int32_t value = camera_.GetProperty(id, &status);
        if (status == kStatusOk) {
            Add(label, key, show(value), json(value));
        } else if (value != 0) {
            Add(label, key, show(value), json(value), camera_status_message(status));
        } else {
            Add(label, key, "", kJsonNull, camera_status_message(status));
        }
    }

    // A property the camera layer formats itself.
    void Text(const char* label, const char* key, int32_t id) {
        int32_t status = kStatusOk;
        const std::string text = camera_.GetPropertyText(id, &status);
        if (status == kStatusOk) {
            Add(label, key, text, JsonString(text));
        } else {
            Add(label, key, "", kJsonNull, camera_status_message(status));
        }
    }

    // Names and paths have no numeric value, so their status says nothing.
    void Name(const char* label, const char* key, int32_t id) {
        const std::string name = camera_.GetPropertyText(id, nullptr);
        Add(label, key, name, JsonString(name));
    }

    void Add(const char* label, const char* key, std::string text, std::string json,
             std::string error = std::string()) {
        fields_.push_back({label, key, std::move(text), std::move(json), std::move(error)});
    }

    // A key this kind of camera has no value for: null in JSON, left out of the text.
    void NotApplicable(const char* key) { fields_.push_back({"", key, "", kJsonNull, "", false}); }

    // Values may hold the camera's own texts (model, vendor, paths).
    void PrintText() const {
        for (const InfoField& field : fields_) {
            if (!field.in_text) {
                continue;
            }
            std::string value = field.text;
            if (!field.error.empty()) {
                value += (value.empty() ? "" : " - ") + field.error;
            }
            std::printf("%-22s %s\n", (std::string(field.label) + ":").c_str(),
                        TerminalText(value).c_str());
        }
    }

    // Every key is always there; "errors" says why a value is missing or
    // doubtful, by key.
    void PrintJson() const {
        JsonMembers members;
        JsonMembers errors;
        for (const InfoField& field : fields_) {
            members.emplace_back(field.key, field.json);
            if (!field.error.empty()) {
                errors.emplace_back(field.key, JsonString(field.error));
            }
        }
        members.emplace_back("errors", JsonObjectLines(errors, 2));
        std::printf("%s\n", JsonObjectLines(members).c_str());
    }

  private:
    CameraContext& camera_;
    std::vector<InfoField> fields_;
};

std::string number(int32_t value) {
    return std::to_string(value);
}

std::string on_off(int32_t value) {
    return value != 0 ? _("on") : _("off");
}

std::string yes_no(int32_t value) {
    return value != 0 ? _("yes") : _("no");
}

std::string json_bool(int32_t value) {
    return JsonBool(value != 0);
}

} // namespace

int cmd_info(int argc, char** argv) {
    CameraArguments arguments;
    bool json = false;
    if (!parse_camera_arguments(argc, argv, &arguments) ||
        !parse_json_option("info", arguments.other, &json)) {
        return kExitUsage;
    }
    std::unique_ptr<CameraContext> camera = open_camera(arguments.camera_name);
    if (camera == nullptr) {
        return kExitFailure;
    }
    CameraContext& c = *camera;
    InfoFields info(c);
    info.Name(_("Model"), "model", kPropertyModelName);
    info.Name(_("Vendor"), "vendor", kPropertyVendorName);
    info.Name(_("Device"), "device", kPropertyDevicePath);
    info.Name(_("Driver"), "driver", kPropertyDriverVersion);
    info.Text(_("Hollin API"), "api_version", kPropertyApiVersion);
    info.Name(_("Build"), "build", kPropertyBuildStamp);
    const bool first = c.Generation() == ProtocolGeneration::First;
    info.Add(_("Protocol"), "protocol_generation",
             first ? _("first generation") : _("second generation"), JsonNumber(first ? 1 : 2));
    info.Text(_("Firmware version"), "firmware_version", kPropertyFirmwareVersion);
    info.Property(
        _("Firmware mode"), "firmware_mode", kPropertyFirmwareMode,
        [](int32_t mode) {
            return std::string(_(FirmwareModeName(mode))) + " (" + std::to_string(mode) + ")";
        },
        [](int32_t mode) {
            return JsonObject(
                {{"value", JsonNumber(mode)}, {"name", JsonString(FirmwareModeName(mode))}});
        });
    info.Text(_("Hardware revision"), "hardware_revision", kPropertyHardwareRevision);
    info.Text(_("Hardware id"), "hardware_id", kPropertyHardwareId);
    if (first) {
        info.NotApplicable("second_version");
        info.NotApplicable("info_format");
    } else {
        info.Text(_("Second version"), "second_version", kPropertySecondVersion);
        info.Text(_("Info format"), "info_format", kPropertyInfoFormat);
    }
    info.Property(_("Max transfer size"), "max_transfer_size", kPropertyMaxTransferSize, number,
                  JsonNumber);

    // The charging state is read with the battery level.
    info.Property(
        _("Battery"), "battery", kPropertyBatteryLevel,
        [&c](int32_t level) {
            std::string text =
                level == 255 ? std::string(_("unknown")) : std::to_string(level) + "%";
            return text + " (" + _(c.GetPropertyText(kPropertyNotCharging, nullptr).c_str()) + ")";
        },
        [&c](int32_t level) {
            return JsonObject(
                {{"percent", level == 255 ? kJsonNull : JsonNumber(level)},
                 {"state", JsonString(c.GetPropertyText(kPropertyNotCharging, nullptr))}});
        });

    info.Property(_("Internal memory"), "internal_memory", kPropertyInternalPresent, yes_no,
                  json_bool);
    info.Property(_("Card"), "card", kPropertyCardPresent, yes_no, json_bool);
    info.Property(_("Card write-protected"), "card_write_protected", kPropertyCardWriteProtected,
                  yes_no, json_bool);
    info.Property(_("Remaining (internal)"), "remaining_internal", kPropertyRemainingInternal,
                  number, JsonNumber);
    info.Property(_("Remaining (card)"), "remaining_card", kPropertyRemainingCard, number,
                  JsonNumber);

    info.Property(_("Beep"), "beep", kPropertyBeep, on_off, json_bool);
    const int32_t width = c.GetProperty(kPropertyPictureWidth, nullptr);
    const int32_t height = c.GetProperty(kPropertyPictureHeight, nullptr);
    info.Property(
        _("Resolution"), "resolution", kPropertyResolution,
        [&](int32_t code) {
            return std::string(code == 1 ? _("high") : _("low")) + " (" + std::to_string(width) +
                   " x " + std::to_string(height) + ")";
        },
        [&](int32_t code) {
            return JsonObject({{"value", JsonNumber(code)},
                               {"name", JsonString(code == 1 ? "high" : "low")},
                               {"width", JsonNumber(width)},
                               {"height", JsonNumber(height)}});
        });
    info.Property(
        _("Low-light lockout"), "low_light_lockout", kPropertyLowLightLockout,
        [](int32_t value) { return on_off(value) + " (" + std::to_string(value) + ")"; },
        JsonNumber);
    info.Property(
        _("Auto shut-off"), "auto_shut_off", kPropertyAutoShutOff,
        [](int32_t value) {
            return std::string(value > 30 ? _("long") : _("short")) + " (" + std::to_string(value) +
                   ")";
        },
        JsonNumber);
    info.Text(_("Picture counter"), "picture_counter", kPropertyPictureCounter);
    if (json) {
        info.PrintJson();
    } else {
        info.PrintText();
    }
    return kExitSuccess;
}
