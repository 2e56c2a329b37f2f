// Power states and the power manager's services.
#ifndef DRIVER_KERNEL_POWER_H
#define DRIVER_KERNEL_POWER_H

#include "driver/kernel/nt_types.h"

struct DEVICE_OBJECT;
struct IRP;
struct IO_STATUS_BLOCK;

// Higher numbers mean less power.
enum SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1, // S0
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5, // S4
    PowerSystemShutdown = 6,
    PowerSystemMaximum = 7
};

enum DEVICE_POWER_STATE {
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
    PowerDeviceMaximum = 5
};

enum POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 };

union POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
};

enum POWER_ACTION { PowerActionNone = 0, PowerActionSleep = 2, PowerActionHibernate = 3 };

// Counters the bus driver advances each time the device enters D1, D2, D3.
struct POWER_SEQUENCE {
    ULONG SequenceD1;
    ULONG SequenceD2;
    ULONG SequenceD3;
};

typedef void (*PREQUEST_POWER_COMPLETE)(DEVICE_OBJECT* device, UCHAR minor_function,
                                        POWER_STATE state, PVOID context,
                                        IO_STATUS_BLOCK* io_status);

// Power requests go down through PoCallDriver; a driver lets the next one
// through with PoStartNextPowerIrp.
NTSTATUS PoCallDriver(DEVICE_OBJECT* device, IRP* irp);
void PoStartNextPowerIrp(IRP* irp);
// Sends a new power request to the top of the physical device's stack from
// the power manager's thread; the callback runs when it completes. Answers
// STATUS_PENDING, or a failure when no request could be made.
NTSTATUS PoRequestPowerIrp(DEVICE_OBJECT* physical_device, UCHAR minor_function, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE callback, PVOID context, IRP** irp);
POWER_STATE PoSetPowerState(DEVICE_OBJECT* device, POWER_STATE_TYPE type, POWER_STATE state);
// Answers the device's idle counter, which the driver resets on activity and
// the power manager advances; both timeouts 0 ends the detection (null).
ULONG* PoRegisterDeviceForIdleDetection(DEVICE_OBJECT* physical_device,
                                        ULONG conservation_idle_time, ULONG performance_idle_time,
                                        DEVICE_POWER_STATE state);
inline void PoSetDeviceBusy(ULONG* idle_counter) {
    __atomic_store_n(idle_counter, 0, __ATOMIC_RELAXED);
}

#endif
