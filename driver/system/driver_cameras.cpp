/*
 * Keeps one process-wide machine: the camera driver, loaded on first use, and one USB port per
 * plugged-in camera folder, keyed by the folder's absolute, normalized path. Plug opens the folder
 * as a simulated camera, wraps it in a UsbCameraBus and attaches the driver, and keeps the port
 * only when the device started. Unplug takes the port out of the map under the lock, then pulls
 * the camera and destroys the port outside it. At exit the ports go before the driver is unloaded.
 */
#include "driver/system/driver_cameras.h"

#include "camera/sim/simulated_camera.h"
#include "driver/kernel/simulation.h"
#include "driver/usbbus/usb_camera_bus.h"
#include "driver/zarnusb/zarnusb.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace {

class Machine {
  public:
    Machine() {
        // The system's worker thread starts first, so it outlives the ports.
        ksim::DrainWorkQueue();
        // A null driver_ is what Plug later reports as a driver that did not load.
        driver_ = ksim::LoadDriver(DriverEntry);
    }
    ~Machine() {
        // The ports go first: each port's destructor sends removal requests that the function
        // driver, still loaded here, must handle.
        ports_.clear();
        if (driver_ != nullptr) {
            ksim::UnloadDriver(driver_);
        }
    }

    bool Plug(const std::string& dir, std::string* error) {
        std::lock_guard<std::mutex> hold(lock_);
        // Different spellings of one folder, such as a relative and an absolute path, map to the
        // same key and so to the same port.
        std::string key = Key(dir);
        // A folder already plugged in succeeds without opening the camera again and leaves error
        // untouched.
        if (ports_.count(key) != 0) {
            return true;
        }
        if (driver_ == nullptr) {
            *error = "the camera driver did not load";
            return false;
        }
        std::unique_ptr<sim::SimulatedCamera> camera = sim::SimulatedCamera::Open(dir, error);
        if (camera == nullptr) {
            return false;
        }
        auto port = std::make_unique<UsbCameraBus>(std::move(camera));
        // When the start fails, port is destroyed on return, which tears down its bus device.
        NTSTATUS status = port->Attach(driver_);
        if (!NT_SUCCESS(status)) {
            char text[80];
            snprintf(text, sizeof text, "the camera driver could not start the camera (0x%08X)",
                     static_cast<unsigned>(status));
            *error = text;
            return false;
        }
        ports_[key] = std::move(port);
        return true;
    }

    void Unplug(const std::string& dir) {
        std::unique_ptr<UsbCameraBus> port;
        {
            std::lock_guard<std::mutex> hold(lock_);
            auto found = ports_.find(Key(dir));
            if (found == ports_.end()) {
                return;
            }
            port = std::move(found->second);
            ports_.erase(found);
        }
        // This runs outside the lock, so other folders can be plugged meanwhile. port is destroyed
        // when this function returns, and its destructor waits for the camera's last handle to
        // close, so the call returns only after that.
        port->Unplug();
    }

  private:
    static std::string Key(const std::string& dir) {
        std::error_code ignored;
        return std::filesystem::absolute(dir, ignored).lexically_normal().string();
    }

    std::mutex lock_;
    DRIVER_OBJECT* driver_ = nullptr;
    std::map<std::string, std::unique_ptr<UsbCameraBus>> ports_;
};

Machine& TheMachine() {
    // Created on first use and destroyed at process exit.
    static Machine machine;
    return machine;
}

} // namespace

bool PlugDriverCamera(const std::string& dir, std::string* error) {
    return TheMachine().Plug(dir, error);
}

void UnplugDriverCamera(const std::string& dir) {
    TheMachine().Unplug(dir);
}
