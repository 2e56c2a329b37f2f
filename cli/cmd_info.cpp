// imageharbor-cli info: what the camera says about itself.
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "cli/terminal_text.h"

#include "camera/camera_status.h"

#include <cstdio>
#include <string>

namespace {

// Values may hold the camera's own texts (model, vendor, paths).
void print_line(const char* label, const std::string& value) {
    std::printf("%-22s %s\n", (std::string(label) + ":").c_str(), TerminalText(value).c_str());
}

// The property's value as `show` makes it, or its failure. A failing
// property with a value other than 0 (media presence on first-generation
// cameras, which always have both) shows both.
template <typename Show>
void print_property(CameraContext& camera, const char* label, int32_t id, Show show) {
    int32_t status = kStatusOk;
    const int32_t value = camera.GetProperty(id, &status);
    if (status == kStatusOk) {
        print_line(label, show(value));
    } else if (value != 0) {
        print_line(label, show(value) + " - " + camera_status_message(status));
    } else {
        print_line(label, camera_status_message(status));
    }
}

// A property the camera layer formats itself, or its failure.
void print_text(CameraContext& camera, const char* label, int32_t id) {
    int32_t status = kStatusOk;
    const std::string text = camera.GetPropertyText(id, &status);
    print_line(label, status == kStatusOk ? text : camera_status_message(status));
}

// Names and paths have no numeric value, so their status says nothing.
void print_name(CameraContext& camera, const char* label, int32_t id) {
    print_line(label, camera.GetPropertyText(id, nullptr));
}

std::string number(int32_t value) {
    return std::to_string(value);
}

std::string yes_no(int32_t value) {
    return value != 0 ? _("yes") : _("no");
}

} // namespace

int cmd_info(int argc, char** argv) {
    CameraArguments arguments;
    if (!parse_camera_arguments(argc, argv, &arguments)) {
        return kExitUsage;
    }
    if (!arguments.other.empty()) {
        return cli_usage_error("info", std::string(_("unexpected argument")) + " '" +
                                           arguments.other.front() + "'");
    }
    std::unique_ptr<CameraContext> camera = open_camera(arguments.camera_name);
    if (camera == nullptr) {
        return 1;
    }
    CameraContext& c = *camera;
    print_name(c, _("Model"), kPropertyModelName);
    print_name(c, _("Vendor"), kPropertyVendorName);
    print_name(c, _("Device"), kPropertyDevicePath);
    print_name(c, _("Driver"), kPropertyDriverVersion);
    print_text(c, _("Hollin API"), kPropertyApiVersion);
    print_name(c, _("Build"), kPropertyBuildStamp);
    print_line(_("Protocol"), c.Generation() == ProtocolGeneration::First ? _("first generation")
                                                                          : _("second generation"));
    print_text(c, _("Firmware version"), kPropertyFirmwareVersion);
    print_property(c, _("Firmware mode"), kPropertyFirmwareMode, [](int32_t mode) {
        return std::string(_(FirmwareModeName(mode))) + " (" + std::to_string(mode) + ")";
    });
    print_text(c, _("Hardware revision"), kPropertyHardwareRevision);
    print_text(c, _("Hardware id"), kPropertyHardwareId);
    if (c.Generation() == ProtocolGeneration::Second) {
        print_text(c, _("Second version"), kPropertySecondVersion);
        print_text(c, _("Info format"), kPropertyInfoFormat);
    }
    print_property(c, _("Max transfer size"), kPropertyMaxTransferSize, number);

    print_property(c, _("Battery"), kPropertyBatteryLevel, [&c](int32_t level) {
        std::string text = level == 255 ? std::string(_("unknown")) : std::to_string(level) + "%";
        return text + " (" + _(c.GetPropertyText(kPropertyNotCharging, nullptr).c_str()) + ")";
    });

    print_property(c, _("Internal memory"), kPropertyInternalPresent, yes_no);
    print_property(c, _("Card"), kPropertyCardPresent, yes_no);
    print_property(c, _("Card write-protected"), kPropertyCardWriteProtected, yes_no);
    print_property(c, _("Remaining (internal)"), kPropertyRemainingInternal, number);
    print_property(c, _("Remaining (card)"), kPropertyRemainingCard, number);

    print_property(c, _("Beep"), kPropertyBeep,
                   [](int32_t beep) { return std::string(beep != 0 ? _("on") : _("off")); });
    print_property(c, _("Resolution"), kPropertyResolution, [&c](int32_t code) {
        return std::string(code == 1 ? _("high") : _("low")) + " (" +
               std::to_string(c.GetProperty(kPropertyPictureWidth, nullptr)) + " x " +
               std::to_string(c.GetProperty(kPropertyPictureHeight, nullptr)) + ")";
    });
    print_property(c, _("Low-light lockout"), kPropertyLowLightLockout, [](int32_t value) {
        return std::string(value != 0 ? _("on") : _("off")) + " (" + std::to_string(value) + ")";
    });
    print_property(c, _("Auto shut-off"), kPropertyAutoShutOff, [](int32_t value) {
        return std::string(value > 30 ? _("long") : _("short")) + " (" + std::to_string(value) +
               ")";
    });
    print_text(c, _("Picture counter"), kPropertyPictureCounter);
    return 0;
}
