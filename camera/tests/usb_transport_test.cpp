#include "camera/camera_status.h"
#include "camera/usb_transport.h"

#include <gtest/gtest.h>

namespace {

// The build machines have no camera attached: the transport must say so
// cleanly and at once instead of waiting on pipe retries.
TEST(UsbTransport, WithoutCameraFailsCleanly) {
    UsbTransport transport;
    if (!transport.devices().empty()) {
        GTEST_SKIP() << "a camera is attached";
    }
    EXPECT_EQ(transport.selected_index(), -1);
    uint8_t buffer[16] = {};
    size_t count = 7;
    EXPECT_EQ(transport.Transfer(buffer, sizeof buffer, true, &count), kStatusPipeOpenFailed);
    EXPECT_EQ(count, 0u);
    char text[64];
    EXPECT_EQ(transport.GetDriverVersion(text, sizeof text), kStatusPipeOpenFailed);
    EXPECT_EQ(transport.GetModelName(text, sizeof text), kStatusNoDevice);
    EXPECT_EQ(transport.GetDevicePath(text, sizeof text), 1);
    EXPECT_FALSE(transport.IsConnected(true));
}

TEST(UsbTransport, TimeoutGrowsWithTheLength) {
    EXPECT_EQ(UsbTransport::TransferTimeoutMs(16), UsbTransport::kTransferTimeoutMs);
    EXPECT_GT(UsbTransport::TransferTimeoutMs(32 << 20), UsbTransport::kTransferTimeoutMs + 60000);
}

} // namespace
