// Both protocol generations end to end: the camera context over the
// simulated camera, with its configured values and injected faults.
#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/sim/tests/camera_folder.h"
#include "connect/simulated_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// A camera folder with small media and camera.conf made of `lines`, and a
// context over its camera; pipe-open pauses are recorded, not slept.
class ContextFolder : public CameraFolder {
  public:
    explicit ContextFolder(const std::vector<std::string>& lines)
        : CameraFolder(SmallMedia(lines)) {}

    // Each call opens a new transport over the same folder, so a second context reads what the
    // camera stored rather than an earlier context's values. EXPECT is used instead of ASSERT
    // because ASSERT_* only works in functions returning void; on failure the result is nullptr.
    std::unique_ptr<CameraContext> Open(std::vector<int>* pauses = nullptr) const {
        std::string error;
        std::unique_ptr<SimulatedTransport> transport =
            SimulatedTransport::Open(path().string(), &error);
        EXPECT_NE(transport, nullptr) << error;
        if (transport == nullptr) {
            return nullptr;
        }
        // The lambda replaces the transport's pause and captures the pointer by value. With no
        // vector the pauses are dropped, so no test ever sleeps on a retry.
        transport->set_retry_pause([pauses](int ms) {
            if (pauses != nullptr) {
                pauses->push_back(ms);
            }
        });
        return std::make_unique<CameraContext>(std::move(transport));
    }
};

// Status starts at -1 so that a call which never writes it fails the expectation. The value is
// returned whatever the status, which lets tests check the value paired with an error status, as
// in the first-generation storage checks.
int32_t Property(CameraContext& camera, int32_t id, int32_t expected_status = kStatusOk) {
    int32_t status = -1;
    const int32_t value = camera.GetProperty(id, &status);
    EXPECT_EQ(status, expected_status) << "property " << id;
    return value;
}

// The status is ignored here; tests that care about it call GetPropertyText directly.
std::string Text(CameraContext& camera, int32_t id) {
    return camera.GetPropertyText(id, nullptr);
}

// Six model bytes under directory formats 3 and 17 give twelve separate contexts. Only the mode 1
// cases also check that settings are unknown, refused, and named "Bootloader".
TEST(SimulatedCamera, FirstGenerationModelByte) {
    struct Case {
        const char* model_byte;
        int mode;
        int revision;
    };
    // Each case pairs the configured model byte with the firmware mode and hardware revision the
    // context must report.
    const Case cases[] = {{"0x81", 1, 1}, {"0x83", 1, 2}, {"0x00", 2, 2},
                          {"0x05", 2, 5}, {"0xFF", 1, 2}, {"0x06", 2, 2}};
    for (const char* format : {"3", "17"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("format ") + format + " model byte " + c.model_byte);
            ContextFolder folder({"camera.generation = 1", "camera.hardware_id = 0x42",
                                  std::string("camera.model_byte = ") + c.model_byte,
                                  std::string("camera.directory_format = ") + format});
            auto camera = folder.Open();
            ASSERT_EQ(camera->Refresh(), kStatusOk);
            EXPECT_EQ(Property(*camera, kPropertyFirmwareMode), c.mode);
            EXPECT_EQ(Property(*camera, kPropertyHardwareRevision), c.revision);
            EXPECT_EQ(Property(*camera, kPropertyHardwareId), 0x42);
            // The same maximum transfer size is expected for every model byte and directory
            // format.
            EXPECT_EQ(Property(*camera, kPropertyMaxTransferSize), 2064384);
            if (c.mode == 1) {
                // The boot loader answers versions only, and takes no settings.
                Property(*camera, kPropertyBeep, kStatusUnknownProperty);
                EXPECT_EQ(Text(*camera, kPropertyFirmwareMode), "Bootloader");
                EXPECT_EQ(camera->SetProperty(kPropertyBeep, 0), kStatusNotPermitted);
            } else {
                EXPECT_EQ(Property(*camera, kPropertyBeep), 1);
            }
        }
    }
}

// Traced values: firmware_version 0x8123 reads as "v8123", and picture_counter 77 reads as "0077".
// The configured resolution 2 reads back as 0 with a 320 by 240 picture.
TEST(SimulatedCamera, FirstGenerationDiagnosticFirmwareAndStatusFields) {
    ContextFolder folder({"camera.generation = 1", "camera.directory_format = 3",
                          "camera.firmware_version = 0x8123", "camera.picture_counter = 77",
                          "camera.resolution = 2", "camera.beep = 0"});
    folder.WriteFile("internal/IMG0001.RAW", std::vector<uint8_t>(1000, 1));
    auto camera = folder.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    EXPECT_EQ(Property(*camera, kPropertyFirmwareMode), 3);
    EXPECT_EQ(Text(*camera, kPropertyFirmwareVersion), "v8123");
    EXPECT_EQ(Text(*camera, kPropertyPictureCounter), "0077");
    EXPECT_EQ(Property(*camera, kPropertyResolution), 0);
    EXPECT_EQ(Property(*camera, kPropertyPictureWidth), 320);
    EXPECT_EQ(Property(*camera, kPropertyPictureHeight), 240);
    EXPECT_EQ(Property(*camera, kPropertyBeep), 0);
    EXPECT_GT(Property(*camera, kPropertyRemainingCard), 0);
}

// With 0x2057 the configured 24 and 40 are reported and both settings are accepted. With 0x2056
// both read 0 and every set returns kStatusNotPermitted. The second Refresh re-reads the settings,
// so the values checked come from the camera.
TEST(SimulatedCamera, FirmwareVersionGatesLowLightAndShutOff) {
    for (const char* version : {"0x2056", "0x2057"}) {
        SCOPED_TRACE(version);
        const bool extended = std::string(version) == "0x2057";
        ContextFolder folder({"camera.generation = 1", "camera.low_light = 24",
                              "camera.shut_off = 40",
                              std::string("camera.firmware_version = ") + version});
        auto camera = folder.Open();
        ASSERT_EQ(camera->Refresh(), kStatusOk);
        EXPECT_EQ(Property(*camera, kPropertyLowLightLockout), extended ? 24 : 0);
        EXPECT_EQ(Property(*camera, kPropertyAutoShutOff), extended ? 40 : 0);
        const int32_t expected = extended ? kStatusOk : kStatusNotPermitted;
        EXPECT_EQ(camera->SetProperty(kPropertyLowLightLockout, 0), expected);
        EXPECT_EQ(camera->SetProperty(kPropertyAutoShutOff, 5), expected);
        ASSERT_EQ(camera->Refresh(), kStatusOk);
        EXPECT_EQ(Property(*camera, kPropertyLowLightLockout), extended ? 0 : 0);
        EXPECT_EQ(Property(*camera, kPropertyAutoShutOff), extended ? 5 : 0);
    }
}

// Codes 0x17 and 0x0F give the same level and differ only in the charging flag and its text.
TEST(SimulatedCamera, FirstGenerationBattery) {
    struct Case {
        const char* battery;
        const char* level;
        int not_charging;
        const char* text;
    };
    const Case cases[] = {{"0x17", "66%", 1, "Not Charging"},
                          {"0x1F", "100%", 1, "Charge Complete"},
                          {"0x0F", "66%", 0, "Charging..."}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.battery);
        ContextFolder folder({"camera.generation = 1", "camera.model_byte = 0x01",
                              std::string("camera.battery = ") + c.battery});
        auto camera = folder.Open();
        ASSERT_EQ(camera->Refresh(), kStatusOk);
        // Asserted first, so the battery expectations only run for a revision 1 camera.
        ASSERT_EQ(Property(*camera, kPropertyHardwareRevision), 1);
        EXPECT_EQ(Text(*camera, kPropertyBatteryLevel), c.level);
        EXPECT_EQ(Property(*camera, kPropertyNotCharging), c.not_charging);
        EXPECT_EQ(Text(*camera, kPropertyNotCharging), c.text);
    }
}

// SetProperty succeeds on both generations, but after the next Refresh the first generation reads
// 0 while the second keeps 5.
TEST(SimulatedCamera, PictureCounterIsResetOnTheFirstAndStoredOnTheSecondGeneration) {
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        ContextFolder folder(
            {"camera.generation = " + std::to_string(generation), "camera.picture_counter = 9"});
        auto camera = folder.Open();
        ASSERT_EQ(camera->Refresh(), kStatusOk);
        EXPECT_EQ(Property(*camera, kPropertyPictureCounter), 9);
        EXPECT_EQ(camera->SetProperty(kPropertyPictureCounter, 5), kStatusOk);
        ASSERT_EQ(camera->Refresh(), kStatusOk);
        EXPECT_EQ(Property(*camera, kPropertyPictureCounter), generation == 1 ? 0 : 5);
    }
}

TEST(SimulatedCamera, SettingsReachTheCameraOnBothGenerations) {
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        ContextFolder folder({"camera.generation = " + std::to_string(generation),
                              "camera.beep = 1", "camera.resolution = 1"});
        auto camera = folder.Open();
        ASSERT_EQ(camera->Refresh(), kStatusOk);
        EXPECT_EQ(camera->SetProperty(kPropertyBeep, 0), kStatusOk);
        EXPECT_EQ(camera->SetProperty(kPropertyLowLightLockout, 24), kStatusOk);
        EXPECT_EQ(camera->SetProperty(kPropertyAutoShutOff, 40), kStatusOk);
        EXPECT_EQ(camera->SetProperty(kPropertyResolution, 1), kStatusOk);
        // The same resolution setting gives 640 on the first generation and 1280 on the second.
        EXPECT_EQ(Property(*camera, kPropertyPictureWidth), generation == 1 ? 640 : 1280);
        EXPECT_EQ(camera->SetProperty(kPropertyTransportOption, 1),
                  generation == 1 ? kStatusOk : kStatusWrongGeneration);
        // Property 19 is unknown to the first generation and refused as the wrong generation on
        // the second.
        EXPECT_EQ(camera->SetProperty(19, 1),
                  generation == 1 ? kStatusUnknownProperty : kStatusWrongGeneration);

        // A fresh context reads back what the camera stored.
        auto again = folder.Open();
        // The values below come from a second context, so they show the camera's stored state and
        // not the first context's cache.
        ASSERT_EQ(again->Refresh(), kStatusOk);
        EXPECT_EQ(Property(*again, kPropertyBeep), 0);
        EXPECT_EQ(Property(*again, kPropertyLowLightLockout), 24);
        EXPECT_EQ(Property(*again, kPropertyAutoShutOff), 40);
        EXPECT_EQ(Property(*again, kPropertyResolution), 1);
    }
}

TEST(SimulatedCamera, SecondGenerationInformationAndStorage) {
    ContextFolder folder({"camera.generation = 2", "camera.second_version = 0x0123",
                          "camera.info_format = 3", "camera.max_transfer_size = 1048576",
                          "camera.hardware_revision = 0", "camera.card.write_protected = 1",
                          "camera.internal.present = 0", "camera.battery = 0x06"});
    auto camera = folder.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    EXPECT_EQ(Text(*camera, kPropertySecondVersion), "v0123");
    EXPECT_EQ(Text(*camera, kPropertyInfoFormat), "v03");
    EXPECT_EQ(Property(*camera, kPropertyMaxTransferSize), 1048576);
    // The context's transfer capacity follows the reported maximum transfer size.
    EXPECT_EQ(camera->transfer_capacity(), 1048576u);
    EXPECT_EQ(Property(*camera, kPropertyHardwareRevision), 2); // revision 0 reads as 2
    // Battery code 0x06 reads as level 66, not charging.
    EXPECT_EQ(Property(*camera, kPropertyBatteryLevel), 66);
    EXPECT_EQ(Property(*camera, kPropertyNotCharging), 1);
    EXPECT_EQ(Property(*camera, kPropertyCardPresent), 1);
    EXPECT_EQ(Property(*camera, kPropertyCardWriteProtected), 1);
    EXPECT_EQ(Property(*camera, kPropertyInternalPresent), 0);
    EXPECT_EQ(Property(*camera, kPropertyCardByte), 12); // the card's FAT type
    EXPECT_GT(Property(*camera, kPropertyCardValue), 0);
    EXPECT_GT(Property(*camera, kPropertySelector0Value), 0);
    Property(*camera, 19, kStatusUnknownProperty);
    Property(*camera, 26, kStatusUnknownProperty);

    // A transfer size the camera cannot mean is held to the limit.
    ContextFolder greedy({"camera.generation = 2", "camera.max_transfer_size = 67108864"});
    auto big = greedy.Open();
    ASSERT_EQ(big->Refresh(), kStatusOk);
    EXPECT_EQ(static_cast<uint32_t>(Property(*big, kPropertyMaxTransferSize)),
              kMaxTransferSizeLimit);

    ContextFolder fixed({"camera.generation = 2", "camera.info_format = 1"});
    auto info_format_1 = fixed.Open();
    ASSERT_EQ(info_format_1->Refresh(), kStatusOk);
    // With info format 1 the reported size is 458752 even though no size is configured.
    EXPECT_EQ(Property(*info_format_1, kPropertyMaxTransferSize), 458752);
}

// With storage format 1 the presence and byte fields are unknown properties, while the internal
// value is still answered.
TEST(SimulatedCamera, StorageStatusBeforeFormatTwoHasNoByteFields) {
    ContextFolder folder({"camera.generation = 2", "camera.storage_format = 1"});
    auto camera = folder.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    Property(*camera, kPropertyCardPresent, kStatusUnknownProperty);
    Property(*camera, kPropertyInternalByte, kStatusUnknownProperty);
    EXPECT_GT(Property(*camera, kPropertyInternalValue), 0);
}

TEST(SimulatedCamera, StoragePropertiesByGeneration) {
    ContextFolder first({"camera.generation = 1"});
    auto camera = first.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    // The first generation answers storage properties with kStatusWrongGeneration yet still
    // returns the values 1, 1, 0 and 0, which the helper passes through.
    EXPECT_EQ(Property(*camera, kPropertyCardPresent, kStatusWrongGeneration), 1);
    EXPECT_EQ(Property(*camera, kPropertyInternalPresent, kStatusWrongGeneration), 1);
    EXPECT_EQ(Property(*camera, kPropertyCardWriteProtected, kStatusWrongGeneration), 0);
    EXPECT_EQ(Property(*camera, kPropertySelector4Value, kStatusWrongGeneration), 0);

    ContextFolder unknown({"camera.generation = 2", "camera.device_release = 0x0002"});
    camera = unknown.Open();
    // device_release 0x0002 makes Refresh fail, and SetProperty then reports the same
    // kStatusUnknownGeneration.
    EXPECT_EQ(camera->Refresh(), kStatusUnknownGeneration);
    EXPECT_EQ(camera->SetProperty(kPropertyBeep, 1), kStatusUnknownGeneration);
    // Before a successful Refresh only the versions are answered.
    Property(*camera, kPropertyCardPresent, kStatusUnknownProperty);
    EXPECT_EQ(Text(*camera, kPropertyApiVersion), "v2.4.1");
}

TEST(SimulatedCamera, ModelAndVendorNamesComeFromTheModelTable) {
    ContextFolder folder({"camera.generation = 2", "camera.product_id = 0x0011"});
    auto camera = folder.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    int32_t status = 0;
    // The name comes back while the status says kStatusUnknownProperty, because the property has
    // text but no value.
    EXPECT_EQ(camera->GetPropertyText(kPropertyModelName, &status), "Nova Mini Boot Loader");
    EXPECT_EQ(status, kStatusUnknownProperty); // a text without a value
    EXPECT_EQ(Text(*camera, kPropertyVendorName), "Hollin");
    EXPECT_EQ(Text(*camera, kPropertyDriverVersion), "simulated camera");
    EXPECT_EQ(Text(*camera, kPropertyDevicePath).rfind("sim:", 0), 0u);

    ContextFolder stranger({"camera.generation = 2", "camera.vendor_id = 0x1234"});
    camera = stranger.Open();
    // No Refresh is made here: the names are answered straight from the vendor and product ids,
    // and an id outside the table gives the generic names.
    EXPECT_EQ(Text(*camera, kPropertyModelName), "Unknown Device");
    EXPECT_EQ(Text(*camera, kPropertyVendorName), "Unknown OEM");
}

// A 100-byte file with byte 0 set to 255 and the low 16 bits of `length` little-endian in bytes 8
// and 9. For example, 32768 gives 0x00 and 0x80, and 32767 gives 0xFF and 0x7F.
std::vector<uint8_t> SizedReply(uint32_t length) {
    std::vector<uint8_t> file(100, 0);
    file[0] = 255;
    file[8] = static_cast<uint8_t>(length);
    file[9] = static_cast<uint8_t>(length >> 8);
    return file;
}

// Per the assertions, a header length of 32768 yields 65536 bytes and 32767 yields 32768, so the
// length field decides how many blocks the reply holds.
TEST(SimulatedCamera, FirstGenerationReplyKinds) {
    ContextFolder folder({"camera.generation = 1"});
    folder.WriteFile("internal/IMG0001.RAW", SizedReply(32768));
    folder.WriteFile("internal/IMG0002.RAW", SizedReply(32767));
    auto camera = folder.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    size_t count = 0;
    ASSERT_TRUE(camera->SendShortCommand(wire::kGen1ReadFile, 1, 0, "IMG0001.RAW"));
    EXPECT_EQ(camera->ReadReplyToBuffer(&count), kStatusOk);
    EXPECT_EQ(count, 65536u);
    ASSERT_TRUE(camera->SendShortCommand(wire::kGen1ReadFile, 1, 0, "IMG0002.RAW"));
    EXPECT_EQ(camera->ReadReplyToBuffer(&count), kStatusOk);
    EXPECT_EQ(count, 32768u);
    // A missing file is answered with one block of kind 0.
    ASSERT_TRUE(camera->SendShortCommand(wire::kGen1ReadFile, 1, 0, "IMG0003.RAW"));
    EXPECT_EQ(camera->ReadReplyToBuffer(&count), kStatusUnknownReplyKind);
    EXPECT_EQ(count, 32768u);
}

// One injected fault, written as a camera.conf line, and the Refresh status it must produce.
struct FaultCase {
    int generation;
    const char* fault;
    int32_t refresh; // what Refresh answers
};

TEST(SimulatedCamera, InjectedFaultsFailRefreshWithTheirCodes) {
    // Second generation: transfers 1-3 read the device information, 4-6 the
    // settings; a camera that refuses its settings still counts as refreshed.
    // First generation: 1-2 the info command and reply, 3-4 the directory.
    const FaultCase cases[] = {
        {2, "camera.fault.fail = 1", kStatusSendFailed},
        {2, "camera.fault.fail = 2", kStatusReceiveFailed},
        {2, "camera.fault.short = 2", kStatusReceiveFailed},
        {2, "camera.fault.long = 2", kStatusReceiveFailed},
        {2, "camera.fault.stall = 3", kStatusReceiveFailed},
        {2, "camera.fault.wrong_tag = 1", kStatusTagMismatch},
        {2, "camera.fault.refuse = 0x51", kStatusCameraRefused},
        {2, "camera.fault.refuse = 0x5A", kStatusOk},       // the settings read is not checked
        {2, "camera.fault.fail = 5", kStatusReceiveFailed}, // stalled while sending the settings
        {2, "camera.fault.unplug_after = 3", kStatusSendFailed},
        {2, "camera.fault.unplug_after = 1", kStatusReceiveFailed},
        {1, "camera.fault.fail = 1", kStatusSendFailed},
        {1, "camera.fault.short = 2", kStatusReceiveFailed},
        {1, "camera.fault.stall = 4", kStatusReceiveFailed},
        {1, "camera.fault.long = 4", kStatusReceiveFailed},
        {1, "camera.fault.refuse = 0x31", kStatusReceiveFailed}, // a reply of kind 0
        {1, "camera.fault.refuse = 0x12", kStatusReceiveFailed},
        {1, "camera.fault.unplug_after = 2", kStatusSendFailed},
    };
    // Each case builds its own folder and context, so no fault carries over to the next case.
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.generation) + ": " + c.fault);
        ContextFolder folder({"camera.generation = " + std::to_string(c.generation), c.fault});
        auto camera = folder.Open();
        EXPECT_EQ(camera->Refresh(), c.refresh);
    }
}

// unplug_after 6 lets the six transfers of a second-generation Refresh finish. The second failing
// SetProperty then records four 250 ms pauses, 1000 ms in all, before giving up.
TEST(SimulatedCamera, UnpluggedCameraFailsAfterOneSecondOfRetries) {
    ContextFolder folder({"camera.generation = 2", "camera.fault.unplug_after = 6"});
    std::vector<int> pauses;
    auto camera = folder.Open(&pauses);
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    EXPECT_TRUE(pauses.empty());
    // The transfer that finds the camera gone fails at once; the next one
    // waits for the pipe as long as the retries last.
    EXPECT_EQ(camera->SetProperty(kPropertyBeep, 0), kStatusSendFailed);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(camera->SetProperty(kPropertyBeep, 0), kStatusSendFailed);
    EXPECT_EQ(pauses, (std::vector<int>{250, 250, 250, 250}));
    // After the failed reopen the context reports itself disconnected, and Refresh refuses to run.
    EXPECT_EQ(Property(*camera, kPropertyConnected), 0);
    EXPECT_EQ(camera->Refresh(), kStatusNotConnected);
}

TEST(SimulatedCamera, RefusedCommandsAndFaultsOutsideRefresh) {
    // The refuse fault takes a comma-separated list, so two commands are refused at once.
    ContextFolder first({"camera.generation = 1", "camera.fault.refuse = 0x23,0x15"});
    auto camera = first.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    EXPECT_EQ(camera->SetProperty(kPropertyBeep, 0), kStatusSendFailed);
    // The battery reply is of kind 0: the read fails and the battery is unknown.
    EXPECT_EQ(Property(*camera, kPropertyBatteryLevel, kStatusReceiveFailed), 0);
    EXPECT_EQ(Text(*camera, kPropertyNotCharging), "Unknown");

    ContextFolder second({"camera.generation = 2", "camera.fault.refuse = 0x5A,0x59"});
    camera = second.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    // The second generation reports the refusal as kStatusCameraRefused, while the first
    // generation reported kStatusSendFailed for the same setting.
    EXPECT_EQ(camera->SetProperty(kPropertyBeep, 0), kStatusCameraRefused);
    EXPECT_EQ(Property(*camera, kPropertyCardPresent, kStatusCameraRefused), 0);
    // A failed settings read is reported, not shown as an empty battery.
    EXPECT_EQ(Property(*camera, kPropertyBatteryLevel, kStatusCameraRefused), 0);

    // The status block of transfer 9 (third exchange) carries a wrong tag.
    ContextFolder tags({"camera.generation = 2", "camera.fault.wrong_tag = 3"});
    camera = tags.Open();
    ASSERT_EQ(camera->Refresh(), kStatusOk);
    EXPECT_EQ(Property(*camera, kPropertyCardPresent, kStatusTagMismatch), 0);
    // The wrong tag affects only one exchange, so the very next read of the same property
    // succeeds.
    EXPECT_EQ(Property(*camera, kPropertyCardPresent), 1);
}

} // namespace
