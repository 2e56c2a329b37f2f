/*
 * Watches USB for cameras whose vendor and product IDs are found by FindModel and posts
 * EVT_CAMERA_DEVICE to a wx handler. The constructor starts libusb; when hotplug is supported and
 * the callback registers, a thread pumps libusb events so on_hotplug fires, otherwise a thread
 * compares bus and address sets once a second. Both loops run until the shared stopping flag is
 * set. The destructor sets it, deregisters the callback, joins the thread and only then ends
 * libusb. wxQueueEvent carries each notice from the worker thread to the handler.
 */
#include "app/device_monitor.h"

#include "camera/model_table.h"

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

wxDEFINE_EVENT(EVT_CAMERA_DEVICE, wxThreadEvent);

namespace {

constexpr auto kPollInterval = std::chrono::seconds(1);
constexpr int kEventWaitMilliseconds = 250;

// True only when the descriptor can be read and its ID pair is in the model table; a device whose
// descriptor fails counts as unknown.
bool is_known_camera(libusb_device* device) {
    libusb_device_descriptor descriptor{};
    return libusb_get_device_descriptor(device, &descriptor) == 0 &&
           FindModel(descriptor.idVendor, descriptor.idProduct) != nullptr;
}

} // namespace

struct DeviceMonitor::Impl {
    explicit Impl(wxEvtHandler* sink) : handler(sink) {}

    void notify(bool arrived) {
        // wxQueueEvent takes ownership of the heap event, so it is not deleted here.
        auto* event = new wxThreadEvent(EVT_CAMERA_DEVICE);
        event->SetInt(arrived ? 1 : 0);
        wxQueueEvent(handler, event);
    }

    static int LIBUSB_CALL on_hotplug(libusb_context*, libusb_device* device,
                                      libusb_hotplug_event event, void* user_data) {
        if (is_known_camera(device)) {
            static_cast<Impl*>(user_data)->notify(event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        }
        // A nonzero return would make libusb deregister the callback.
        return 0;  // stay registered
    }

    // The bus and address of every known camera now attached.
    std::set<std::pair<int, int>> attached_cameras() {
        std::set<std::pair<int, int>> cameras;
        libusb_device** devices = nullptr;
        // A negative count is a libusb error: the loop does nothing and an empty set comes back.
        const ssize_t count = libusb_get_device_list(context, &devices);
        for (ssize_t i = 0; i < count; ++i) {
            if (is_known_camera(devices[i])) {
                cameras.emplace(libusb_get_bus_number(devices[i]),
                                libusb_get_device_address(devices[i]));
            }
        }
        // The list exists only after a successful call; the 1 also unreferences each device.
        if (count >= 0) {
            libusb_free_device_list(devices, 1);
        }
        return cameras;
    }

    void poll() {
        // The baseline is read before the loop, so cameras already attached at start give no
        // arrival notice.
        auto known = attached_cameras();
        while (!stopping.load()) {
            std::this_thread::sleep_for(kPollInterval);
            auto now = attached_cameras();
            // Pairs new since the last pass are arrivals, pairs gone are removals; e.g. known
            // {(1,4)} and now {(1,5)} give one arrival and one removal, as for a camera replugged
            // at a new address.
            for (const auto& camera : now) {
                if (known.count(camera) == 0) {
                    notify(true);
                }
            }
            for (const auto& camera : known) {
                if (now.count(camera) == 0) {
                    notify(false);
                }
            }
            // This pass's set becomes the next pass's baseline.
            known.swap(now);
        }
    }

    void handle_hotplug_events() {
        while (!stopping.load()) {
            // The 250 ms timeout bounds how long this loop takes to see stopping.
            timeval wait{0, kEventWaitMilliseconds * 1000};
            libusb_handle_events_timeout_completed(context, &wait, nullptr);
        }
    }

    wxEvtHandler* handler;
    libusb_context* context = nullptr;
    libusb_hotplug_callback_handle callback{};
    // Tells the destructor whether a callback needs deregistering.
    bool hotplug = false;
    std::atomic<bool> stopping{false};
    std::thread watcher;
};

DeviceMonitor::DeviceMonitor(wxEvtHandler* handler) : impl_(std::make_unique<Impl>(handler)) {
    // On failure no thread starts; watching() then returns false and the destructor returns early.
    if (libusb_init(&impl_->context) != 0) {
        impl_->context = nullptr;
        return;
    }
    if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 &&
        libusb_hotplug_register_callback(
            impl_->context,
            static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                              LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
            LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
            LIBUSB_HOTPLUG_MATCH_ANY, &Impl::on_hotplug, impl_.get(),
            &impl_->callback) == LIBUSB_SUCCESS) {
        impl_->hotplug = true;
        // The thread keeps a raw Impl pointer; the destructor joins before impl_ is freed.
        impl_->watcher = std::thread([impl = impl_.get()] { impl->handle_hotplug_events(); });
    } else {
        impl_->watcher = std::thread([impl = impl_.get()] { impl->poll(); });
    }
}

DeviceMonitor::~DeviceMonitor() {
    if (impl_->context == nullptr) {
        return;
    }
    // The polling thread may still sleep up to a second before it sees this.
    impl_->stopping = true;
    if (impl_->hotplug) {
        // Deregistering also wakes the event loop.
        libusb_hotplug_deregister_callback(impl_->context, impl_->callback);
    }
    impl_->watcher.join();
    // Called only after the thread has ended, since that thread uses the context.
    libusb_exit(impl_->context);
}

bool DeviceMonitor::watching() const {
    return impl_->context != nullptr;
}
