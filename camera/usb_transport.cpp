/*
 * The camera transport over libusb. The constructor sets up a library context, leaving it null on
 * failure, and calls the base class's Start. EnumerateDevices registers each attached device whose
 * vendor and product ids are in the model table, ordered by bus and port chain and keyed by its
 * /dev/bus/usb path. Every later lookup goes through WithDevice, which fetches a fresh device list
 * and matches that path, so no libusb_device pointer outlives a call. Transfer opens and claims
 * interface 0 lazily through the base retry loop, keeps the handle between transfers, and maps
 * libusb results to status codes.
 */
#include "camera/usb_transport.h"

#include "camera/camera_status.h"
#include "camera/model_table.h"
#include "camera/wire/usb_device.h"

#include <libusb.h>

#include <algorithm>
#include <climits>
#include <cstdio>

namespace {

constexpr int kCameraInterface = 0;
// Each 64 bytes of a transfer adds 1 ms to its timeout.
constexpr size_t kSlowBytesPerMs = 64; // a rate far below what a camera moves

// The bus and address are zero-padded to three digits, so bus 1, address 5 gives
// /dev/bus/usb/001/005. This string is the only key used to find the device again.
std::string DevicePath(libusb_device* device) {
    char path[64];
    std::snprintf(path, sizeof path, "/dev/bus/usb/%03u/%03u", libusb_get_bus_number(device),
                  libusb_get_device_address(device));
    return path;
}

// Bus number and port chain: where the camera is plugged in, so that the
// order of the list does not depend on the order the library reports.
std::vector<uint8_t> Topology(libusb_device* device) {
    uint8_t ports[8] = {};
    // A negative depth (error) is clamped to 0 below, so the key then holds only the bus number.
    int depth = libusb_get_port_numbers(device, ports, sizeof ports);
    std::vector<uint8_t> key{libusb_get_bus_number(device)};
    key.insert(key.end(), ports, ports + std::max(depth, 0));
    return key;
}

} // namespace

UsbTransport::UsbTransport() {
    // A null context makes every later device lookup and enumeration fail instead of calling into
    // libusb.
    if (libusb_init(&context_) != LIBUSB_SUCCESS) {
        context_ = nullptr;
    }
    Start();
}

UsbTransport::~UsbTransport() {
    // The handle is closed before libusb_exit because it belongs to the context.
    CloseHandle();
    if (context_ != nullptr) {
        libusb_exit(context_);
    }
}

// For example, 16 bytes adds 16 / 64 = 0 ms, giving 10000, while 32 MiB adds 524288 ms. Capping
// the addition at UINT_MAX / 2 keeps the unsigned sum from wrapping.
unsigned UsbTransport::TransferTimeoutMs(size_t length) {
    return kTransferTimeoutMs +
           static_cast<unsigned>(std::min<size_t>(length / kSlowBytesPerMs, UINT_MAX / 2));
}

// The list is freed with unref set to 1 right after `use` runs, so the device pointer is valid
// only inside `use`. It returns false when there is no context, the list fails, or no device has
// the path.
bool UsbTransport::WithDevice(const std::string& path,
                              const std::function<void(libusb_device*)>& use) {
    libusb_device** list = nullptr;
    if (context_ == nullptr || libusb_get_device_list(context_, &list) < 0) {
        return false;
    }
    bool found = false;
    // libusb terminates the device list with a null entry.
    for (libusb_device** device = list; *device != nullptr; ++device) {
        if (DevicePath(*device) == path) {
            use(*device);
            found = true;
            break;
        }
    }
    libusb_free_device_list(list, 1);
    return found;
}

void UsbTransport::EnumerateDevices() {
    libusb_device** list = nullptr;
    if (context_ == nullptr || libusb_get_device_list(context_, &list) < 0) {
        return;
    }
    std::vector<std::pair<std::vector<uint8_t>, std::string>> cameras;
    for (libusb_device** device = list; *device != nullptr; ++device) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(*device, &descriptor) == LIBUSB_SUCCESS &&
            FindModel(descriptor.idVendor, descriptor.idProduct) != nullptr) {
            cameras.emplace_back(Topology(*device), DevicePath(*device));
        }
    }
    libusb_free_device_list(list, 1);
    // Pairs sort by topology key first, so the device order depends on where each camera is
    // plugged in.
    std::sort(cameras.begin(), cameras.end());
    for (const auto& camera : cameras) {
        DeviceRecord record;
        record.device_path = camera.second;
        record.driver_kind = 0;
        AddDevice(std::move(record));
    }
}

// The device is opened and closed at once without claiming the interface. kStatusNoDevice covers
// no selection, a device no longer attached, and a failed open.
int32_t UsbTransport::TestOpen() {
    const DeviceRecord* device = selected_device();
    bool opened = false;
    if (device != nullptr) {
        WithDevice(device->device_path, [&](libusb_device* usb) {
            libusb_device_handle* handle = nullptr;
            if (libusb_open(usb, &handle) == LIBUSB_SUCCESS) {
                libusb_close(handle);
                opened = true;
            }
        });
    }
    return opened ? kStatusOk : kStatusNoDevice;
}

void UsbTransport::ReadDeviceDescriptor() {
    DeviceRecord* record = mutable_selected_device();
    if (record == nullptr) {
        return;
    }
    // If the device is gone or its descriptor cannot be read, the stored descriptor is left
    // unchanged.
    WithDevice(record->device_path, [&](libusb_device* usb) {
        libusb_device_descriptor read;
        if (libusb_get_device_descriptor(usb, &read) != LIBUSB_SUCCESS) {
            return;
        }
        // libusb hands the descriptor over already parsed, in host order.
        DescriptorInfo descriptor;
        descriptor.usb_version = read.bcdUSB;
        descriptor.device_class = read.bDeviceClass;
        descriptor.device_subclass = read.bDeviceSubClass;
        descriptor.device_protocol = read.bDeviceProtocol;
        descriptor.max_packet_size0 = read.bMaxPacketSize0;
        descriptor.vendor_id = read.idVendor;
        descriptor.product_id = read.idProduct;
        descriptor.device_release = read.bcdDevice;
        // These three are string descriptor indices, not text.
        descriptor.manufacturer_string = read.iManufacturer;
        descriptor.product_string = read.iProduct;
        descriptor.serial_string = read.iSerialNumber;
        descriptor.configuration_count = read.bNumConfigurations;
        StoreDeviceDescriptor(descriptor);
    });
}

int32_t UsbTransport::GetDevicePath(char* buffer, size_t capacity) {
    return CopySelectedDevicePath(buffer, capacity);
}

// With no selected device the buffer is emptied and kStatusPipeOpenFailed returned. Otherwise the
// text is the runtime libusb version, not a property of the camera.
int32_t UsbTransport::GetDriverVersion(char* buffer, size_t capacity) {
    if (selected_device() == nullptr) {
        CopyText("", buffer, capacity);
        return kStatusPipeOpenFailed;
    }
    const libusb_version* version = libusb_get_version();
    char text[64];
    std::snprintf(text, sizeof text, "libusb %u.%u.%u", version->major, version->minor,
                  version->micro);
    CopyText(text, buffer, capacity);
    return kStatusOk;
}

int32_t UsbTransport::SetOption(bool) {
    return kStatusOk;
}

void UsbTransport::CloseHandle() {
    // The interface is released before the handle is closed. handle_path_ is cleared even when
    // there is no handle.
    if (handle_ != nullptr) {
        libusb_release_interface(handle_, kCameraInterface);
        libusb_close(handle_);
        handle_ = nullptr;
    }
    handle_path_.clear();
}

// Requires a selected device; Transfer checks for one before this runs. handle_ is set only once
// both the open and the claim succeed, and a failed claim closes the handle it opened.
bool UsbTransport::OpenSelected() {
    const std::string path = selected_device()->device_path;
    bool opened = false;
    WithDevice(path, [&](libusb_device* usb) {
        libusb_device_handle* handle = nullptr;
        if (libusb_open(usb, &handle) != LIBUSB_SUCCESS) {
            return;
        }
        // Lets the claim succeed when a kernel driver holds the interface.
        libusb_set_auto_detach_kernel_driver(handle, 1);
        if (libusb_claim_interface(handle, kCameraInterface) != LIBUSB_SUCCESS) {
            libusb_close(handle);
            return;
        }
        handle_ = handle;
        handle_path_ = path;
        opened = true;
    });
    return opened;
}

int32_t UsbTransport::Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) {
    if (count != nullptr) {
        *count = 0;
    }
    const DeviceRecord* device = selected_device();
    if (device == nullptr) {
        return kStatusPipeOpenFailed;
    }
    // libusb takes the length as int, so anything larger is refused before opening the pipe.
    if (length > static_cast<size_t>(INT_MAX)) {
        return kStatusRequestNotSupported;
    }
    // A handle left from a previously selected device is closed so the new one is opened.
    if (handle_ != nullptr && handle_path_ != device->device_path) {
        CloseHandle();
    }
    if (handle_ == nullptr) {
        // Reached only with a selected device, so a host without a camera fails above without any
        // retry pauses.
        int32_t opened = OpenPipeWithRetries([this] { return OpenSelected(); });
        if (opened != kStatusOk) {
            return opened;
        }
    }
    const uint8_t endpoint = write ? wire::kBulkOutEndpoint : wire::kBulkInEndpoint;
    int moved = 0;
    int result = libusb_bulk_transfer(handle_, endpoint, buffer, static_cast<int>(length), &moved,
                                      TransferTimeoutMs(length));
    if (count != nullptr) {
        *count = static_cast<size_t>(std::max(moved, 0));
    }
    switch (result) {
    case LIBUSB_SUCCESS:
        // A transfer that succeeds but moves fewer than `length` bytes is reported as too short.
        return static_cast<size_t>(moved) < length ? kStatusTransferTooShort : kStatusOk;
    case LIBUSB_ERROR_OVERFLOW:
        return kStatusTransferTooLong;
    case LIBUSB_ERROR_TIMEOUT:
        return kTransferErrorTimedOut;
    case LIBUSB_ERROR_NO_DEVICE:
        // The handle is dropped, so the next Transfer reopens the device through the retry loop.
        CloseHandle();
        return kTransferErrorDisconnected;
    case LIBUSB_ERROR_PIPE:
        // Clears the stalled endpoint so later transfers on it can run; this one is still reported
        // as failed.
        libusb_clear_halt(handle_, endpoint);
        return kTransferErrorFailed;
    default:
        return kTransferErrorFailed;
    }
}
