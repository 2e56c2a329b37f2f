// imageharbor-cli --camera usb through real libusb: the program runs as a
// user runs it, against cameras on the virtual bus this test serves.
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "camera/wire/usb_device.h"
#include "cli/tests/cli_run.h"
#include "tools/virtual-camera/tests/virtual_camera_fixture.h"

#include <algorithm>

namespace {

const char* const kPictures[] = {"IMG0001.RAW", "IMG0002.RAW", "IMG0003.RAW"};

class CliOverUsbTest : public VirtualBusTest {
  protected:
    // A second-generation camera with three raw pictures in internal memory,
    // each of its own size.
    void AddPictures(const CameraFolder& camera) {
        const SampleScene scenes[] = {SampleScene::ColourChart, SampleScene::Landscape,
                                      SampleScene::Gradients};
        for (int i = 0; i < 3; ++i) {
            std::vector<uint8_t> raw;
            ASSERT_TRUE(
                SynthesizeRaw(DrawSampleScene(scenes[i], 96 + 32 * i, 72 + 24 * i), {}, &raw));
            sizes_[i] = raw.size();
            camera.WriteFile(std::string("internal/DCIM/100_NOVA/") + kPictures[i], raw);
        }
    }
    fs::path DatedFolder(const fs::path& to) {
        for (const auto& entry : fs::directory_iterator(to)) {
            if (entry.is_directory())
                return entry.path();
        }
        return {};
    }

    size_t sizes_[3] = {};
};

TEST_F(CliOverUsbTest, ListsAndDownloadsLikeTheSimulatedCamera) {
    CameraFolder camera(SmallMedia());
    AddPictures(camera);
    Plug(camera);

    CliResult listed = RunCli({"list", "--camera", "usb"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    for (const char* name : kPictures)
        EXPECT_NE(listed.out.find(name), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out, RunCli({"list", "--camera", "sim:" + camera.path().string()}).out);

    CliResult info = RunCli({"info", "--camera", "usb"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_NE(info.out.find("Nova Mini SD"), std::string::npos) << info.out;

    const fs::path over_usb = camera.path() / "usb";
    const fs::path over_sim = camera.path() / "sim";
    fs::create_directories(over_usb);
    fs::create_directories(over_sim);
    CliResult usb = RunCli({"download", "--camera", "usb", "--keep", "--to", over_usb.string()});
    ASSERT_EQ(usb.status, 0) << usb.err;
    CliResult sim = RunCli({"download", "--camera", "sim:" + camera.path().string(), "--keep",
                            "--to", over_sim.string()});
    ASSERT_EQ(sim.status, 0) << sim.err;
    for (const char* name : kPictures) {
        const std::string jpeg = fs::path(name).replace_extension(".JPG").string();
        ExpectSamePicture(DatedFolder(over_usb) / jpeg, DatedFolder(over_sim) / jpeg);
    }
}

// The camera stops answering while the second picture comes in: the read
// times out, the download says so and stops, the first picture is stored
// (and, as asked, deleted from the camera), the others stay on the camera.
TEST_F(CliOverUsbTest, DownloadStopsWhenTheCameraStopsAnswering) {
    // A clean run first, to find the transfer that carries the second
    // picture: the camera counts transfers the same way for its faults.
    size_t stall_at = 0;
    {
        CameraFolder camera(SmallMedia());
        AddPictures(camera);
        const int number = Plug(camera);
        const fs::path to = camera.path() / "pictures";
        fs::create_directories(to);
        CliResult clean = RunCli({"download", "--camera", "usb", "--delete", "--to", to.string()});
        ASSERT_EQ(clean.status, 0) << clean.err;
        const auto transfers = bus_->Transfers(number);
        for (size_t i = 0; i < transfers.size() && stall_at == 0; ++i) {
            if (transfers[i].first == wire::kBulkInEndpoint && transfers[i].second >= sizes_[1] &&
                transfers[i].second < sizes_[1] + 512)
                stall_at = i + 1;
        }
        ASSERT_NE(stall_at, 0u) << "no transfer of the second picture";
    }
    NewBus();
    CameraFolder camera(SmallMedia({"camera.fault.stall = " + std::to_string(stall_at)}));
    AddPictures(camera);
    const int number = Plug(camera);
    const fs::path to = camera.path() / "pictures";
    fs::create_directories(to);

    CliResult stalled = RunCli({"download", "--camera", "usb", "--delete", "--to", to.string()});
    EXPECT_NE(stalled.status, 0);
    EXPECT_NE(stalled.err.find("Error downloading"), std::string::npos) << stalled.err;
    EXPECT_NE(stalled.err.find("IMG0002.JPG"), std::string::npos) << stalled.err;
    EXPECT_NE(stalled.err.find("of 3 images downloaded"), std::string::npos) << stalled.err;
    EXPECT_EQ(bus_->AbandonedTransfers(number), 0) << "the program never gave up";

    const fs::path folder = DatedFolder(to);
    std::vector<std::string> stored;
    for (const auto& entry : fs::directory_iterator(folder))
        stored.push_back(entry.path().filename().string());
    EXPECT_EQ(stored, std::vector<std::string>{"IMG0001.JPG"});
    const fs::path pictures = camera.path() / "internal/DCIM/100_NOVA";
    EXPECT_FALSE(fs::exists(pictures / kPictures[0]));
    EXPECT_TRUE(fs::exists(pictures / kPictures[1]));
    EXPECT_TRUE(fs::exists(pictures / kPictures[2]));
}

// Without a camera of the model table on the bus the program says so once.
TEST_F(CliOverUsbTest, ForeignDeviceIsNoCamera) {
    CameraFolder foreign(SmallMedia({"camera.vendor_id = 0x1234"}));
    Plug(foreign);
    CliResult listed = RunCli({"list", "--camera", "usb"});
    EXPECT_NE(listed.status, 0);
    EXPECT_NE(listed.err.find("Camera not detected"), std::string::npos) << listed.err;
}

} // namespace
