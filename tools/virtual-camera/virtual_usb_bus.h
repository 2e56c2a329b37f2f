// Virtual USB buses in a umockdev test bed: root hubs and simulated cameras
// plugged into their ports, each camera served to libusb through usbfs
// (UsbfsDevice). Programs see them when they run with the umockdev preload
// library and UMOCKDEV_DIR (see mock_environment.h); the bus object itself
// may live in the same process or in a parent.
#ifndef TOOLS_VIRTUAL_CAMERA_VIRTUAL_USB_BUS_H
#define TOOLS_VIRTUAL_CAMERA_VIRTUAL_USB_BUS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace sim {
class SimulatedCamera;
}

namespace vusb {

class UsbfsDevice;

// Where a device is plugged in: bus number and root-hub port, both from 1.
struct Port {
    int bus = 1;
    int port = 1;
};

class VirtualUsbBus {
  public:
    // Null with a reason when the test bed cannot be made.
    static std::unique_ptr<VirtualUsbBus> Create(std::string* error);
    ~VirtualUsbBus();
    VirtualUsbBus(const VirtualUsbBus&) = delete;
    VirtualUsbBus& operator=(const VirtualUsbBus&) = delete;

    // Plugs the simulated camera kept in `dir` (see camera/sim/README.md)
    // into `port`: its number, or -1 with a reason.
    int Plug(const std::string& dir, Port port, std::string* error);
    // Pulls the camera out; its transfers in flight end with ENODEV.
    void Unplug(int camera);
    // Plugs a camera that was pulled out in again, at a new address.
    bool Replug(int camera, std::string* error);

    // "/dev/bus/usb/BBB/DDD" while plugged in, else empty.
    std::string DevicePath(int camera) const;
    // Transfers the host left hanging until the bus gave up on them.
    int AbandonedTransfers(int camera) const;
    // The bulk transfers since the camera was last plugged in: endpoint
    // and length of each, in order.
    std::vector<std::pair<uint8_t, size_t>> Transfers(int camera) const;
    const std::string& root_dir() const { return root_dir_; }

  private:
    struct Camera;
    VirtualUsbBus(UMockdevTestbed* testbed, std::string root_dir);
    bool EnsureRootHub(int bus, std::string* error);
    bool Attach(Camera* camera, std::string* error);
    void Detach(Camera* camera);

    mutable std::mutex mutex_; // the camera may leave from the handler's thread
    UMockdevTestbed* testbed_;
    std::string root_dir_;
    std::vector<int> next_address_; // by bus; 1 is the root hub
    std::vector<std::unique_ptr<Camera>> cameras_;
    std::vector<std::unique_ptr<UsbfsDevice>> retired_; // unplugged, may still be asked
};

} // namespace vusb

#endif
