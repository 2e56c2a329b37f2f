// One plugged-in virtual camera as Linux usbfs shows it to libusb: the
// ioctls on its device node (capabilities, claiming, submitting, reaping and
// discarding URBs, clearing a halt) answered from the simulated camera's
// bulk endpoints. libusb waits for finished URBs by polling the node for
// POLLOUT, so the node is a FIFO that this side keeps full while nothing is
// ready to reap and empties when something is.
#ifndef TOOLS_VIRTUAL_CAMERA_USBFS_DEVICE_H
#define TOOLS_VIRTUAL_CAMERA_USBFS_DEVICE_H

#include <umockdev.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim {
class SimulatedCamera;
}

namespace vusb {

class UsbfsDevice {
  public:
    // `camera` outlives the device; `gone` runs (outside the device's lock)
    // when the camera itself drops off the bus during a transfer.
    UsbfsDevice(sim::SimulatedCamera* camera, std::function<void()> gone);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    // Turns the file at `node` (the testbed's device node) into the FIFO.
    bool MakeNode(const std::string& node, std::string* error);
    UMockdevIoctlBase* handler() const { return handler_; }

    // The device leaves the bus: URBs in flight end with ENODEV, and every
    // later request fails with ENODEV.
    void Disconnect();

    // A host that never gives up on a transfer the camera does not answer
    // would hang for ever; after this long the URB fails with EPROTO
    // instead, and the count below says so.
    static std::chrono::milliseconds AbandonAfter(size_t length);
    int abandoned_transfers() const;

    // Every bulk transfer the host submitted, in order: the camera counts
    // them the same way for its fault injection.
    struct Transfer {
        uint8_t endpoint = 0;
        size_t length = 0;
    };
    std::vector<Transfer> transfers() const;

  private:
    // A reference to a client: a client whose connection closed may be
    // told from a new one, and what it left behind dropped.
    class ClientRef {
      public:
        explicit ClientRef(UMockdevIoctlClient* client = nullptr);
        ClientRef(const ClientRef& other) : ClientRef(other.client_) {}
        ClientRef& operator=(const ClientRef& other);
        ~ClientRef();
        UMockdevIoctlClient* get() const { return client_; }
        bool connected() const;

      private:
        UMockdevIoctlClient* client_ = nullptr;
    };
    struct UrbKey {
        ClientRef client;
        uint64_t address = 0;
        bool operator<(const UrbKey& other) const {
            return std::make_pair(client.get(), address) <
                   std::make_pair(other.client.get(), other.address);
        }
    };
    struct Completion {
        UrbKey urb;
        int status = 0;
        int actual_length = 0;
        std::vector<uint8_t> data; // what an in transfer read
    };
    using Clock = std::chrono::steady_clock;

    static gboolean OnIoctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
    // The result for the client: 0 or a negative errno.
    int Handle(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
    int Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    int Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    int Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    int Claim(UMockdevIoctlClient* client, unsigned interface);
    int Release(UMockdevIoctlClient* client, unsigned interface);
    int Control(UMockdevIoctlData* arg);
    void Complete(Completion completion);
    void UpdateReadiness();
    // Drops the claim and the URBs of clients whose connection closed, as
    // the kernel does when a file is closed.
    void ForgetClosedClients();
    void WatchAbandoned();

    sim::SimulatedCamera* camera_;
    std::function<void()> gone_;
    UMockdevIoctlBase* handler_ = nullptr;
    int fifo_ = -1;
    bool ready_ = false; // the FIFO has room: the host's poll returns

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = true;
    bool stopping_ = false;
    bool gone_pending_ = false;
    ClientRef claimed_by_;
    std::map<uint8_t, bool> halted_; // by endpoint
    std::deque<Completion> completed_;
    std::map<UrbKey, Clock::time_point> pending_; // in transfers the camera does not answer
    int abandoned_ = 0;
    std::vector<Transfer> transfers_;
    std::thread watchdog_;
};

} // namespace vusb

#endif
