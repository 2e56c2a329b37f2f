// zarnusb: the camera's USB function driver. It configures the camera's one
// interface (bulk IN 0x81, bulk OUT 0x01), registers the device interface
// through which programs find it, turns reads and writes into bulk
// transfers of at most 4096 bytes and answers the control requests below.
// Plug and Play, power, the remove lock and the request queue are zarnbase's.
#ifndef DRIVER_ZARNUSB_ZARNUSB_H
#define DRIVER_ZARNUSB_ZARNUSB_H

#include "driver/kernel/kernel.h"

// {84BCE711-83B4-4176-96E7-AB9ECD9801B6}: the interface programs enumerate.
constexpr GUID GUID_ZARNUSB_INTERFACE = {
    0x84BCE711, 0x83B4, 0x4176, {0x96, 0xE7, 0xAB, 0x9E, 0xCD, 0x98, 0x01, 0xB6}};

// Device control requests (METHOD_BUFFERED).
constexpr ULONG IOCTL_ZARNUSB_GET_CONFIG_DESCRIPTOR =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_ZARNUSB_RESET_PORT =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 1, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_ZARNUSB_RESET_PIPE =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_ZARNUSB_UNSUPPORTED_4 =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 4, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_ZARNUSB_UNSUPPORTED_5 =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 5, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_ZARNUSB_GET_VERSION =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 6, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_ZARNUSB_GET_ENDPOINT_STATUS =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 7, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_ZARNUSB_GET_DEVICE_DESCRIPTOR =
    CTL_CODE(FILE_DEVICE_UNKNOWN, 8, METHOD_BUFFERED, FILE_ANY_ACCESS);
static_assert(IOCTL_ZARNUSB_GET_CONFIG_DESCRIPTOR == 0x220000, "control codes start at 0x220000");
static_assert(IOCTL_ZARNUSB_GET_DEVICE_DESCRIPTOR == 0x220020, "control codes end at 0x220020");

// The version the driver reports: 3.0.4, build type 2 (production).
struct ZarnusbVersion {
    ULONG major;
    ULONG minor;
    ULONG build;
    ULONG build_type;
};
constexpr ZarnusbVersion kZarnusbVersion = {3, 0, 4, 2};

// The largest bulk request the driver sends; longer transfers are split.
constexpr ULONG kZarnusbMaximumTransferSize = 4096;

// The driver's entry point, as the kernel calls it when the driver loads.
NTSTATUS DriverEntry(DRIVER_OBJECT* driver, UNICODE_STRING* registry_path);

#endif
