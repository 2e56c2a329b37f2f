// The simulated system around the drivers: what the Plug and Play manager,
// the power manager and user mode do to a driver, and the checks a test
// makes afterwards (kernel faults, pool left allocated). Drivers never call
// these; tests, the simulated bus and the user-mode side do.
#ifndef DRIVER_KERNEL_SIMULATION_H
#define DRIVER_KERNEL_SIMULATION_H

#include "driver/kernel/kernel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ksim {

// A kernel fault (what a real kernel would stop the machine for): a wait
// above PASSIVE_LEVEL, pageable code above APC_LEVEL, a request completed
// twice, a bad free.
// Without a recorder the process prints the fault and aborts; while a
// FaultRecorder exists faults are collected and the call goes on.
class FaultRecorder {
  public:
    FaultRecorder();
    ~FaultRecorder();
    FaultRecorder(const FaultRecorder&) = delete;
    FaultRecorder& operator=(const FaultRecorder&) = delete;
    // The faults recorded so far; they are forgotten.
    std::vector<std::string> Take();
};

struct PoolAllocation {
    std::string tag;
    size_t bytes;
};
// Allocations not yet freed, in allocation order.
std::vector<PoolAllocation> OutstandingAllocations();
// Makes the next count allocations with tag fail after skip successful ones
// (tag 0: any tag).
void FailAllocations(ULONG tag, int count, int skip = 0);

// Waits until the worker thread has run every queued work item, including
// items queued meanwhile (the power manager's deliveries run there too), and
// the Plug and Play manager's thread every state query.
void DrainWorkQueue();

// Driver entry as the kernel calls it.
typedef NTSTATUS (*DriverEntry)(DRIVER_OBJECT* driver, UNICODE_STRING* registry_path);
DRIVER_OBJECT* LoadDriver(DriverEntry entry);
// Calls the driver's unload routine and frees it; devices left are a fault.
void UnloadDriver(DRIVER_OBJECT* driver);
// The Plug and Play manager's AddDevice call for a new physical device.
NTSTATUS AddDevice(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical_device);

// A bus driver of the simulation with one physical device (flagged ready)
// whose extension holds owner; every request to it goes to dispatch. The
// test bus and the USB port stand on it.
struct BusDevice {
    DRIVER_OBJECT* driver = nullptr;
    DEVICE_OBJECT* physical_device = nullptr;
};
BusDevice CreateBusDevice(void* owner, PDRIVER_DISPATCH dispatch);
// Deletes the physical device and unloads its driver.
void DeleteBusDevice(const BusDevice& bus);
// The owner given to CreateBusDevice.
template <typename Owner> Owner* BusOwner(DEVICE_OBJECT* physical_device) {
    return *static_cast<Owner**>(physical_device->DeviceExtension);
}
// The Plug and Play requests that only move a device between its states
// (start, stop, removal and their queries and cancellations): a simulated
// bus simply accepts them.
bool IsPnpStateChange(UCHAR minor);
// A device on in the working state and off (D3) in every sleeping state.
void MapSystemPowerStates(DEVICE_CAPABILITIES* capabilities);
// The request that a bus keeps in a list by its Tail.Overlay.ListEntry.
inline IRP* QueuedRequest(LIST_ENTRY* entry) {
    return CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry);
}

// Sends a new request to the top of the physical device's stack at
// PASSIVE_LEVEL and waits for its completion. fill sets its stack location
// (major and minor are set already); the initial status is
// STATUS_NOT_SUPPORTED for Plug and Play and power requests, as the
// Plug and Play manager sends them.
struct Outcome {
    NTSTATUS status;
    ULONG_PTR information;
};
Outcome SendAndWait(DEVICE_OBJECT* device, UCHAR major, UCHAR minor,
                    const std::function<void(IRP*, IO_STACK_LOCATION*)>& fill = {});
Outcome SendPnp(DEVICE_OBJECT* physical_device, UCHAR minor,
                const std::function<void(IRP*, IO_STACK_LOCATION*)>& fill = {});
Outcome SendPower(DEVICE_OBJECT* physical_device, UCHAR minor, POWER_STATE_TYPE type,
                  POWER_STATE state);
// What the Plug and Play manager does when the bus reports the device gone:
// IRP_MN_SURPRISE_REMOVAL. IRP_MN_REMOVE_DEVICE follows (SendPnp) once the
// device's handles are closed.
void ReportDeviceGone(DEVICE_OBJECT* physical_device);

// The state bits the last device-state query (after IoInvalidateDeviceState)
// reported, and how many such queries ran.
ULONG ReportedDeviceState(DEVICE_OBJECT* physical_device);
int DeviceStateQueries(DEVICE_OBJECT* physical_device);
// The last state PoSetPowerState recorded for the device (D0 / S0 at first).
DEVICE_POWER_STATE RecordedDevicePowerState(DEVICE_OBJECT* device);
// Calls of PoStartNextPowerIrp so far.
long StartNextPowerIrpCalls();
// Power requests made with PoRequestPowerIrp so far, by minor function.
struct RequestedPower {
    DEVICE_OBJECT* physical_device;
    UCHAR minor_function;
    POWER_STATE state;
};
std::vector<RequestedPower> RequestedPowerIrps();

// Idle detection as registered for the physical device (all 0 when none).
struct IdleRegistration {
    ULONG conservation;
    ULONG performance;
    DEVICE_POWER_STATE state;
    ULONG* counter;
};
IdleRegistration IdleDetection(DEVICE_OBJECT* physical_device);
// Advances every idle counter; a device idle for its conservation timeout is
// sent its idle state once.
void AdvanceIdleTime(ULONG seconds);

// WDM version the system reports; 1.10 and later unless changed.
void SetWdmVersion(UCHAR major_version, UCHAR minor_version);

// The device's hardware key, as the registry editor sees it.
void SetRegistryValue(DEVICE_OBJECT* physical_device, const std::u16string& name, ULONG type,
                      const std::vector<uint8_t>& data);
bool GetRegistryValue(DEVICE_OBJECT* physical_device, const std::u16string& name, ULONG* type,
                      std::vector<uint8_t>* data);

// What user mode's device-interface enumeration finds: the link names of the
// enabled interfaces of a class, in registration order.
std::vector<std::string> EnabledInterfaces(const GUID& interface_class);
// What opening a device path does: the top of the stack of the enabled
// interface named link (compared without regard to case), with one more open
// handle counted in its ReferenceCount; null when no such interface is
// enabled. CloseDeviceReference ends that count.
DEVICE_OBJECT* OpenDeviceInterface(const std::string& link);
void CloseDeviceReference(DEVICE_OBJECT* device);

// Every interface of the physical device, enabled or not.
size_t RegisteredInterfaces(DEVICE_OBJECT* physical_device);

std::string Utf8(const UNICODE_STRING& string);

} // namespace ksim

#endif
