// zarnusb started on a device whose descriptors are arbitrary bytes: the
// device descriptor, the configuration descriptor and string descriptors
// 0 to 3. The start may fail, but nothing may be read out of bounds, no
// kernel fault may occur and no pool may be left once the device is gone.
#include "camera/sim/simulated_camera.h"
#include "driver/kernel/simulation.h"
#include "driver/usbbus/usb_camera_bus.h"
#include "driver/zarnusb/zarnusb.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// Takes a piece: a length byte, then that many bytes (as many as are left).
std::vector<uint8_t> Piece(const uint8_t*& data, size_t& size) {
    if (size == 0) {
        return {};
    }
    size_t length = data[0] < size - 1 ? data[0] : size - 1;
    std::vector<uint8_t> piece(data + 1, data + 1 + length);
    data += 1 + length;
    size -= 1 + length;
    return piece;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static DRIVER_OBJECT* driver = ksim::LoadDriver(DriverEntry);
    std::vector<uint8_t> device = Piece(data, size);
    std::vector<uint8_t> configuration = Piece(data, size);
    {
        UsbCameraBus port(nullptr);
        port.SetDeviceDescriptor(device);
        port.SetConfigurationDescriptor(configuration);
        for (uint8_t index = 0; index < 4 && size > 0; ++index) {
            port.SetStringDescriptor(index, Piece(data, size));
        }
        port.Attach(driver);
    }
    std::vector<ksim::PoolAllocation> left = ksim::OutstandingAllocations();
    if (!left.empty()) {
        fprintf(stderr, "pool not freed: tag '%s', %zu bytes\n", left[0].tag.c_str(),
                left[0].bytes);
        abort();
    }
    return 0;
}
