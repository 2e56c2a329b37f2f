// The camera layer over real libusb: both protocol generations refresh,
// list and download through UsbTransport exactly as through the simulated
// transport of the same camera.
#include "camera/camera_status.h"
#include "camera/hollin_camera.h"
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "camera/usb_transport.h"
#include "camera/wire/first_generation.h"
#include "camera/wire/usb_device.h"
#include "connect/pipeline_converter.h"
#include "connect/simulated_transport.h"
#include "tools/virtual-camera/tests/virtual_camera_fixture.h"

namespace {

// Synthesizes a raw file of the drawn sample scene at width by height (160 by 120 unless given)
// with default options; a failed synthesis is recorded as a non-fatal test failure, and the test
// goes on with whatever raw holds.
std::vector<uint8_t> RawPicture(SampleScene scene, uint32_t width = 160, uint32_t height = 120) {
    std::vector<uint8_t> raw;
    EXPECT_TRUE(SynthesizeRaw(DrawSampleScene(scene, width, height), {}, &raw));
    return raw;
}

// File indices run from 1 up to and including GetFileCount; returns the first index whose name
// matches exactly, or -1 when none does.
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
    // Each case pairs a protocol generation with the model text that property 29 must give over
    // USB.
    for (const Case& c : {Case{1, L"Nova 100"}, Case{2, L"Nova Mini SD"}}) {
        SCOPED_TRACE(c.generation);
        // A fresh test bed for each case; without it the previous case's camera would stay plugged
        // beside the new one.
        NewBus();
        CameraFolder folder(SmallMedia({"camera.generation = " + std::to_string(c.generation)}));
        folder.WriteFile("card/DCIM/100_NOVA/IMG0001.RAW", RawPicture(SampleScene::ColourChart));
        folder.WriteFile("card/DCIM/100_NOVA/IMG0002.RAW", RawPicture(SampleScene::Landscape));
        Plug(folder);

        HollinCamera usb(std::make_unique<UsbTransport>(), ConvertWithPipeline);
        ASSERT_EQ(usb.Refresh(), kStatusOk);
        std::string error;
        // The simulated transport reads the same folder directly, so its listing and download are
        // the reference the USB path must match; error is only shown if its Refresh fails.
        HollinCamera simulated(SimulatedTransport::Open(folder.path().string(), &error),
                               ConvertWithPipeline);
        ASSERT_EQ(simulated.Refresh(), kStatusOk) << error;

        int32_t status = -1;
        EXPECT_EQ(usb.GetPropertyText(29, &status), c.model);
        // Counts must agree first so the loop can index both cameras with the same numbers.
        ASSERT_EQ(usb.GetFileCount(), simulated.GetFileCount());
        for (int32_t i = 1; i <= usb.GetFileCount(); ++i) {
            EXPECT_EQ(usb.GetFileName(i), simulated.GetFileName(i));
            EXPECT_EQ(usb.GetFileKind(i), simulated.GetFileKind(i));
            EXPECT_EQ(usb.GetFileSize(i), simulated.GetFileSize(i));
        }
        // The index found over USB is reused on the simulated camera, which holds because the
        // names matched index by index above.
        const int32_t index = FindFile(usb, "IMG0002.RAW");
        ASSERT_GT(index, 0);
        const fs::path over_usb = folder.path() / "usb.jpg";
        const fs::path over_sim = folder.path() / "sim.jpg";
        ASSERT_EQ(usb.DownloadFile(index, over_usb.string(), 1), kStatusOk);
        ASSERT_EQ(simulated.DownloadFile(index, over_sim.string(), 1), kStatusOk);
        ExpectSamePicture(over_usb, over_sim);
    }
}

// A first-generation camera stops answering in the middle of a picture's
// reply: the block read times out, the download fails and leaves no
// picture, and the camera answers the next command with the picture still
// on it.
TEST_F(CameraOverUsbTest, FirstGenerationReplyThatStopsMidwayFailsTheDownload) {
    // At 640 by 482 the raw file is larger than three reply blocks, so the download spans several
    // blocks and a stall can land in the middle of the reply.
    const std::vector<uint8_t> raw = RawPicture(SampleScene::Landscape, 640, 482);
    ASSERT_GT(raw.size(), 3 * wire::kReplyBlockSize);
    // A clean run finds the transfer that carries the reply's second block.
    size_t stall_at = 0;
    {
        CameraFolder folder(SmallMedia({"camera.generation = 1"}));
        folder.WriteFile("card/DCIM/100_NOVA/IMG0001.RAW", raw);
        const int number = Plug(folder);
        HollinCamera usb(std::make_unique<UsbTransport>(), ConvertWithPipeline);
        ASSERT_EQ(usb.Refresh(), kStatusOk);
        // Transfers made by Refresh come first; indices below are counted from this point so they
        // refer to the download alone.
        const size_t before = bus_->Transfers(number).size();
        ASSERT_EQ(usb.DownloadFile(FindFile(usb, "IMG0001.RAW"),
                                   (folder.path() / "clean.jpg").string(), 1),
                  kStatusOk);
        const auto transfers = bus_->Transfers(number);
        ASSERT_GT(transfers.size(), before + 3);
        EXPECT_EQ(transfers[before].first, wire::kBulkOutEndpoint); // the read command
        EXPECT_EQ(transfers[before + 2].second, wire::kReplyBlockSize);
        // The fault setting counts transfers from 1, so zero-based before + 2 (the full reply
        // block checked above) becomes before + 3; with before = 10, transfers[12] is that block
        // and stall_at is 13.
        stall_at = before + 3; // counted from 1
    }
    // Replaces the clean run's bus so the faulted camera is the only one plugged.
    NewBus();
    CameraFolder folder(
        SmallMedia({"camera.generation = 1", "camera.fault.stall = " + std::to_string(stall_at)}));
    folder.WriteFile("card/DCIM/100_NOVA/IMG0001.RAW", raw);
    const int number = Plug(folder);
    HollinCamera usb(std::make_unique<UsbTransport>(), ConvertWithPipeline);
    ASSERT_EQ(usb.Refresh(), kStatusOk);
    const fs::path picture = folder.path() / "picture.jpg";
    EXPECT_EQ(usb.DownloadFile(FindFile(usb, "IMG0001.RAW"), picture.string(), 1),
              kStatusReceiveFailed);
    // A failed download may leave no file or an empty one; either is accepted.
    EXPECT_FALSE(fs::exists(picture) && fs::file_size(picture) > 0);
    EXPECT_EQ(bus_->AbandonedTransfers(number), 0);
    // A second Refresh checks that the camera answers again after the timeout and still lists the
    // picture.
    ASSERT_EQ(usb.Refresh(), kStatusOk);
    EXPECT_GT(FindFile(usb, "IMG0001.RAW"), 0);
}

} // namespace
