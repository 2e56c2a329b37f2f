// The camera layer over real libusb: both protocol generations refresh,
// list and download through UsbTransport exactly as through the simulated
// transport of the same camera.
#include "camera/camera_status.h"
#include "camera/hollin_camera.h"
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "camera/simulated_transport.h"
#include "camera/usb_transport.h"
#include "tools/virtual-camera/tests/virtual_camera_fixture.h"

namespace {

std::vector<uint8_t> RawPicture(SampleScene scene) {
    std::vector<uint8_t> raw;
    EXPECT_TRUE(SynthesizeRaw(DrawSampleScene(scene, 160, 120), {}, &raw));
    return raw;
}

int32_t FindFile(HollinCamera& camera, const std::string& name) {
    for (int32_t i = 1; i <= camera.GetFileCount(); ++i) {
        if (camera.GetFileName(i) == name)
            return i;
    }
    return -1;
}

using CameraOverUsbTest = VirtualBusTest;

TEST_F(CameraOverUsbTest, BothGenerationsListAndDownloadAsOverTheSimulatedTransport) {
    struct Case {
        int generation;
        const wchar_t* model;
    };
    for (const Case& c : {Case{1, L"Nova 100"}, Case{2, L"Nova Mini SD"}}) {
        SCOPED_TRACE(c.generation);
        NewBus();
        CameraFolder folder({"camera.generation = " + std::to_string(c.generation)});
        folder.AddFile("card/DCIM/100_NOVA/IMG0001.RAW", RawPicture(SampleScene::ColourChart));
        folder.AddFile("card/DCIM/100_NOVA/IMG0002.RAW", RawPicture(SampleScene::Landscape));
        Plug(folder);

        HollinCamera usb(std::make_unique<UsbTransport>());
        ASSERT_EQ(usb.Refresh(), kStatusOk);
        std::string error;
        HollinCamera simulated(SimulatedTransport::Open(folder.dir().string(), &error));
        ASSERT_EQ(simulated.Refresh(), kStatusOk) << error;

        int32_t status = -1;
        EXPECT_EQ(usb.GetPropertyText(29, &status), c.model);
        ASSERT_EQ(usb.GetFileCount(), simulated.GetFileCount());
        for (int32_t i = 1; i <= usb.GetFileCount(); ++i) {
            EXPECT_EQ(usb.GetFileName(i), simulated.GetFileName(i));
            EXPECT_EQ(usb.GetFileKind(i), simulated.GetFileKind(i));
            EXPECT_EQ(usb.GetFileSize(i), simulated.GetFileSize(i));
        }
        const int32_t index = FindFile(usb, "IMG0002.RAW");
        ASSERT_GT(index, 0);
        const fs::path over_usb = folder.dir() / "usb.jpg";
        const fs::path over_sim = folder.dir() / "sim.jpg";
        ASSERT_EQ(usb.DownloadFile(index, over_usb.string(), 1), kStatusOk);
        ASSERT_EQ(simulated.DownloadFile(index, over_sim.string(), 1), kStatusOk);
        ExpectSamePicture(over_usb, over_sim);
    }
}

} // namespace
