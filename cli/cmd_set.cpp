// imageharbor-cli set: changes one of the camera's settings.
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"

#include "camera/camera_status.h"

#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

struct NamedValue {
    const char* word;
    int32_t value;
};

// A row of kSettings; parse_value tries its words before plain numbers, and a null word marks an
// unused slot.
struct Setting {
    const char* name;
    int32_t property;
    NamedValue words[2]; // the values the camera's own dialog writes
    int32_t max;         // plain numbers from 0 to max are taken as they are
};

// Words map to camera values that are not always 0 and 1: lowlight on writes 24, resolution low
// writes 2, shutoff long writes 40; counter has no words and takes only 0 to 65535.
const Setting kSettings[] = {
    {"beep", kPropertyBeep, {{"on", 1}, {"off", 0}}, 1},
    {"resolution", kPropertyResolution, {{"high", 1}, {"low", 2}}, 255},
    {"lowlight", kPropertyLowLightLockout, {{"on", 24}, {"off", 0}}, 255},
    {"shutoff", kPropertyAutoShutOff, {{"short", 0}, {"long", 40}}, 255},
    {"counter", kPropertyPictureCounter, {{nullptr, 0}, {nullptr, 0}}, 65535},
};

// Exact, case-sensitive match on the name; anything else gives null, which cmd_set reports with
// the list of names.
const Setting* find_setting(const std::string& name) {
    for (const Setting& setting : kSettings) {
        if (name == setting.name) {
            return &setting;
        }
    }
    return nullptr;
}

// Words are checked first; otherwise only ASCII digits pass, so signs, spaces and an empty value
// are refused before strtol. errno catches a number too large for long and max bounds the rest:
// "resolution 300" fails, "beep 1" gives 1.
bool parse_value(const Setting& setting, const std::string& text, int32_t* value) {
    for (const NamedValue& named : setting.words) {
        if (named.word != nullptr && text == named.word) {
            *value = named.value;
            return true;
        }
    }
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    errno = 0;
    const long number = std::strtol(text.c_str(), nullptr, 10);
    if (errno != 0 || number > setting.max) {
        return false;
    }
    *value = static_cast<int32_t>(number);
    return true;
}

// Builds the hint for an invalid value, e.g. "on, off, 0-1" for beep and "0-65535" for counter.
std::string accepted_values(const Setting& setting) {
    std::string text;
    for (const NamedValue& named : setting.words) {
        if (named.word != nullptr) {
            text += std::string(named.word) + ", ";
        }
    }
    return text + "0-" + std::to_string(setting.max);
}

} // namespace

int cmd_set(int argc, char** argv) {
    CameraArguments arguments;
    if (!parse_camera_arguments(argc, argv, &arguments)) {
        return kExitUsage;
    }
    // The arguments left in other must be exactly the setting name and then its value.
    if (arguments.other.size() != 2) {
        return cli_usage_error("set", _("set needs a setting and its value"));
    }
    const std::string& name = arguments.other[0];
    const std::string& text = arguments.other[1];
    const Setting* setting = find_setting(name);
    if (setting == nullptr) {
        return cli_usage_error("set", std::string(_("unknown setting")) + " '" + name + "'; " +
                                          _("use beep, resolution, lowlight, shutoff or counter"));
    }
    // Name and value are both checked before the camera is opened, so a usage error never reaches
    // the device.
    int32_t value = 0;
    if (!parse_value(*setting, text, &value)) {
        return cli_usage_error("set", std::string(_("invalid value")) + " '" + text + "' " +
                                          _("for") + " " + name + "; " + _("use") + " " +
                                          accepted_values(*setting));
    }
    std::unique_ptr<CameraContext> camera = open_camera(arguments.camera_name);
    if (camera == nullptr) {
        return 1;
    }
    // A first-generation camera has no command to set its counter, only one
    // that resets it.
    if (setting->property == kPropertyPictureCounter && value != 0 &&
        camera->Generation() == ProtocolGeneration::First) {
        return cli_fail(_("this camera can only reset its picture counter to 0"));
    }
    const int32_t status = camera->SetProperty(setting->property, value);
    if (status != kStatusOk) {
        std::string message = std::string(_("changing the setting")) + " " + name + " " +
                              _("failed:") + " " + camera_status_message(status);
        return cli_fail(message.c_str());
    }
    return 0;
}
