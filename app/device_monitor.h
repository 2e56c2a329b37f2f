// DeviceMonitor: tells the main frame when a camera of the model table is
// plugged in or removed. libusb's hotplug notices where the platform has
// them, otherwise a look at the bus every second.
#ifndef APP_DEVICE_MONITOR_H
#define APP_DEVICE_MONITOR_H

#include <wx/event.h>

#include <memory>

// Posted to the monitor's handler: GetInt() is 1 for an arrival, 0 for a removal.
wxDECLARE_EVENT(EVT_CAMERA_DEVICE, wxThreadEvent);

class DeviceMonitor {
  public:
    explicit DeviceMonitor(wxEvtHandler* handler);
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // False when the USB library could not be started (no notices come).
    bool watching() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

#endif
