/*
 * Serves one virtual camera's usbfs ioctls to libusb by answering each request from the simulated
 * camera's bulk endpoints and completing URBs into a queue the client reaps. OnIoctl takes the
 * device lock and runs Handle, which dispatches to Claim, Control, Submit, Reap or Discard. Submit
 * either completes a URB at once or parks it in pending_ with a deadline. The watchdog thread
 * fails parked URBs with EPROTO once their deadline passes, and Discard or Disconnect can end them
 * first. Every change to completed_ goes through UpdateReadiness, which keeps the FIFO node full
 * while there is nothing to reap, so the client's poll reports POLLOUT only when a completion is
 * waiting.
 */
#include "tools/virtual-camera/usbfs_device.h"

#include "camera/sim/simulated_camera.h"
#include "camera/wire/usb_device.h"
#include "tools/virtual-camera/usb_descriptors.h"

#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <filesystem>

namespace vusb {
namespace {

// These match the single interface and configuration that CameraConfiguration describes; Claim and
// SETCONFIGURATION reject any other value.
constexpr unsigned kCameraInterface = 0;
constexpr unsigned kConfigurationValue = 1;
// As a host controller with scatter-gather reports them: libusb then sends
// each transfer as one URB, which is one transfer of the camera.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// The ioctl's argument, a pointer into the client, as a number.
uint64_t ArgumentValue(UMockdevIoctlData* arg) {
    // Reads the first 8 bytes of the argument. Callers take this before resolving, because
    // resolving replaces that pointer in `arg` with the copied memory.
    uint64_t value = 0;
    std::memcpy(&value, arg->data, sizeof value);
    return value;
}

// The client's memory that the pointer at `offset` of `parent` points to,
// copied here and written back when the request completes; null for a null
// pointer or a failed read.
struct Resolved {
    UMockdevIoctlData* data = nullptr;
    Resolved(UMockdevIoctlData* parent, size_t offset, size_t length) {
        GError* error = nullptr;
        // The copy is written back to the client when the request completes, so values changed
        // through Set and memcpy reach the client only after that.
        data = umockdev_ioctl_data_resolve(parent, offset, length, &error);
        if (error != nullptr) {
            g_error_free(error);
            data = nullptr;
        }
    }
    ~Resolved() {
        if (data != nullptr)
            g_object_unref(data);
    }
    // Copying is deleted because each copy would unref the same data object again in its
    // destructor.
    Resolved(const Resolved&) = delete;
    Resolved& operator=(const Resolved&) = delete;
    explicit operator bool() const { return data != nullptr; }
    template <typename T> T Get() const {
        T value;
        std::memcpy(&value, data->data, sizeof value);
        return value;
    }
    template <typename T> void Set(const T& value) {
        std::memcpy(data->data, &value, sizeof value);
    }
};

// Only 0x81 and 0x01 exist; every other endpoint is answered with ENOENT by the callers.
bool IsCameraEndpoint(uint8_t endpoint) {
    return endpoint == wire::kBulkInEndpoint || endpoint == wire::kBulkOutEndpoint;
}

// Timeout is listed for completeness only, because Submit parks timed-out transfers before it ever
// calls this.
int StatusOf(sim::BulkResult result) {
    switch (result) {
    case sim::BulkResult::Ok:
        return 0;
    case sim::BulkResult::Overflow:
        return -EOVERFLOW;
    case sim::BulkResult::NoDevice:
        return -ENODEV;
    case sim::BulkResult::Failed:
    case sim::BulkResult::Timeout:
    default:
        return -EPIPE;
    }
}

} // namespace

UsbfsDevice::ClientRef::ClientRef(UMockdevIoctlClient* client) : client_(client) {
    if (client_ != nullptr)
        g_object_ref(client_);
}

// Copy-and-swap: the new client is referenced first and the old one is released when `copy` dies,
// so self-assignment leaves the count unchanged.
UsbfsDevice::ClientRef& UsbfsDevice::ClientRef::operator=(const ClientRef& other) {
    ClientRef copy(other);
    std::swap(client_, copy.client_);
    return *this;
}

UsbfsDevice::ClientRef::~ClientRef() {
    if (client_ != nullptr)
        g_object_unref(client_);
}

// A closed connection makes this false even though the reference keeps the client object alive, so
// ForgetClosedClients can tell old clients from new ones.
bool UsbfsDevice::ClientRef::connected() const {
    return client_ != nullptr && umockdev_ioctl_client_get_connected(client_);
}

UsbfsDevice::UsbfsDevice(sim::SimulatedCamera* camera, std::function<void()> gone)
    : camera_(camera), gone_(std::move(gone)) {
    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), this);
    // Started last, after every member it reads is set up; it runs under mutex_ for its whole
    // life.
    watchdog_ = std::thread([this] { WatchAbandoned(); });
}

UsbfsDevice::~UsbfsDevice() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so the watchdog cannot miss it between testing stopping_ and waiting.
        // The notify then wakes it, and join waits for it to leave.
        stopping_ = true;
    }
    changed_.notify_all();
    watchdog_.join();
    // Disconnecting the handler before unref keeps a late signal from reaching this object while
    // it is being destroyed.
    g_signal_handlers_disconnect_by_data(handler_, this);
    g_object_unref(handler_);
    if (fifo_ >= 0)
        close(fifo_);
}

bool UsbfsDevice::MakeNode(const std::string& node, std::string* error) {
    std::error_code failed;
    std::filesystem::create_directories(std::filesystem::path(node).parent_path(), failed);
    // A stale node left by an earlier run is removed first; ENOENT only means there was none.
    if ((unlink(node.c_str()) != 0 && errno != ENOENT) || mkfifo(node.c_str(), 0666) != 0) {
        *error = node + ": " + std::strerror(errno);
        return false;
    }
    fifo_ = open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // One page of room: a single byte makes the pipe full.
    if (fifo_ < 0 || fcntl(fifo_, F_SETPIPE_SZ, 4096) < 0) {
        *error = node + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A fresh FIFO is empty and therefore writable. UpdateReadiness then fills it with one byte,
    // because nothing has completed yet.
    ready_ = true;
    UpdateReadiness();
    return true;
}

std::chrono::milliseconds UsbfsDevice::AbandonAfter(size_t length) {
    // Thirty seconds plus one millisecond per 32 bytes. For example, a 65536-byte transfer gets
    // 30000 + 2048 = 32048 ms.
    return std::chrono::milliseconds(30000 + length / 32);
}

int UsbfsDevice::abandoned_transfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return abandoned_;
}

std::vector<UsbfsDevice::Transfer> UsbfsDevice::transfers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return transfers_;
}

void UsbfsDevice::Disconnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call does nothing, so completions already queued are not duplicated.
    if (!connected_)
        return;
    connected_ = false;
    // Every parked URB ends with ENODEV. Finished ones stay in completed_, so the client can still
    // reap them after the device is gone.
    for (const auto& pending : pending_) {
        Completion completion;
        completion.urb = pending.first;
        completion.status = -ENODEV;
        completed_.push_back(std::move(completion));
    }
    pending_.clear();
    UpdateReadiness();
}

gboolean UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* device = static_cast<UsbfsDevice*>(self);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    int result;
    bool gone;
    {
        // The gone_ callback is run only after this lock is released, because it takes the bus
        // lock and calls Disconnect, which takes mutex_ again.
        std::lock_guard<std::mutex> lock(device->mutex_);
        result = device->Handle(client, request, arg);
        gone = device->gone_pending_;
        device->gone_pending_ = false;
    }
    if (gone && device->gone_)
        device->gone_();
    // usbfs style: a negative result becomes a return of -1 with the positive errno; otherwise the
    // value is returned with errno 0.
    umockdev_ioctl_client_complete(client, result < 0 ? -1 : result, result < 0 ? -result : 0);
    return TRUE;
}

int UsbfsDevice::Handle(UMockdevIoctlClient* client, unsigned long request,
                        UMockdevIoctlData* arg) {
    // Runs on every ioctl, so a client that closed without releasing does not keep the interface
    // claimed.
    ForgetClosedClients();
    // Finished URBs may still be reaped and discarded after a disconnect.
    switch (request) {
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        return Reap(client, arg);
    case USBDEVFS_DISCARDURB:
        return Discard(client, arg);
    default:
        break;
    }
    // Every request except reap and discard fails the same way after Disconnect.
    if (!connected_)
        return -ENODEV;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        Resolved caps(arg, 0, sizeof(uint32_t));
        if (!caps)
            return -EFAULT;
        caps.Set<uint32_t>(kCapabilities);
        return 0;
    }
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE: {
        Resolved interface(arg, 0, sizeof(unsigned));
        if (!interface)
            return -EFAULT;
        // The interface is read only after the resolve has succeeded. A client that already holds
        // the claim may claim it again.
        return request == USBDEVFS_CLAIMINTERFACE ? Claim(client, interface.Get<unsigned>())
                                                  : Release(client, interface.Get<unsigned>());
    }
    case USBDEVFS_DISCONNECT_CLAIM: {
        Resolved claim(arg, 0, sizeof(usbdevfs_disconnect_claim));
        if (!claim)
            return -EFAULT;
        // Only the interface number is used; the request's flags and driver name are not looked
        // at.
        return Claim(client, claim.Get<usbdevfs_disconnect_claim>().interface);
    }
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_IOCTL:
        return -ENODATA; // no kernel driver is bound to the camera
    case USBDEVFS_SETCONFIGURATION: {
        Resolved value(arg, 0, sizeof(unsigned));
        if (!value)
            return -EFAULT;
        // Only configuration 1 exists; setting it again succeeds and changes nothing.
        return value.Get<unsigned>() == kConfigurationValue ? 0 : -EINVAL;
    }
    case USBDEVFS_CLEAR_HALT: {
        Resolved endpoint(arg, 0, sizeof(unsigned));
        if (!endpoint)
            return -EFAULT;
        const unsigned address = endpoint.Get<unsigned>();
        // The address is cast to uint8_t before the range check, so 0x181 would pass the endpoint
        // test; the `> 0xFF` test then rejects it.
        if (!IsCameraEndpoint(static_cast<uint8_t>(address)) || address > 0xFF)
            return -ENOENT;
        // Clears a halt set by a Failed bulk result. An endpoint that was never halted is simply
        // recorded as not halted.
        halted_[static_cast<uint8_t>(address)] = false;
        return 0;
    }
    case USBDEVFS_RESET:
        return 0;
    case USBDEVFS_CONTROL:
        return Control(arg);
    case USBDEVFS_SUBMITURB:
        return Submit(client, arg);
    default:
        return -ENOTTY;
    }
}

int UsbfsDevice::Claim(UMockdevIoctlClient* client, unsigned interface) {
    if (interface != kCameraInterface)
        return -ENOENT;
    if (claimed_by_.get() != nullptr && claimed_by_.get() != client)
        return -EBUSY;
    claimed_by_ = ClientRef(client);
    return 0;
}

int UsbfsDevice::Release(UMockdevIoctlClient* client, unsigned interface) {
    if (interface != kCameraInterface || claimed_by_.get() != client)
        return -EINVAL;
    claimed_by_ = ClientRef();
    return 0;
}

int UsbfsDevice::Control(UMockdevIoctlData* arg) {
    Resolved transfer(arg, 0, sizeof(usbdevfs_ctrltransfer));
    if (!transfer)
        return -EFAULT;
    const auto request = transfer.Get<usbdevfs_ctrltransfer>();
    std::vector<uint8_t> answer;
    // Only standard IN requests are answered, and only descriptor index 0; for example, wValue
    // 0x0201 stalls.
    if (request.bRequestType == USB_DIR_IN && request.bRequest == USB_REQ_GET_CONFIGURATION) {
        answer = {static_cast<uint8_t>(kConfigurationValue)};
    } else if (request.bRequestType == USB_DIR_IN && request.bRequest == USB_REQ_GET_DESCRIPTOR &&
               request.wValue == (USB_DT_DEVICE << 8)) {
        answer = camera_->DeviceDescriptor();
    } else if (request.bRequestType == USB_DIR_IN && request.bRequest == USB_REQ_GET_DESCRIPTOR &&
               request.wValue == (USB_DT_CONFIG << 8)) {
        answer = CameraConfiguration();
    } else {
        return -EPIPE; // the camera stalls every other request
    }
    // The answer is truncated to wLength. For example, asking for 8 bytes of an 18-byte device
    // descriptor copies 8 and returns 8.
    const size_t length = std::min<size_t>(answer.size(), request.wLength);
    if (length > 0) {
        Resolved data(transfer.data, offsetof(usbdevfs_ctrltransfer, data), length);
        if (!data)
            return -EFAULT;
        std::memcpy(data.data->data, answer.data(), length);
    }
    return static_cast<int>(length);
}

int UsbfsDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // The client's address names the URB when it is reaped or discarded;
    // resolving replaces it in `arg`.
    const UrbKey key{ClientRef(client), ArgumentValue(arg)};
    Resolved urb_data(arg, 0, sizeof(usbdevfs_urb));
    if (!urb_data)
        return -EFAULT;
    const auto urb = urb_data.Get<usbdevfs_urb>();
    if (!IsCameraEndpoint(urb.endpoint))
        return -ENOENT;
    // Only bulk URBs are accepted; control, interrupt and iso URB types get EINVAL.
    if (urb.type != USBDEVFS_URB_TYPE_BULK || urb.buffer_length < 0)
        return -EINVAL;
    // usbfs claims the interface for a client that did not.
    if (const int claimed = Claim(client, kCameraInterface); claimed != 0)
        return claimed;

    Completion completion;
    completion.urb = key;
    const size_t length = static_cast<size_t>(urb.buffer_length);
    const bool in = (urb.endpoint & USB_DIR_IN) != 0;
    // A halted endpoint fails every URB with EPIPE until CLEAR_HALT, without asking the camera and
    // without recording the transfer.
    if (halted_[urb.endpoint]) {
        completion.status = -EPIPE;
        Complete(std::move(completion));
        return 0;
    }
    // Recorded before the camera sees it, so transfers that later fail, time out or lose the
    // device are still counted.
    transfers_.push_back({urb.endpoint, length});
    size_t moved = 0;
    sim::BulkResult result;
    if (in) {
        completion.data.resize(length);
        result = camera_->BulkIn(completion.data.data(), length, &moved);
        // Shrinks the buffer to what the camera produced, so Reap copies back only `moved` bytes.
        completion.data.resize(moved);
    } else {
        std::vector<uint8_t> data;
        if (length > 0) {
            Resolved buffer(urb_data.data, offsetof(usbdevfs_urb, buffer), length);
            if (!buffer)
                return -EFAULT;
            data.assign(buffer.data->data, buffer.data->data + length);
        }
        result = camera_->BulkOut(data.data(), length, &moved);
    }
    // Nothing is queued: the submit itself fails, and OnIoctl then runs gone_, which detaches this
    // device.
    if (result == sim::BulkResult::NoDevice) {
        gone_pending_ = true; // the bus takes the device away before the client hears
        return -ENODEV;
    }
    if (result == sim::BulkResult::Timeout) {
        // The URB stays unanswered until the watchdog's deadline, a Discard or a Disconnect. The
        // notify makes the watchdog recompute its wake time.
        pending_[completion.urb] = Clock::now() + AbandonAfter(length);
        changed_.notify_all();
        return 0;
    }
    if (result == sim::BulkResult::Failed)
        halted_[urb.endpoint] = true;
    completion.status = StatusOf(result);
    completion.actual_length = static_cast<int>(moved);
    // A short IN read is only an error when the client asked for SHORT_NOT_OK; for example, 10 of
    // 64 bytes then fails with EREMOTEIO.
    if (in && completion.status == 0 && moved < length &&
        (urb.flags & USBDEVFS_URB_SHORT_NOT_OK) != 0)
        completion.status = -EREMOTEIO;
    Complete(std::move(completion));
    return 0;
}

int UsbfsDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    // Takes the oldest completion of this client, so each client reaps its own URBs in completion
    // order.
    auto found = completed_.begin();
    while (found != completed_.end() && found->urb.client.get() != client)
        ++found;
    if (found == completed_.end())
        return connected_ ? -EAGAIN : -ENODEV;
    // The argument points to the client's URB pointer: set it, then fill the
    // URB it names.
    Resolved pointer(arg, 0, sizeof(uint64_t));
    if (!pointer)
        return -EFAULT;
    pointer.Set<uint64_t>(found->urb.address);
    Resolved urb_data(pointer.data, 0, sizeof(usbdevfs_urb));
    if (!urb_data)
        return -EFAULT;
    // Only status and actual_length are written into the client's URB; its other fields keep the
    // client's values.
    std::memcpy(urb_data.data->data + offsetof(usbdevfs_urb, status), &found->status,
                sizeof found->status);
    std::memcpy(urb_data.data->data + offsetof(usbdevfs_urb, actual_length), &found->actual_length,
                sizeof found->actual_length);
    if (!found->data.empty()) {
        Resolved buffer(urb_data.data, offsetof(usbdevfs_urb, buffer), found->data.size());
        if (!buffer)
            return -EFAULT;
        std::memcpy(buffer.data->data, found->data.data(), found->data.size());
    }
    // Erased only after every copy has succeeded, so a failed write-back leaves the completion to
    // be reaped again.
    completed_.erase(found);
    UpdateReadiness();
    return 0;
}

int UsbfsDevice::Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    const UrbKey key{ClientRef(client), ArgumentValue(arg)};
    // The key matches by client and URB address, so one client cannot discard another client's
    // URB.
    if (pending_.erase(key) == 0)
        return -EINVAL; // already finished: the client reaps it as it is
    Completion completion;
    completion.urb = key;
    // The discarded URB still has to be reaped, with ENOENT, just as usbfs reports a killed URB.
    completion.status = -ENOENT;
    Complete(std::move(completion));
    return 0;
}

void UsbfsDevice::Complete(Completion completion) {
    completed_.push_back(std::move(completion));
    UpdateReadiness();
}

void UsbfsDevice::ForgetClosedClients() {
    // Released references are dropped here, under the lock, so entries from a closed client can no
    // longer be reaped by anyone.
    if (claimed_by_.get() != nullptr && !claimed_by_.connected())
        claimed_by_ = ClientRef();
    for (auto it = pending_.begin(); it != pending_.end();)
        it = it->first.client.connected() ? std::next(it) : pending_.erase(it);
    for (auto it = completed_.begin(); it != completed_.end();)
        it = it->urb.client.connected() ? std::next(it) : completed_.erase(it);
    UpdateReadiness();
}

void UsbfsDevice::UpdateReadiness() {
    if (fifo_ < 0)
        return;
    // ready_ tracks whether the FIFO is empty. Reading the one byte makes the FIFO writable when
    // completions exist; writing it back fills the FIFO when none remain.
    const bool want = !completed_.empty();
    uint8_t byte = 0;
    // A failed read or write leaves ready_ unchanged, so the next call tries again.
    if (want && !ready_ && read(fifo_, &byte, 1) == 1)
        ready_ = true;
    else if (!want && ready_ && write(fifo_, &byte, 1) == 1)
        ready_ = false;
}

void UsbfsDevice::WatchAbandoned() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const Clock::time_point now = Clock::now();
        // Every expired URB fails with EPROTO and counts as abandoned; later deadlines are left in
        // place.
        for (auto it = pending_.begin(); it != pending_.end();) {
            if (it->second > now) {
                ++it;
                continue;
            }
            Completion completion;
            completion.urb = it->first;
            completion.status = -EPROTO;
            it = pending_.erase(it);
            ++abandoned_;
            Complete(std::move(completion));
        }
        // Sleeps until the earliest deadline, at most 60 s. A new submit or the destructor wakes
        // it sooner through changed_.
        Clock::time_point next = now + std::chrono::seconds(60);
        for (const auto& pending : pending_)
            next = std::min(next, pending.second);
        changed_.wait_until(lock, next);
    }
}

} // namespace vusb
