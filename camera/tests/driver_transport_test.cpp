// The camera layer through the whole driver stack: DriverTransport, the
// Win32 calls, zarnusb, the zarnbase queue and the USB port of a simulated
// camera. What it reads must equal what the simulated transport reads.
#include "camera/driver_transport.h"
#include "camera/tests/simulated_camera_fixture.h"
#include "driver/system/driver_cameras.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Reaches the same simulated camera folder in two ways: through the fixture's Open() and through
// the driver stack via OpenThroughDriver(). This lets a test compare what each path reads.
class DriverTransportTest : public SimulatedCameraTest {
  protected:
    // Unplugs first, so the driver camera and the objects over it are gone before the base class's
    // own teardown runs.
    void TearDown() override {
        Unplug();
        SimulatedCameraTest::TearDown();
    }
    void Unplug() {
        // storage_ was built over *context_, so it is released first, and both are released before
        // the camera leaves the driver.
        storage_.reset();
        context_.reset();
        UnplugDriverCamera(dir_.string());
    }
    // The camera folder plugged in and a context over the driver.
    void OpenThroughDriver() {
        std::string error;
        ASSERT_TRUE(PlugDriverCamera(dir_.string(), &error)) << error;
        // transport_ is a raw pointer. Ownership moves into the context, so the pointer is only
        // valid while context_ lives.
        auto transport = std::make_unique<DriverTransport>();
        transport_ = transport.get();
        context_ = std::make_unique<CameraContext>(std::move(transport));
        storage_ = std::make_unique<CameraStorage>(*context_);
    }

    // Every file's name, kind, size and bytes, in list order.
    std::vector<std::string> Contents() {
        EXPECT_EQ(storage_->Refresh(), kStatusOk);
        std::vector<std::string> contents;
        // One buffer of the context's transfer capacity is reused for every file. A file's bytes
        // join its line only when ReadFileData succeeds, and only the count that it reports.
        std::vector<uint8_t> buffer(context_->transfer_capacity());
        // File indices run from 1 to GetFileCount() inclusive.
        for (int32_t i = 1; i <= storage_->GetFileCount(); ++i) {
            std::string line = storage_->GetFileName(i) + " " +
                               std::to_string(storage_->GetFileKind(i)) + " " +
                               std::to_string(storage_->GetFileSize(i));
            size_t count = 0;
            if (storage_->ReadFileData(i, buffer.data(), buffer.size(), &count) == kStatusOk) {
                line += " " + std::string(buffer.begin(), buffer.begin() + count);
            }
            contents.push_back(line);
        }
        return contents;
    }

    DriverTransport* transport_ = nullptr;
};

TEST_F(DriverTransportTest, FindsTheCameraThroughTheDriversInterface) {
    Configure("camera.generation = 2\ncamera.product_id = 0x12\n");
    OpenThroughDriver();
    ASSERT_GE(transport_->selected_index(), 0);
    const DeviceRecord* record = transport_->selected_device();
    EXPECT_EQ(record->device_path.compare(0, 4, "\\\\?\\"), 0) << record->device_path;
    EXPECT_EQ(record->driver_kind, 0);
    EXPECT_EQ(record->in_pipe_name, "PIPE00");
    EXPECT_EQ(record->out_pipe_name, "PIPE01");
    EXPECT_EQ(record->descriptor.vendor_id, 0xFFFF);
    EXPECT_EQ(record->descriptor.product_id, 0x12);
    EXPECT_EQ(record->descriptor.device_release, 1);
    // With the maker's ids the name differs from the "Unknown Device" fallback that the unmatched
    // ids in the next test get.
    EXPECT_NE(record->model_name, "Unknown Device");

    char version[32];
    ASSERT_EQ(transport_->GetDriverVersion(version, sizeof version), kStatusOk);
    EXPECT_STREQ(version, "3.0.4 [P]");
    std::array<uint8_t, 9> configuration{};
    ASSERT_EQ(transport_->GetConfigurationDescriptor(&configuration), kStatusOk);
    EXPECT_EQ(configuration[0], 9);
    EXPECT_EQ(configuration[1], 2);
    EXPECT_EQ(configuration[4], 1) << "one interface";
    EXPECT_TRUE(transport_->IsConnected(false));
}

TEST_F(DriverTransportTest, TwoCamerasAreListedAndTheFirstFoundIsSelected) {
    // The first camera carries ids of no model; the second is the maker's.
    Configure("camera.vendor_id = 0x1234\ncamera.product_id = 0x5678\n");
    // A second folder beside the first, holding a card directory and a config with only a header
    // line. Its ids are therefore the defaults, which the checks below expect to be the maker's.
    fs::path second = dir_.string() + "-second";
    fs::create_directories(second / "card");
    std::ofstream(second / "camera.conf") << "# zarnstuff Configuration File\n";
    std::string error;
    ASSERT_TRUE(PlugDriverCamera(dir_.string(), &error)) << error;
    ASSERT_TRUE(PlugDriverCamera(second.string(), &error)) << error;
    // Built after both cameras are plugged in, so its enumeration lists both. Index 0, the first
    // one plugged, is selected even though its ids match no model.
    DriverTransport transport;
    ASSERT_EQ(transport.devices().size(), 2u);
    EXPECT_EQ(transport.selected_index(), 0);
    EXPECT_EQ(transport.devices()[0].descriptor.vendor_id, 0x1234);
    EXPECT_EQ(transport.devices()[0].model_name, "Unknown Device");
    EXPECT_EQ(transport.devices()[0].vendor_name, "Unknown OEM");
    EXPECT_EQ(transport.devices()[1].descriptor.vendor_id, 0xFFFF);
    EXPECT_NE(transport.devices()[1].model_name, "Unknown Device");
    EXPECT_NE(transport.devices()[0].device_path, transport.devices()[1].device_path);
    UnplugDriverCamera(second.string());
    fs::remove_all(second);
}

TEST_F(DriverTransportTest, BothGenerationsReadWhatTheSimulatedTransportReads) {
    // Each generation is read first through the simulated transport and then through the driver.
    // Unplug at the end of each pass leaves the driver empty for the next pass.
    for (const char* generation : {"1", "2"}) {
        SCOPED_TRACE(generation);
        Configure(std::string("camera.generation = ") + generation + "\n");
        Open();
        std::vector<std::string> simulated = Contents();
        // Requiring more than four files makes the equality below compare a real listing, not two
        // empty ones.
        ASSERT_GT(simulated.size(), 4u);
        OpenThroughDriver();
        EXPECT_EQ(Contents(), simulated);
        Unplug();
    }
}

TEST_F(DriverTransportTest, CameraLeavingTheBusFailsTheTransferAndDisconnects) {
    // The first transfers refresh the camera; later ones find it gone.
    Configure("camera.fault.unplug_after = 6\n");
    OpenThroughDriver();
    ASSERT_GE(transport_->selected_index(), 0);
    // Replaces the pause between retries with one that returns at once, so the failing refreshes
    // do not wait.
    transport_->set_retry_pause([](int) {});
    int32_t status = kStatusOk;
    // Refreshes until one fails, at most 10 times.
    for (int i = 0; i < 10 && status == kStatusOk; ++i) {
        status = storage_->Refresh();
    }
    EXPECT_NE(status, kStatusOk);
    // Plug and Play removes the device on its own thread, soon after.
    bool connected = true;
    // Polls up to 500 times, 10 ms apart, so about five seconds, for the removal to show in
    // IsConnected(true).
    for (int i = 0; i < 500 && connected; ++i) {
        connected = transport_->IsConnected(true);
        if (connected) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    EXPECT_FALSE(connected);
    uint8_t buffer[13];
    // count starts at 1, so the check below shows that the failed Transfer resets it to 0.
    size_t count = 1;
    EXPECT_EQ(transport_->Transfer(buffer, sizeof buffer, false, &count), kStatusPipeOpenFailed);
    EXPECT_EQ(count, 0u);
}

} // namespace
