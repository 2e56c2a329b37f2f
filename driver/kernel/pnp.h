// Plug and Play records: capabilities, resources, usage notifications,
// device state bits, device interfaces.
#ifndef DRIVER_KERNEL_PNP_H
#define DRIVER_KERNEL_PNP_H

#include "driver/kernel/nt_types.h"
#include "driver/kernel/power.h"

struct DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG WakeFromD0 : 1;
    ULONG WakeFromD1 : 1;
    ULONG WakeFromD2 : 1;
    ULONG WakeFromD3 : 1;
    ULONG HardwareDisabled : 1;
    ULONG NonDynamic : 1;
    ULONG Reserved : 16;
    ULONG Address;
    ULONG UINumber;
    DEVICE_POWER_STATE DeviceState[PowerSystemMaximum];
    SYSTEM_POWER_STATE SystemWake;
    DEVICE_POWER_STATE DeviceWake;
    ULONG D1Latency;
    ULONG D2Latency;
    ULONG D3Latency;
};
static_assert(sizeof(DEVICE_CAPABILITIES) == 64, "capabilities are a 64-byte record");

struct CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    ULONG Data[3];
};

struct CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[1];
};

struct CM_FULL_RESOURCE_DESCRIPTOR {
    ULONG InterfaceType;
    ULONG BusNumber;
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
};

struct CM_RESOURCE_LIST {
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
};

enum DEVICE_USAGE_NOTIFICATION_TYPE {
    DeviceUsageTypeUndefined = 0,
    DeviceUsageTypePaging = 1,
    DeviceUsageTypeHibernation = 2,
    DeviceUsageTypeDumpFile = 3
};

constexpr ULONG PNP_DEVICE_DISABLED = 0x01;
constexpr ULONG PNP_DEVICE_DONT_DISPLAY_IN_UI = 0x02;
constexpr ULONG PNP_DEVICE_FAILED = 0x04;
constexpr ULONG PNP_DEVICE_REMOVED = 0x08;
constexpr ULONG PNP_DEVICE_RESOURCE_REQUIREMENTS_CHANGED = 0x10;
constexpr ULONG PNP_DEVICE_NOT_DISABLEABLE = 0x20;

struct DEVICE_OBJECT;

// Registers an interface of the class on the physical device; the link name
// (freed with RtlFreeUnicodeString) names it while it exists. Registering
// the same class twice answers the same name.
NTSTATUS IoRegisterDeviceInterface(DEVICE_OBJECT* physical_device, const GUID* interface_class,
                                   const UNICODE_STRING* reference_string,
                                   UNICODE_STRING* symbolic_link_name);
// An enabled interface is seen by user mode. Enabling an enabled interface
// answers STATUS_OBJECT_NAME_EXISTS; an unknown name STATUS_OBJECT_NAME_NOT_FOUND.
NTSTATUS IoSetDeviceInterfaceState(const UNICODE_STRING* symbolic_link_name, BOOLEAN enable);
// The Plug and Play manager queries the stack's device state again (later,
// from its own thread).
void IoInvalidateDeviceState(DEVICE_OBJECT* physical_device);
BOOLEAN IoIsWdmVersionAvailable(UCHAR major_version, UCHAR minor_version);

#endif
