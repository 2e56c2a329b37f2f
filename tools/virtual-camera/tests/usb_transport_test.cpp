// UsbTransport through real libusb against virtual cameras: enumeration by
// the model table, claiming, bulk transfers in 64-byte packets, a stalled
// endpoint, a camera that stops answering, unplugging.
#include "camera/camera_status.h"
#include "camera/usb_transport.h"
#include "camera/wire/second_generation.h"
#include "camera/wire/usb_device.h"
#include "tools/virtual-camera/tests/virtual_camera_fixture.h"

#include <sys/resource.h>

#include <chrono>
#include <thread>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<std::string> kSmallCamera = {"camera.card.present = 0"};

// The transport without the pauses between pipe-open attempts.
std::unique_ptr<UsbTransport> OpenTransport() {
    auto transport = std::make_unique<UsbTransport>();
    transport->set_retry_pause([](int) {});
    return transport;
}

std::array<uint8_t, wire::kCommandBlockSize> Command(uint8_t opcode, uint32_t length,
                                                     const std::string& name = "") {
    static uint32_t tag = 100;
    wire::CommandBlock block;
    block.tag = ++tag;
    block.opcode = opcode;
    block.data_length = length;
    block.flags = length > 0 ? wire::kCommandFlagDataIn : 0;
    block.medium = wire::kGen2MediumInternal;
    if (!name.empty())
        block.SetName(name);
    return block.Encode();
}

int32_t Send(UsbTransport& transport, std::array<uint8_t, wire::kCommandBlockSize> command) {
    size_t count = 0;
    return transport.Transfer(command.data(), command.size(), true, &count);
}

// Reads `length` bytes: the status and the count.
std::pair<int32_t, size_t> Read(UsbTransport& transport, std::vector<uint8_t>* buffer,
                                size_t length) {
    buffer->assign(length, 0xEE);
    size_t count = 0;
    const int32_t status = transport.Transfer(buffer->data(), length, false, &count);
    return {status, count};
}

// The device-info exchange of the second generation, whole.
void ExpectDeviceInfoExchange(UsbTransport& transport) {
    auto command = Command(wire::kGen2DeviceInfo, wire::kDeviceInfoBlockSize);
    ASSERT_EQ(Send(transport, command), kStatusOk);
    std::vector<uint8_t> buffer;
    EXPECT_EQ(Read(transport, &buffer, wire::kDeviceInfoBlockSize),
              std::make_pair(kStatusOk, wire::kDeviceInfoBlockSize));
    EXPECT_EQ(Read(transport, &buffer, wire::kStatusBlockSize),
              std::make_pair(kStatusOk, wire::kStatusBlockSize));
    wire::StatusBlock status;
    ASSERT_TRUE(wire::StatusBlock::Decode(buffer.data(), buffer.size(), &status));
    EXPECT_EQ(status.tag, wire::ReadLe32(&command[4]));
    EXPECT_EQ(status.status, wire::kStatusOk);
}

using UsbTransportTest = VirtualBusTest;

TEST_F(UsbTransportTest, ListsTheCamerasOfTheModelTableOnly) {
    CameraFolder nova(SmallMedia({"camera.product_id = 0x0012"}));
    CameraFolder foreign(SmallMedia({"camera.vendor_id = 0x1234", "camera.product_id = 0x5678"}));
    CameraFolder reseller(SmallMedia(
        {"camera.generation = 1", "camera.vendor_id = 0xFFFE", "camera.product_id = 0x0100"}));
    const int nova_number = Plug(nova, {1, 2});
    Plug(foreign, {1, 1});
    const int reseller_number = Plug(reseller, {2, 1});

    auto transport = OpenTransport();
    // The root hubs and the foreign device are not cameras.
    ASSERT_EQ(transport->devices().size(), 2u);
    const DeviceRecord& first = transport->devices()[0];
    EXPECT_EQ(first.device_path, bus_->DevicePath(nova_number));
    EXPECT_EQ(first.descriptor.vendor_id, 0xFFFF);
    EXPECT_EQ(first.descriptor.product_id, 0x0012);
    EXPECT_EQ(first.descriptor.device_release, wire::kReleaseSecondGeneration);
    EXPECT_EQ(first.model_name, "Nova Mini SD");
    EXPECT_EQ(first.vendor_name, "Hollin");
    const DeviceRecord& second = transport->devices()[1];
    EXPECT_EQ(second.device_path, bus_->DevicePath(reseller_number));
    EXPECT_EQ(second.descriptor.device_release, wire::kReleaseFirstGeneration);
    EXPECT_EQ(second.model_name, "Snapshot 1");
    EXPECT_EQ(transport->selected_index(), 0);
    char version[64];
    EXPECT_EQ(transport->GetDriverVersion(version, sizeof version), kStatusOk);
    EXPECT_EQ(std::string(version).rfind("libusb ", 0), 0u) << version;
}

TEST_F(UsbTransportTest, UsesTheFirstCameraInBusAndPortOrder) {
    struct Case {
        vusb::Port plugged_first;
        vusb::Port plugged_second;
        bool first_wins;
    };
    for (const Case& c : {Case{{1, 3}, {1, 1}, false}, Case{{1, 1}, {1, 3}, true},
                          Case{{2, 1}, {1, 4}, false}, Case{{1, 2}, {2, 1}, true}}) {
        NewBus();
        CameraFolder mini(SmallMedia({"camera.product_id = 0x0010"}));
        CameraFolder mini_sd(SmallMedia({"camera.product_id = 0x0012"}));
        Plug(mini, c.plugged_first);
        Plug(mini_sd, c.plugged_second);
        auto transport = OpenTransport();
        ASSERT_EQ(transport->devices().size(), 2u);
        char model[64];
        ASSERT_EQ(transport->GetModelName(model, sizeof model), kStatusOk);
        EXPECT_EQ(std::string(model), c.first_wins ? "Nova Mini" : "Nova Mini SD")
            << c.plugged_first.bus << "-" << c.plugged_first.port << " then "
            << c.plugged_second.bus << "-" << c.plugged_second.port;
        ExpectDeviceInfoExchange(*transport);
    }
}

// The camera sends 64-byte packets: a read ends early at the end of what the
// camera sends, a read of whole packets may take part of it, and a read that
// ends inside a packet overflows.
TEST_F(UsbTransportTest, ReadsInPacketsLikeTheBus) {
    CameraFolder camera(kSmallCamera);
    const std::vector<uint8_t> file = Pattern(1000, 3);
    camera.WriteFile("internal/F.BIN", file);
    Plug(camera);
    auto transport = OpenTransport();
    std::vector<uint8_t> buffer;

    ASSERT_EQ(Send(*transport, Command(wire::kGen2FileData, 1000, "F.BIN")), kStatusOk);
    EXPECT_EQ(Read(*transport, &buffer, 640), std::make_pair(kStatusOk, size_t{640}));
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.begin()));
    // Short: the data phase ends after 360 more bytes; what was moved stays.
    EXPECT_EQ(Read(*transport, &buffer, 4096),
              std::make_pair(kStatusTransferTooShort, size_t{360}));
    EXPECT_TRUE(std::equal(file.begin() + 640, file.end(), buffer.begin()));
    EXPECT_EQ(buffer[360], 0xEE);
    EXPECT_EQ(Read(*transport, &buffer, wire::kStatusBlockSize).first, kStatusOk);

    // Too long: 100 bytes end inside the second packet of a longer phase.
    ASSERT_EQ(Send(*transport, Command(wire::kGen2FileData, 1000, "F.BIN")), kStatusOk);
    EXPECT_EQ(Read(*transport, &buffer, 100).first, kStatusTransferTooLong);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.end(), file.begin()));

    ExpectDeviceInfoExchange(*transport);
}

// The camera's transfer faults reach the host as the bus reports them. A
// stalled endpoint stays halted until the transport clears it, so the next
// command goes through, on the out endpoint as on the in endpoint.
TEST_F(UsbTransportTest, TransferFaultsReachTheHostAndTheNextCommandGoesThrough) {
    struct Case {
        const char* fault;
        int32_t status;
        size_t count; // of the failing transfer
    };
    for (const Case& c : {Case{"camera.fault.fail = 1", kTransferErrorFailed, 0},
                          Case{"camera.fault.fail = 2", kTransferErrorFailed, 0},
                          Case{"camera.fault.short = 1", kStatusTransferTooShort, 30},
                          Case{"camera.fault.short = 2", kStatusTransferTooShort, 15},
                          Case{"camera.fault.long = 2", kStatusTransferTooLong, 16}}) {
        SCOPED_TRACE(c.fault);
        NewBus();
        CameraFolder camera(SmallMedia({"camera.card.present = 0", c.fault}));
        Plug(camera);
        auto transport = OpenTransport();
        auto command = Command(wire::kGen2DeviceInfo, 16);
        size_t count = 0;
        int32_t status = transport->Transfer(command.data(), command.size(), true, &count);
        if (status == kStatusOk) {
            std::vector<uint8_t> buffer;
            std::tie(status, count) = Read(*transport, &buffer, 16);
        }
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(count, c.count);
        ExpectDeviceInfoExchange(*transport);
        ExpectDeviceInfoExchange(*transport);
    }
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The camera takes the command and never answers: the read gives up after
// the transport's timeout (not sooner, not never), waiting without spinning,
// and the camera answers the next command.
TEST_F(UsbTransportTest, ReadTimesOutWhenTheCameraStopsAnswering) {
    CameraFolder camera(SmallMedia({"camera.card.present = 0", "camera.fault.stall = 2"}));
    const int number = Plug(camera);
    auto transport = OpenTransport();
    ASSERT_EQ(Send(*transport, Command(wire::kGen2DeviceInfo, 16)), kStatusOk);
    std::vector<uint8_t> buffer;
    const Clock::time_point start = Clock::now();
    const double cpu_start = CpuSeconds();
    EXPECT_EQ(Read(*transport, &buffer, 16), std::make_pair(kTransferErrorTimedOut, size_t{0}));
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    EXPECT_GE(waited.count(), UsbTransport::TransferTimeoutMs(16));
    EXPECT_LT(CpuSeconds() - cpu_start, 3.0) << "the wait spun";
    EXPECT_EQ(bus_->AbandonedTransfers(number), 0);
    ExpectDeviceInfoExchange(*transport);
}

// Repeats IsConnected with re-enumeration until it gives `wanted`: the
// library learns of a plugged or pulled device from a uevent, shortly after.
bool WaitConnected(UsbTransport& transport, bool wanted) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    while (transport.IsConnected(true) != wanted) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST_F(UsbTransportTest, UnplugBetweenTransfersAndPlugInAgain) {
    CameraFolder camera(kSmallCamera);
    const int number = Plug(camera);
    auto transport = OpenTransport();
    ExpectDeviceInfoExchange(*transport);
    ASSERT_EQ(Send(*transport, Command(wire::kGen2DeviceInfo, 16)), kStatusOk);
    bus_->Unplug(number);

    std::vector<uint8_t> buffer;
    EXPECT_EQ(Read(*transport, &buffer, 16), std::make_pair(kTransferErrorDisconnected, size_t{0}));
    EXPECT_EQ(Send(*transport, Command(wire::kGen2DeviceInfo, 16)), kStatusPipeOpenFailed);
    EXPECT_TRUE(WaitConnected(*transport, false));
    EXPECT_EQ(transport->selected_index(), -1);

    std::string error;
    ASSERT_TRUE(bus_->Replug(number, &error)) << error;
    ASSERT_TRUE(WaitConnected(*transport, true));
    EXPECT_EQ(transport->selected_device()->device_path, bus_->DevicePath(number));
    ExpectDeviceInfoExchange(*transport);
}

// A camera that drops off the bus in the middle of a session (its own
// fault injection) is gone for the transport as for the library.
TEST_F(UsbTransportTest, CameraThatLeavesTheBusIsGone) {
    CameraFolder camera(SmallMedia({"camera.card.present = 0", "camera.fault.unplug_after = 3"}));
    Plug(camera);
    auto transport = OpenTransport();
    ExpectDeviceInfoExchange(*transport);
    EXPECT_EQ(Send(*transport, Command(wire::kGen2DeviceInfo, 16)), kTransferErrorDisconnected);
    EXPECT_TRUE(WaitConnected(*transport, false));
}

// The interface is claimed while the transport lives and released with it.
TEST_F(UsbTransportTest, ClaimsTheInterfaceForItsLifetime) {
    CameraFolder camera(kSmallCamera);
    Plug(camera);
    auto first = OpenTransport();
    ExpectDeviceInfoExchange(*first);
    auto second = OpenTransport();
    EXPECT_EQ(Send(*second, Command(wire::kGen2DeviceInfo, 16)), kStatusPipeOpenFailed);
    first.reset();
    ExpectDeviceInfoExchange(*second);
}

} // namespace
