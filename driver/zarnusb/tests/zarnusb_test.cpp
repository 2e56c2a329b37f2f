// zarnusb against the simulated camera's firmware on a USB port: start and
// its configuration errors, the segmentation of reads and writes, every
// control request, and a camera that goes away in the middle of a read.
#include "driver/zarnusb/tests/camera_driver_fixture.h"

#include "camera/wire/first_generation.h"
#include "camera/wire/second_generation.h"
#include "camera/wire/usb_device.h"

#include <cstdlib>
#include <cstring>

namespace {

using Transfers = std::vector<UsbCameraBus::BulkTransfer>;

// Copies the raw bytes of any object, such as the four ULONGs of the expected version.
std::vector<uint8_t> Bytes(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::vector<uint8_t>(bytes, bytes + length);
}

template <size_t N> std::vector<uint8_t> Bytes(const std::array<uint8_t, N>& array) {
    return std::vector<uint8_t>(array.begin(), array.end());
}

std::vector<uint8_t> InfoCommand() {
    wire::ShortCommand command;
    command.opcode = wire::kGen1Info;
    command.argument1 = 1;
    return Bytes(command.Encode());
}

std::vector<uint8_t> CommandBlock() {
    wire::CommandBlock command;
    command.tag = 1;
    return Bytes(command.Encode());
}

size_t Count(const std::vector<USHORT>& functions, USHORT function) {
    size_t count = 0;
    for (USHORT seen : functions) {
        count += seen == function;
    }
    return count;
}

// A 32768-byte read goes out as 4096-byte bulk requests on endpoint 0x81: 32768 / 4096 = 8
// transfers, after the 16-byte command on 0x01. The full length comes back.
TEST_F(CameraDriverTest, ReadOf32768BytesIsEightBulkRequestsOnEndpoint81) {
    Plug("camera.generation = 1\n");
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    Result written = Write(InfoCommand());
    EXPECT_EQ(written.status, STATUS_SUCCESS);
    EXPECT_EQ(written.information, 16u);

    Result read = Read(32768);
    EXPECT_EQ(read.status, STATUS_SUCCESS);
    EXPECT_EQ(read.information, 32768u);
    EXPECT_EQ(read.data[0], 5) << "the info reply is of kind 5";
    Transfers expected = {{0x01, 16}};
    expected.insert(expected.end(), 8, UsbCameraBus::BulkTransfer{0x81, 4096});
    EXPECT_EQ(bus_->BulkTransfers(), expected);
}

// With transfer 3 failing, the read keeps the 4096 bytes of transfer 2 and returns them with the
// failure status.
TEST_F(CameraDriverTest, FailedSegmentEndsTheReadWithWhatCameBefore) {
    // Transfer 1 is the command, 2 the first segment of the reply, 3 the second.
    Plug("camera.generation = 1\ncamera.fault.fail = 3\n");
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    ASSERT_EQ(Write(InfoCommand()).status, STATUS_SUCCESS);
    Result read = Read(32768);
    EXPECT_EQ(read.status, STATUS_UNSUCCESSFUL);
    EXPECT_EQ(read.information, 4096u);
    EXPECT_EQ(read.data[0], 5);
    Transfers expected = {{0x01, 16}, {0x81, 4096}, {0x81, 4096}};
    EXPECT_EQ(bus_->BulkTransfers(), expected) << "no segment follows the failed one";
}

TEST_F(CameraDriverTest, WriteOf31BytesIsOneBulkRequestOnEndpoint01) {
    Plug("camera.generation = 2\n");
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    Result written = Write(CommandBlock());
    EXPECT_EQ(written.status, STATUS_SUCCESS);
    EXPECT_EQ(written.information, 31u);
    EXPECT_EQ(bus_->BulkTransfers(), (Transfers{{0x01, 31}}));
}

// Both zero-length requests finish without any bulk transfer reaching the bus.
TEST_F(CameraDriverTest, ZeroLengthReadsAndWritesCompleteAtOnceWithoutBusTraffic) {
    Plug("");
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    for (Result result : {Read(0), Write({})}) {
        EXPECT_EQ(result.status, STATUS_SUCCESS);
        EXPECT_EQ(result.information, 0u);
    }
    EXPECT_TRUE(bus_->BulkTransfers().empty());
}

// Four variants of the camera configuration must each fail to start. The first adds a third
// endpoint, so wTotalLength is 32 + 7 = 39. The second sets the first endpoint's address to 0x82,
// and the third gives the second endpoint the interrupt type, 3, in bmAttributes. The fourth cuts
// the descriptor to 25 bytes, ending after the first endpoint.
TEST_F(CameraDriverTest, InterfacesOtherThanTheCamerasFailToStart) {
    std::vector<uint8_t> three = UsbCameraBus::CameraConfiguration();
    three[2] = 39; // wTotalLength
    three[13] = 3; // bNumEndpoints
    three.insert(three.end(), {7, 5, 0x82, 2, 64, 0, 0});
    std::vector<uint8_t> wrong_in = UsbCameraBus::CameraConfiguration();
    wrong_in[20] = 0x82;
    std::vector<uint8_t> interrupt_out = UsbCameraBus::CameraConfiguration();
    interrupt_out[28] = 3;
    std::vector<uint8_t> cut = UsbCameraBus::CameraConfiguration();
    cut.resize(25); // the second endpoint is missing
    cut[2] = 25;
    // Each pass tears down by hand, since TearDown only sees the last bus and driver. Each failed
    // start must leave no interface enabled and no pool behind.
    for (const auto& configuration : {three, wrong_in, interrupt_out, cut}) {
        SCOPED_TRACE(testing::PrintToString(configuration));
        Plug("");
        bus_->SetConfigurationDescriptor(configuration);
        EXPECT_EQ(Attach(), STATUS_DEVICE_CONFIGURATION_ERROR);
        EXPECT_TRUE(ksim::EnabledInterfaces(GUID_ZARNUSB_INTERFACE).empty());
        bus_.reset();
        ksim::UnloadDriver(driver_);
        driver_ = nullptr;
        for (const ksim::PoolAllocation& left : ksim::OutstandingAllocations()) {
            ADD_FAILURE() << "pool not freed: " << left.tag << ", " << left.bytes << " bytes";
        }
    }
}

// The name comes from the manufacturer and product strings. The escape character in the product
// prints as '?', while the é is kept. The stalled serial string does not fail the start, and the
// saved descriptor comes back byte for byte.
TEST_F(CameraDriverTest, StartNamesTheDeviceFromItsStringsWithControlCharactersReplaced) {
    setenv("ZARN_KERNEL_DEBUG_OUTPUT", "1", 1);
    Plug("");
    wire::DeviceDescriptor descriptor;
    descriptor.vendor_id = 0xFFFF;
    descriptor.product_id = 0x12;
    descriptor.device_release = 1;
    descriptor.manufacturer_string = 1;
    descriptor.product_string = 2;
    descriptor.serial_string = 3;
    bus_->SetDeviceDescriptor(Bytes(descriptor.Encode()));
    bus_->SetString(1, u"Mak\u00e9r");
    bus_->SetString(2, u"Camera\x1b[2J");
    // Serial number 3 is missing: the device stalls its request.
    testing::internal::CaptureStderr();
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "ZARNUSB - Configuring device from Mak\u00e9r\n"
                       "ZARNUSB - Product is Camera?[2J\n");
    Result stored = Control(IOCTL_ZARNUSB_GET_DEVICE_DESCRIPTOR, {}, 18);
    EXPECT_EQ(stored.data, Bytes(descriptor.Encode()));
}

// Each case sends `in` bytes of 0x81 and checks the status and count. Failures report 0 bytes.
TEST_F(CameraDriverTest, ControlRequestsCheckTheirBuffers) {
    Plug("");
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    struct Case {
        ULONG code;
        size_t in;
        ULONG out;
        NTSTATUS status;
        ULONG_PTR information;
    };
    const Case cases[] = {
        {IOCTL_ZARNUSB_GET_DEVICE_DESCRIPTOR, 18, 18, STATUS_SUCCESS, 18},
        {IOCTL_ZARNUSB_GET_DEVICE_DESCRIPTOR, 18, 17, STATUS_INVALID_PARAMETER, 0},
        {IOCTL_ZARNUSB_GET_CONFIG_DESCRIPTOR, 9, 9, STATUS_SUCCESS, 9},
        {IOCTL_ZARNUSB_GET_CONFIG_DESCRIPTOR, 9, 8, STATUS_INVALID_PARAMETER, 0},
        {IOCTL_ZARNUSB_GET_VERSION, 16, 16, STATUS_SUCCESS, 16},
        {IOCTL_ZARNUSB_GET_VERSION, 16, 15, STATUS_BUFFER_TOO_SMALL, 0},
        {IOCTL_ZARNUSB_GET_VERSION, 15, 16, STATUS_BUFFER_TOO_SMALL, 0},
        {IOCTL_ZARNUSB_GET_ENDPOINT_STATUS, 2, 2, STATUS_SUCCESS, 2},
        {IOCTL_ZARNUSB_GET_ENDPOINT_STATUS, 1, 2, STATUS_BUFFER_TOO_SMALL, 0},
        {IOCTL_ZARNUSB_GET_ENDPOINT_STATUS, 2, 1, STATUS_BUFFER_TOO_SMALL, 0},
        {IOCTL_ZARNUSB_RESET_PIPE, 1, 1, STATUS_SUCCESS, 1},
        {IOCTL_ZARNUSB_RESET_PIPE, 0, 1, STATUS_BUFFER_TOO_SMALL, 0},
        {IOCTL_ZARNUSB_RESET_PORT, 0, 0, STATUS_SUCCESS, 0},
        {IOCTL_ZARNUSB_UNSUPPORTED_4, 0, 0, STATUS_NOT_SUPPORTED, 0},
        {IOCTL_ZARNUSB_UNSUPPORTED_5, 0, 0, STATUS_NOT_SUPPORTED, 0},
        {0x22000C, 0, 0, STATUS_INVALID_PARAMETER, 0},
        {0x220024, 16, 16, STATUS_INVALID_PARAMETER, 0},
    };
    // The trace line shows which code and lengths a failing expectation belongs to.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << c.code << std::dec << " in " << c.in << " out " << c.out);
        Result result = Control(c.code, std::vector<uint8_t>(c.in, 0x81), c.out);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.information, c.information);
    }
    // Compared with four ULONGs in host byte order.
    Result version = Control(IOCTL_ZARNUSB_GET_VERSION, std::vector<uint8_t>(16), 16);
    const ULONG expected[4] = {3, 0, 4, 2};
    EXPECT_EQ(version.data, Bytes(expected, sizeof expected));
    // Only the 9-byte header is returned, matching the head of the bus's configuration.
    Result configuration = Control(IOCTL_ZARNUSB_GET_CONFIG_DESCRIPTOR, {}, 9);
    std::vector<uint8_t> head = UsbCameraBus::CameraConfiguration();
    head.resize(9);
    EXPECT_EQ(configuration.data, head);
    // Each URB function appears once because the too-small cases return before any URB is built.
    // The failed pipe reset has no input byte to choose a pipe from.
    std::vector<USHORT> functions = bus_->UrbFunctions();
    EXPECT_EQ(Count(functions, URB_FUNCTION_ABORT_PIPE), 1u);
    EXPECT_EQ(Count(functions, URB_FUNCTION_RESET_PIPE), 1u);
    EXPECT_EQ(Count(functions, URB_FUNCTION_GET_STATUS_FROM_ENDPOINT), 1u);
    EXPECT_EQ(bus_->PortResets(), 1);
}

// The loop waits until the read's transfer is at the bus. Otherwise the reset could run first, and
// the read would not be cancelled.
TEST_F(CameraDriverTest, PipeResetAbortsTheTransferInProgress) {
    Plug("");
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    // Nothing to send: the camera leaves the read unanswered.
    std::unique_ptr<PendingRequest> read = StartRead(wire::kStatusBlockSize);
    while (bus_->PendingTransfers() == 0) {
        std::this_thread::yield();
    }
    EXPECT_EQ(Control(IOCTL_ZARNUSB_RESET_PIPE, {1}, 1).status, STATUS_SUCCESS);
    EXPECT_EQ(read->Wait().status, STATUS_CANCELLED);
    // The device works on afterwards.
    EXPECT_EQ(Write(CommandBlock()).status, STATUS_SUCCESS);
}

// With a 20 ms unanswered limit, the bulk read fails with a timeout and no bytes.
TEST_F(CameraDriverTest, ReadTheCameraNeverAnswersFailsAfterTheBusLimit) {
    Plug("");
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    bus_->SetUnansweredLimit(std::chrono::milliseconds(20));
    Result read = Read(wire::kStatusBlockSize);
    EXPECT_EQ(read.status, STATUS_IO_TIMEOUT);
    EXPECT_EQ(read.information, 0u);
}

// The first read reaches the bus, and the second is queued behind it.
TEST_F(CameraDriverTest, SurpriseRemovalDuringAReadFailsItAndEveryQueuedRequest) {
    Plug("");
    ASSERT_EQ(Attach(), STATUS_SUCCESS);
    ASSERT_EQ(ksim::EnabledInterfaces(GUID_ZARNUSB_INTERFACE).size(), 1u);
    std::unique_ptr<PendingRequest> current = StartRead(8192);
    std::unique_ptr<PendingRequest> queued = StartRead(64);
    while (bus_->PendingTransfers() == 0) {
        std::this_thread::yield();
    }
    bus_->Unplug();
    Result failed = current->Wait();
    EXPECT_EQ(failed.status, STATUS_DEVICE_NOT_CONNECTED);
    EXPECT_EQ(failed.information, 0u);
    // The queued read may fail either as not connected or as delete pending, depending on whether
    // removal handling has begun when it is failed.
    NTSTATUS second = queued->Wait().status;
    EXPECT_TRUE(second == STATUS_DEVICE_NOT_CONNECTED || second == STATUS_DELETE_PENDING)
        << std::hex << second;
    ksim::DrainWorkQueue(); // the surprise removal has been handled
    // Once the removal is handled, new reads and writes are refused at once and the interface is
    // disabled.
    EXPECT_EQ(Read(64).status, STATUS_DELETE_PENDING);
    EXPECT_EQ(Write(CommandBlock()).status, STATUS_DELETE_PENDING);
    EXPECT_TRUE(ksim::EnabledInterfaces(GUID_ZARNUSB_INTERFACE).empty());
    // The bus's end sends REMOVE_DEVICE; the fixture then checks that every
    // request completed once and that no pool is left.
}

} // namespace
