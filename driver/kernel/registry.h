// Per-device registry keys and their values.
#ifndef DRIVER_KERNEL_REGISTRY_H
#define DRIVER_KERNEL_REGISTRY_H

#include "driver/kernel/nt_types.h"

struct DEVICE_OBJECT;

constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;

constexpr ULONG REG_NONE = 0;
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;

enum KEY_VALUE_INFORMATION_CLASS { KeyValuePartialInformation = 2 };

struct KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    ULONG DataLength;
    UCHAR Data[1];
};

// The device's hardware key (PLUGPLAY_REGKEY_DEVICE) or its driver key; the
// handle is closed with ZwClose. Only at PASSIVE_LEVEL.
NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* physical_device, ULONG key_type, ACCESS_MASK access,
                                 HANDLE* key);
// A missing value answers STATUS_OBJECT_NAME_NOT_FOUND; a buffer too short
// for the header STATUS_BUFFER_TOO_SMALL, too short for the data
// STATUS_BUFFER_OVERFLOW, both with the length needed in result_length.
NTSTATUS ZwQueryValueKey(HANDLE key, const UNICODE_STRING* value_name,
                         KEY_VALUE_INFORMATION_CLASS information_class, PVOID information,
                         ULONG length, ULONG* result_length);
NTSTATUS ZwSetValueKey(HANDLE key, const UNICODE_STRING* value_name, ULONG title_index, ULONG type,
                       const void* data, ULONG data_size);
NTSTATUS ZwClose(HANDLE handle);

#endif
