#include "camera/camera_status.h"
#include "camera/usb_transport.h"
#include "tools/virtual-camera/virtual_usb_bus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(VirtualUsb, Smoke) {
    std::string error;
    auto bus = vusb::VirtualUsbBus::Create(&error);
    ASSERT_TRUE(bus) << error;
    fs::path dir = fs::temp_directory_path() / "vusb-smoke";
    fs::create_directories(dir / "internal");
    std::ofstream(dir / "camera.conf") << "# zarnstuff Configuration File\ncamera.internal.size_kib = 256\ncamera.card.present = 0\n";
    ASSERT_GE(bus->Plug(dir.string(), {1, 1}, &error), 0) << error;
    UsbTransport transport;
    ASSERT_EQ(transport.devices().size(), 1u);
    EXPECT_EQ(transport.devices()[0].device_path, "/dev/bus/usb/001/002");
    EXPECT_EQ(transport.devices()[0].device_release, 1);
    uint8_t command[31] = {'n', 'r', 'a', 'Z', 1, 0, 0, 0, 16, 0, 0, 0, 0x80, 0, 0, 0x51};
    size_t count = 0;
    EXPECT_EQ(transport.Transfer(command, sizeof command, true, &count), 0);
    EXPECT_EQ(count, 31u);
    uint8_t info[16];
    EXPECT_EQ(transport.Transfer(info, sizeof info, false, &count), 0);
    EXPECT_EQ(count, 16u);
    uint8_t status[13];
    EXPECT_EQ(transport.Transfer(status, sizeof status, false, &count), 0);
    EXPECT_EQ(count, 13u);
    fs::remove_all(dir);
}

} // namespace
