// camera.conf: what a user writes there, and what the camera makes of it.
#include "sim_test_support.h"

#include "libzarnerror/zarnerror.h"

#include <gtest/gtest.h>

namespace {

using simtest::CameraFolder;
namespace fs = std::filesystem;

// Each case is tried in a fresh folder. Open must return null with an error naming the key or
// problem, and the library's error list must stay empty.
TEST(SettingsTest, UnusableFoldersAndFilesAreReported) {
    struct Case {
        std::vector<std::string> lines;
        const char* expected; // part of the error
    };
    const Case cases[] = {
        {{"camera.generation = 3"}, "camera.generation"},
        {{"camera.beep = yes"}, "camera.beep"},
        {{"camera.fault.fail = 1, 2"}, "camera.fault.fail"},
        {{"camera.fault.fail = 1,"}, "camera.fault.fail"},
        {{"camera.battery = 0x"}, "camera.battery"},
        {{"camera.firmware_version = 0x10000"}, "out of range"},
        {{"camera.directory_format = 5"}, "directory_format"},
        {{"camera.card.fat = 32"}, "FAT type"},
        {{"camera.internal.size_kib = 16"}, "camera.internal.size_kib"},
        {{"camera.internal.size_kib = 200000"}, "camera.internal.size_kib"},
    };
    for (const Case& c : cases) {
        CameraFolder folder;
        folder.Configure(c.lines);
        // The library's error list is cleared, so error_count below counts only what this Open
        // raised.
        error_list_reset();
        std::string error;
        EXPECT_EQ(sim::SimulatedCamera::Open(folder.path().string(), &error), nullptr)
            << c.lines[0];
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.lines[0] << ": " << error;
        EXPECT_EQ(error_count(), 0) << c.lines[0]; // checked before the library is asked
    }

    std::string error;
    EXPECT_EQ(sim::SimulatedCamera::Open("/nonexistent/camera", &error), nullptr);
    EXPECT_NE(error.find("no such folder"), std::string::npos) << error;

    CameraFolder folder;
    // The file is written directly, so it lacks the header line that write-back puts first (see
    // below), and the error must name the first line.
    std::ofstream(folder.path() / "camera.conf") << "camera.generation = 1\n";
    EXPECT_EQ(sim::SimulatedCamera::Open(folder.path().string(), &error), nullptr);
    EXPECT_NE(error.find("first line"), std::string::npos) << error;

    CameraFolder crowded;
    // The card's root folder gets 600 empty files, and Open must refuse the card with an error
    // about the root folder.
    for (int i = 0; i < 600; ++i)
        crowded.WriteFile("card/F" + std::to_string(i), {});
    EXPECT_EQ(sim::SimulatedCamera::Open(crowded.path().string(), &error), nullptr);
    EXPECT_NE(error.find("root folder"), std::string::npos) << error;
}

TEST(SettingsTest, DefaultsMediaAndWriteBack) {
    CameraFolder folder;
    fs::remove(folder.path() / "card");
    // No camera.conf: a second-generation camera with just internal memory.
    auto camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->DeviceDescriptor()[12], 1);
    // Without a card in the settings, Open does not create the card folder.
    EXPECT_FALSE(fs::exists(folder.path() / "card"));
    camera.reset();

    // A present card whose folder is missing gets one; settings written back
    // keep the other lines and drop repeated keys.
    folder.Configure({"; my camera", "camera.card.present = 1", "camera.beep = 1",
                      "camera.beep = 0", "camera.device_release = 0x0100"});
    camera = OpenCamera(folder);
    ASSERT_NE(camera, nullptr);
    EXPECT_TRUE(fs::is_directory(folder.path() / "card"));
    EXPECT_EQ(camera->DeviceDescriptor()[13], 0x01); // release 0x0100, any generation
    // The settings are sent as a second-generation command with an outgoing data phase. A status
    // of 0 means the camera accepted them and rewrote camera.conf.
    simtest::Gen2Host host(camera.get());
    wire::SettingsBlock block;
    block.beep = 0;
    block.picture_counter = 3;
    auto bytes = block.Encode();
    ASSERT_EQ(host.Out(host.Command(wire::kGen2Settings, 0),
                       std::vector<uint8_t>(bytes.begin(), bytes.end()))
                  .status.status,
              0);
    auto text = simtest::ReadFile(folder.path() / "camera.conf");
    std::string conf(text.begin(), text.end());
    // rfind with position 0 tests whether conf starts with this text: the header line first, then
    // the user's comment line kept as written.
    EXPECT_EQ(conf.rfind("# zarnstuff Configuration File\n; my camera\n", 0), 0u) << conf;
    EXPECT_NE(conf.find("camera.card.present = 1\n"), std::string::npos) << conf;
    EXPECT_NE(conf.find("camera.picture_counter = 3\n"), std::string::npos) << conf;
    EXPECT_EQ(conf.find("camera.beep = 1"), std::string::npos) << conf;
    // Equal first and last positions mean camera.beep appears at most once. With the check above,
    // the repeated key was neither written twice nor kept at its old value.
    EXPECT_EQ(conf.find("camera.beep"), conf.rfind("camera.beep")) << conf;
}

} // namespace
