// Parsing configuration descriptors as a device sends them, and the
// select-configuration request built from them.
#include "driver/kernel/tests/kernel_test.h"
#include "driver/kernel/usb.h"

#include <vector>

namespace {

using UsbTest = KernelTest;

// One configuration; interface 0 with a bulk IN 0x81 and a bulk OUT 0x01
// endpoint and a class-specific descriptor between them; interface 1
// (vendor class) with one interrupt endpoint.
std::vector<uint8_t> Configuration() {
    std::vector<uint8_t> bytes = {
        9, 2,    0,    0, 2,    1,    0,  0x80, 50, // configuration, wTotalLength set below
        9, 4,    0,    0, 2,    0xFF, 0,  0,    0,  // interface 0
        7, 5,    0x81, 2, 0x40, 0,    0,            // bulk IN
        5, 0x24, 1,    2, 3,                        // class-specific
        7, 5,    0x01, 2, 0x40, 0,    0,            // bulk OUT
        9, 4,    1,    0, 1,    0xFE, 1,  2,    0,  // interface 1
        7, 5,    0x83, 3, 0x08, 0,    10,           // interrupt IN
    };
    // wTotalLength occupies bytes 2 and 3, and the table is under 256 bytes, so the low byte alone
    // holds it. Here the sum is 9+9+7+5+7+9+7 = 53.
    bytes[2] = static_cast<uint8_t>(bytes.size());
    return bytes;
}

// The descriptor structs are byte-packed, so the cast lands each field on its wire byte.
USB_CONFIGURATION_DESCRIPTOR* AsConfiguration(std::vector<uint8_t>& bytes) {
    return reinterpret_cast<USB_CONFIGURATION_DESCRIPTOR*>(bytes.data());
}

TEST_F(UsbTest, FindsInterfacesByTheirFieldsAndEndpointsAfterThem) {
    std::vector<uint8_t> bytes = Configuration();
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    USB_INTERFACE_DESCRIPTOR* first =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, -1, -1, -1);
    ASSERT_NE(first, nullptr);
    // Interface 0 follows the 9-byte configuration descriptor.
    EXPECT_EQ(reinterpret_cast<uint8_t*>(first) - bytes.data(), 9);
    USB_INTERFACE_DESCRIPTOR* vendor =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, 0xFE, 1, 2);
    ASSERT_NE(vendor, nullptr);
    EXPECT_EQ(vendor->bInterfaceNumber, 1);
    // No interface is numbered 2, so the search runs to wTotalLength and returns null.
    EXPECT_EQ(USBD_ParseConfigurationDescriptorEx(configuration, configuration, 2, -1, -1, -1, -1),
              nullptr);

    // The search starts at the interface descriptor itself; its type 4 is skipped, and the bulk IN
    // endpoint at offset 18 is found.
    auto* in = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(USBD_ParseDescriptors(
        bytes.data(), configuration->wTotalLength, first, USB_ENDPOINT_DESCRIPTOR_TYPE));
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->bEndpointAddress, 0x81);
    EXPECT_EQ(in->bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_BULK);
    // The search starts just past the IN endpoint, so the class-specific descriptor of type 0x24
    // is skipped before the bulk OUT endpoint.
    auto* out = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(USBD_ParseDescriptors(
        bytes.data(), configuration->wTotalLength, reinterpret_cast<uint8_t*>(in) + in->bLength,
        USB_ENDPOINT_DESCRIPTOR_TYPE));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->bEndpointAddress, 0x01);
}

TEST_F(UsbTest, DamagedDescriptorsEndTheSearch) {
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    // Offset 18 is bulk IN's bLength, 30 is bulk OUT's bLength and 2 is wTotalLength's low byte.
    // With 200 at offset 30, only 23 bytes remain, so the search ends before interface 1. With a
    // total of 14, only 5 bytes remain at offset 9 for the 9-byte interface.
    const Case cases[] = {
        {"length 0 (would never advance)", 18, 0},
        {"length 1", 18, 1},
        {"length past the total", 30, 200},
        {"total shorter than the interface", 2, 14},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Configuration();
        bytes[c.offset] = c.value;
        USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
        EXPECT_EQ(
            USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, -1, -1, -1, -1),
            nullptr)
            << c.what;
    }
    // A start outside the buffer finds nothing.
    std::vector<uint8_t> bytes = Configuration();
    // The start lies one byte before the buffer.
    EXPECT_EQ(USBD_ParseDescriptors(bytes.data() + 1, 10, bytes.data(), 2), nullptr);
    // A start at the buffer's end leaves no room for a two-byte header.
    EXPECT_EQ(USBD_ParseDescriptors(bytes.data(), 10, bytes.data() + 10, 4), nullptr);
}

TEST_F(UsbTest, ConfigurationRequestHasOnePipePerEndpoint) {
    std::vector<uint8_t> bytes = Configuration();
    USB_CONFIGURATION_DESCRIPTOR* configuration = AsConfiguration(bytes);
    USBD_INTERFACE_LIST_ENTRY list[3] = {
        {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 0, -1, -1, -1, -1),
         nullptr},
        {USBD_ParseConfigurationDescriptorEx(configuration, configuration, 1, -1, -1, -1, -1),
         nullptr},
        {nullptr, nullptr},
    };
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    ASSERT_NE(urb, nullptr);
    EXPECT_EQ(urb->UrbHeader.Function, URB_FUNCTION_SELECT_CONFIGURATION);
    // Interface 0 has two endpoints and interface 1 has one, so the length is the fixed part plus
    // one interface of each size.
    EXPECT_EQ(urb->UrbHeader.Length, offsetof(URB_SELECT_CONFIGURATION, Interface) +
                                         GET_USBD_INTERFACE_SIZE(2) + GET_USBD_INTERFACE_SIZE(1));
    EXPECT_EQ(urb->UrbSelectConfiguration.ConfigurationDescriptor, configuration);
    // The first interface's information is the one embedded in URB_SELECT_CONFIGURATION.
    ASSERT_EQ(list[0].Interface, &urb->UrbSelectConfiguration.Interface);
    EXPECT_EQ(list[0].Interface->NumberOfPipes, 2u);
    EXPECT_EQ(list[0].Interface->Pipes[1].MaximumTransferSize, USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE);
    ASSERT_NE(list[1].Interface, nullptr);
    EXPECT_EQ(list[1].Interface->InterfaceNumber, 1);
    EXPECT_EQ(list[1].Interface->NumberOfPipes, 1u);
    // The second interface begins right where the first one's Length ends.
    EXPECT_EQ(reinterpret_cast<char*>(list[1].Interface),
              reinterpret_cast<char*>(list[0].Interface) + list[0].Interface->Length);
    ExFreePool(urb);

    USBD_INTERFACE_LIST_ENTRY empty[1] = {{nullptr, nullptr}};
    // A list holding only its terminator gives no interfaces and therefore no URB.
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, empty), nullptr);
    // The URB is the only allocation, so failing one allocation with the Usbd tag makes a
    // non-empty list return null.
    ksim::FailAllocations(ZARN_POOL_TAG('U', 's', 'b', 'd'), 1);
    EXPECT_EQ(USBD_CreateConfigurationRequestEx(configuration, list), nullptr);
}

} // namespace
