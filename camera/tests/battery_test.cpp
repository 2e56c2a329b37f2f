/*
 * Checks DecodeBattery against a table of hardware revisions and status bytes, and
 * FirmwareModeName against the named modes and two numbers outside them.
 */
#include "camera/camera_context.h"

#include <gtest/gtest.h>

namespace {

struct BatteryCase {
    uint16_t revision;
    uint8_t status_byte;
    int level;
    bool not_charging;
    const char* text;
};

TEST(Battery, DecodesTheStatusByteByHardwareRevision) {
    // The same byte can decode differently by revision: 0x07 is expected to give level 66 on
    // revision 3, but 100 with Charge Complete on revision 2.
    const BatteryCase cases[] = {
        {1, 0x17, 66, true, "Not Charging"},     {1, 0x1F, 100, true, "Charge Complete"},
        {1, 0x0F, 66, false, "Charging..."},     {1, 0x13, 33, true, "Not Charging"},
        {1, 0x03, 33, false, "Charging..."},     {1, 0x1E, 0, true, "Not Charging"},
        {3, 0x07, 66, false, "Charging..."},     {2, 0x00, 0, false, "Charging..."},
        {2, 0x01, 0, false, "Charging..."},      {2, 0x02, 33, false, "Charging..."},
        {2, 0x03, 66, false, "Charging..."},     {2, 0x04, 0, true, "Not Charging"},
        {2, 0x05, 33, true, "Not Charging"},     {2, 0x06, 66, true, "Not Charging"},
        {2, 0x07, 100, true, "Charge Complete"}, {2, 0x08, 255, false, "Charging..."},
        {2, 0x1F, 255, true, "Not Charging"},
    };
    for (const BatteryCase& c : cases) {
        // The trace names the failing row, since all the rows run inside one test.
        SCOPED_TRACE(testing::Message()
                     << "revision " << c.revision << " byte " << int(c.status_byte));
        BatteryStatus battery = DecodeBattery(c.revision, c.status_byte);
        EXPECT_EQ(battery.level, c.level);
        // not_charging is compared as nonzero, so any true value matches.
        EXPECT_EQ(battery.not_charging != 0, c.not_charging);
        EXPECT_EQ(battery.text, c.text);
    }
}

TEST(Battery, FirmwareModeNames) {
    EXPECT_STREQ(FirmwareModeName(1), "Bootloader");
    EXPECT_STREQ(FirmwareModeName(2), "Production");
    EXPECT_STREQ(FirmwareModeName(3), "Diagnostic");
    EXPECT_STREQ(FirmwareModeName(4), "Internal ROM");
    EXPECT_STREQ(FirmwareModeName(255), "Development");
    // 0 and 5 fall outside the named modes and read Unknown, while 255 has its own name.
    EXPECT_STREQ(FirmwareModeName(0), "Unknown");
    EXPECT_STREQ(FirmwareModeName(5), "Unknown");
}

} // namespace
