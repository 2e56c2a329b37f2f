/*
 * Builds virtual USB buses inside a umockdev test bed and plugs simulated cameras into their
 * root-hub ports. Plug opens a camera and Attach makes sure its bus has a root hub, gives it the
 * next address, adds the sysfs device with its descriptors, makes a UsbfsDevice, turns the device
 * node into that device's FIFO, and attaches the ioctl handler before announcing "add". Detach
 * reverses this and keeps the UsbfsDevice in retired_, since a client or the device's own ioctl
 * thread may still reach it. mutex_ guards the camera list and addresses, and is also taken by
 * each device's gone callback.
 */
#include "tools/virtual-camera/virtual_usb_bus.h"

#include "camera/sim/simulated_camera.h"
#include "camera/wire/usb_device.h"
#include "tools/virtual-camera/usb_descriptors.h"
#include "tools/virtual-camera/usbfs_device.h"

#include <umockdev.h>

#include <cstdio>

namespace vusb {
namespace {

// The character-device major that Linux gives usb_device nodes under /dev/bus/usb.
constexpr int kUsbDeviceMajor = 189;

std::string NodeName(int bus, int address) {
    char name[32];
    // Three digits each, as Linux names them; for example, bus 1 address 2 gives
    // "/dev/bus/usb/001/002".
    std::snprintf(name, sizeof name, "/dev/bus/usb/%03d/%03d", bus, address);
    return name;
}

std::string Hex4(unsigned value) {
    char text[8];
    // Masked to 16 bits, so the result is always four hex digits, such as "1d6b".
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

// Adds a usb_device with what libudev and libusb read: the address, the
// descriptors and the device node. Returns its sysfs path or empty.
std::string AddUsbDevice(UMockdevTestbed* testbed, const std::string& name,
                         const std::string& parent, int bus, int address,
                         const std::vector<uint8_t>& descriptors) {
    const std::string node = NodeName(bus, address);
    const std::string busnum = std::to_string(bus);
    const std::string devnum = std::to_string(address);
    // Minor is (bus - 1) * 128 + address - 1; for example, bus 2 address 3 gives "189:130".
    const std::string dev =
        std::to_string(kUsbDeviceMajor) + ":" + std::to_string((bus - 1) * 128 + address - 1);
    wire::DeviceDescriptor device;
    // Only the leading device descriptor is decoded; the configuration after it goes into the
    // binary "descriptors" attribute unread.
    wire::DeviceDescriptor::Decode(descriptors.data(), descriptors.size(), &device);
    // The udev PRODUCT form, vendor/product/bcdDevice, in lowercase hex.
    const std::string product =
        Hex4(device.vendor_id) + "/" + Hex4(device.product_id) + "/" + Hex4(device.device_release);
    gchar* path = umockdev_testbed_add_device(
        testbed, "usb", name.c_str(), parent.empty() ? nullptr : parent.c_str(),
        // attributes
        "busnum", busnum.c_str(), "devnum", devnum.c_str(), "speed", "12", "bConfigurationValue",
        "1", "idVendor", Hex4(device.vendor_id).c_str(), "idProduct",
        Hex4(device.product_id).c_str(), "bcdDevice", Hex4(device.device_release).c_str(), "dev",
        dev.c_str(), nullptr,
        // properties
        "DEVTYPE", "usb_device", "DEVNAME", node.c_str(), "BUSNUM", busnum.c_str(), "DEVNUM",
        devnum.c_str(), "PRODUCT", product.c_str(), nullptr);
    if (path == nullptr)
        return {};
    std::string result = path;
    g_free(path);
    // The descriptors are set after the device is added, because the add call takes only text
    // attributes.
    umockdev_testbed_set_attribute_binary(testbed, result.c_str(), "descriptors",
                                          const_cast<guint8*>(descriptors.data()),
                                          static_cast<gint>(descriptors.size()));
    return result;
}

} // namespace

struct VirtualUsbBus::Camera {
    std::unique_ptr<sim::SimulatedCamera> firmware;
    Port port;
    // Doubles as the plugged-in flag, since real devices never have address 0.
    int address = 0; // 0 while unplugged
    std::string sysfs_path;
    std::unique_ptr<UsbfsDevice> device;
};

std::unique_ptr<VirtualUsbBus> VirtualUsbBus::Create(std::string* error) {
    UMockdevTestbed* testbed = umockdev_testbed_new();
    if (testbed == nullptr) {
        *error = "cannot make the umockdev test bed";
        return nullptr;
    }
    gchar* root = umockdev_testbed_get_root_dir(testbed);
    std::string root_dir = root;
    g_free(root);
    return std::unique_ptr<VirtualUsbBus>(new VirtualUsbBus(testbed, std::move(root_dir)));
}

VirtualUsbBus::VirtualUsbBus(UMockdevTestbed* testbed, std::string root_dir)
    : testbed_(testbed), root_dir_(std::move(root_dir)) {}

VirtualUsbBus::~VirtualUsbBus() {
    for (auto& camera : cameras_)
        Detach(camera.get());
    g_object_unref(testbed_);
    // The devices' handlers are detached: nothing calls them any more.
    retired_.clear();
    cameras_.clear();
}

bool VirtualUsbBus::EnsureRootHub(int bus, std::string* error) {
    if (bus < 1 || bus > 127) {
        *error = "bus " + std::to_string(bus) + " is not 1 to 127";
        return false;
    }
    // A zero entry means the bus has no root hub yet. Once added, the root hub holds address 1 and
    // cameras start at 2.
    if (static_cast<int>(next_address_.size()) >= bus && next_address_[bus - 1] != 0)
        return true;
    if (static_cast<int>(next_address_.size()) < bus)
        next_address_.resize(bus, 0);
    if (AddUsbDevice(testbed_, "usb" + std::to_string(bus), "", bus, 1, RootHubDescriptors())
            .empty()) {
        *error = "cannot add the root hub of bus " + std::to_string(bus);
        return false;
    }
    // Addresses only grow, so each plug or replug on a bus uses a new one until 127 is passed.
    next_address_[bus - 1] = 2;
    return true;
}

int VirtualUsbBus::Plug(const std::string& dir, Port port, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (port.port < 1 || port.port > 15) {
        *error = "port " + std::to_string(port.port) + " is not 1 to 15";
        return -1;
    }
    // Only plugged-in cameras hold a port, so an unplugged camera's port may be taken by another.
    for (const auto& camera : cameras_) {
        if (camera->address != 0 && camera->port.bus == port.bus &&
            camera->port.port == port.port) {
            *error =
                "port " + std::to_string(port.bus) + "-" + std::to_string(port.port) + " is taken";
            return -1;
        }
    }
    auto camera = std::make_unique<Camera>();
    camera->firmware = sim::SimulatedCamera::Open(dir, error);
    if (camera->firmware == nullptr)
        return -1;
    camera->port = port;
    if (!Attach(camera.get(), error))
        return -1;
    cameras_.push_back(std::move(camera));
    // The camera's index is its number. cameras_ only grows, so a number stays valid after
    // unplugging.
    return static_cast<int>(cameras_.size()) - 1;
}

bool VirtualUsbBus::Attach(Camera* camera, std::string* error) {
    if (!EnsureRootHub(camera->port.bus, error))
        return false;
    int& next = next_address_[camera->port.bus - 1];
    if (next > 127) {
        *error = "bus " + std::to_string(camera->port.bus) + " has no address left";
        return false;
    }
    // The address is used up even if a later step fails.
    const int address = next++;
    std::vector<uint8_t> descriptors = camera->firmware->DeviceDescriptor();
    if (descriptors.empty()) {
        *error = "the camera has left the bus";
        return false;
    }
    const std::vector<uint8_t> configuration = CameraConfiguration();
    // The same bytes that usb_descriptors.h describes: the device descriptor followed by the
    // configuration.
    descriptors.insert(descriptors.end(), configuration.begin(), configuration.end());
    const std::string name =
        std::to_string(camera->port.bus) + "-" + std::to_string(camera->port.port);
    camera->sysfs_path =
        AddUsbDevice(testbed_, name, "/sys/devices/usb" + std::to_string(camera->port.bus),
                     camera->port.bus, address, descriptors);
    if (camera->sysfs_path.empty()) {
        *error = "cannot add the device " + name;
        return false;
    }
    camera->address = address;
    const std::string node = NodeName(camera->port.bus, address);
    // Runs when a transfer finds the camera gone. OnIoctl calls it outside the device's lock, so
    // taking the bus lock here and disconnecting that device cannot deadlock.
    camera->device = std::make_unique<UsbfsDevice>(camera->firmware.get(), [this, camera] {
        std::lock_guard<std::mutex> lock(mutex_);
        Detach(camera);
    });
    GError* failure = nullptr;
    // The node path is inside the test bed's root, where the preload library redirects /dev.
    if (!camera->device->MakeNode(root_dir_ + node, error) ||
        !umockdev_testbed_attach_ioctl(testbed_, node.c_str(), camera->device->handler(),
                                       &failure)) {
        if (failure != nullptr) {
            *error = failure->message;
            g_error_free(failure);
        }
        // Undoes the sysfs device so a later Replug can add the same name again; the address is
        // not given back.
        umockdev_testbed_remove_device(testbed_, camera->sysfs_path.c_str());
        camera->device.reset();
        camera->address = 0;
        return false;
    }
    // Announced only once the node answers ioctls, so a client reacting to "add" can open it at
    // once.
    umockdev_testbed_uevent(testbed_, camera->sysfs_path.c_str(), "add");
    return true;
}

void VirtualUsbBus::Detach(Camera* camera) {
    if (camera->address == 0)
        return;
    // Done first, so URBs in flight end with ENODEV before the device disappears from sysfs.
    camera->device->Disconnect();
    umockdev_testbed_uevent(testbed_, camera->sysfs_path.c_str(), "remove");
    umockdev_testbed_detach_ioctl(testbed_, NodeName(camera->port.bus, camera->address).c_str(),
                                  nullptr);
    umockdev_testbed_remove_device(testbed_, camera->sysfs_path.c_str());
    // Kept alive rather than destroyed, because this may run from within the device's own OnIoctl,
    // which still completes its client afterwards.
    retired_.push_back(std::move(camera->device));
    camera->address = 0;
}

void VirtualUsbBus::Unplug(int camera) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera >= 0 && camera < static_cast<int>(cameras_.size()))
        Detach(cameras_[camera].get());
}

bool VirtualUsbBus::Replug(int camera, std::string* error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only an unplugged camera can be replugged. Attach makes a fresh UsbfsDevice, so its transfer
    // list and abandoned count start at zero.
    if (camera < 0 || camera >= static_cast<int>(cameras_.size()) ||
        cameras_[camera]->address != 0) {
        *error = "no such camera unplugged";
        return false;
    }
    return Attach(cameras_[camera].get(), error);
}

std::string VirtualUsbBus::DevicePath(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera < 0 || camera >= static_cast<int>(cameras_.size()) || cameras_[camera]->address == 0)
        return {};
    return NodeName(cameras_[camera]->port.bus, cameras_[camera]->address);
}

int VirtualUsbBus::AbandonedTransfers(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (camera < 0 || camera >= static_cast<int>(cameras_.size()))
        return 0;
    // After an unplug the device has moved to retired_, so this reads 0 until the camera is
    // replugged.
    return cameras_[camera]->device ? cameras_[camera]->device->abandoned_transfers() : 0;
}

std::vector<std::pair<uint8_t, size_t>> VirtualUsbBus::Transfers(int camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::pair<uint8_t, size_t>> result;
    // Empty while unplugged, for the same reason: the old device's transfers are no longer
    // reachable from the camera.
    if (camera < 0 || camera >= static_cast<int>(cameras_.size()) || !cameras_[camera]->device)
        return result;
    for (const UsbfsDevice::Transfer& transfer : cameras_[camera]->device->transfers())
        result.emplace_back(transfer.endpoint, transfer.length);
    return result;
}

} // namespace vusb
