// The saved idle timeouts ("PowerSettings") and the power-control requests
// through which user mode reads and changes them.
#include "driver/zarnbase/generic_internal.h"

#include <cstring>

namespace {

constexpr ULONG kSettingsBytes = 8; // two 32-bit timeouts

// Static storage keeps the returned pointer valid. Length excludes the terminating null;
// MaximumLength includes it.
const UNICODE_STRING* SettingsValueName() {
    static const WCHAR text[] = u"PowerSettings";
    static const UNICODE_STRING name{sizeof text - sizeof(WCHAR), sizeof text,
                                     const_cast<WCHAR*>(text)};
    return &name;
}

// Opens the device's hardware key with full access, used for both reading and writing.
NTSTATUS OpenHardwareKey(GenericExtension* extension, HANDLE* key) {
    return IoOpenDeviceRegistryKey(extension->physical_device, PLUGPLAY_REGKEY_DEVICE,
                                   KEY_ALL_ACCESS, key);
}

} // namespace

NTSTATUS ReadPowerSettings(GenericExtension* extension, ULONG* conservation, ULONG* performance) {
    PAGED_CODE();
    HANDLE key;
    NTSTATUS status = OpenHardwareKey(extension, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    ULONG size = 0;
    // The first query passes no buffer to learn the size. Only a too-small result lets reading go
    // on, and an unexpected success becomes STATUS_UNSUCCESSFUL.
    status =
        ZwQueryValueKey(key, SettingsValueName(), KeyValuePartialInformation, nullptr, 0, &size);
    if (status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) {
        ZwClose(key);
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    auto* value = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(
        ExAllocatePoolWithTag(PagedPool, size, GENERIC_POOL_TAG));
    if (value == nullptr) {
        ZwClose(key);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    status =
        ZwQueryValueKey(key, SettingsValueName(), KeyValuePartialInformation, value, size, &size);
    if (NT_SUCCESS(status)) {
        // Data shorter than eight bytes fails. The first four bytes are the conservation timeout
        // and the next four the performance timeout, copied bytewise.
        if (value->DataLength < kSettingsBytes) {
            status = STATUS_UNSUCCESSFUL;
        } else {
            memcpy(conservation, value->Data, sizeof(ULONG));
            memcpy(performance, value->Data + sizeof(ULONG), sizeof(ULONG));
        }
    }
    ExFreePool(value);
    ZwClose(key);
    return status;
}

NTSTATUS WritePowerSettings(GenericExtension* extension, ULONG conservation, ULONG performance) {
    PAGED_CODE();
    HANDLE key;
    NTSTATUS status = OpenHardwareKey(extension, &key);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    UCHAR data[kSettingsBytes];
    // Same layout that ReadPowerSettings expects, stored as REG_BINARY.
    memcpy(data, &conservation, sizeof(ULONG));
    memcpy(data + sizeof(ULONG), &performance, sizeof(ULONG));
    status = ZwSetValueKey(key, SettingsValueName(), 0, REG_BINARY, data, sizeof data);
    ZwClose(key);
    return status;
}

void ApplyPowerSettings(GenericExtension* extension, const GenericPowerInfo* settings) {
    // Idle detection is registered only when the device allows it, with D3 as the idle state; wake
    // is switched on or off in either case.
    if (extension->flags & GENERIC_IDLE_DETECT) {
        GenericRegisterForIdleDetection(extension, settings->conservation_timeout,
                                        settings->performance_timeout, PowerDeviceD3);
    }
    GenericWakeupControl(extension,
                         settings->wake_enabled ? GENERIC_ENABLE_WAKEUP : GENERIC_DISABLE_WAKEUP);
}

// Sets the status and byte count but does not complete the request. Unknown codes and other major
// functions give STATUS_INVALID_DEVICE_REQUEST with no bytes.
NTSTATUS GenericHandlePowerIoctl(GenericExtension* extension, IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
    ULONG_PTR information = 0;
    if (stack->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
        auto* record = static_cast<GenericPowerInfo*>(irp->AssociatedIrp.SystemBuffer);
        switch (stack->Parameters.DeviceIoControl.IoControlCode) {
        case IOCTL_GET_POWERINFO:
            if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof(GenericPowerInfo)) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            // If the stored timeouts cannot be read, both are reported as zero instead of failing
            // the request.
            if (!NT_SUCCESS(ReadPowerSettings(extension, &record->conservation_timeout,
                                              &record->performance_timeout))) {
                record->conservation_timeout = record->performance_timeout = 0;
            }
            record->wake_enabled = WakeEnabled(extension);
            // Wake counts as supported only when both the system and device wake states are known.
            record->wake_supported = extension->capabilities.SystemWake != PowerSystemUnspecified &&
                                     extension->capabilities.DeviceWake != PowerDeviceUnspecified;
            record->idle_detection_allowed = (extension->flags & GENERIC_IDLE_DETECT) != 0;
            record->device_idle = DevicePower(extension) > PowerDeviceD0;
            status = STATUS_SUCCESS;
            information = sizeof(GenericPowerInfo);
            break;
        case IOCTL_SET_POWERINFO:
            if (stack->Parameters.DeviceIoControl.InputBufferLength < sizeof(GenericPowerInfo)) {
                status = STATUS_INVALID_PARAMETER;
                break;
            }
            // The device is brought out of idle before the new settings are saved, and they are
            // applied only if saving succeeds.
            GenericWakeupFromIdle(extension, TRUE);
            status = WritePowerSettings(extension, record->conservation_timeout,
                                        record->performance_timeout);
            if (NT_SUCCESS(status)) {
                ApplyPowerSettings(extension, record);
            }
            break;
        case IOCTL_IDLE_NOW:
            status = GenericIdleDevice(extension, PowerDeviceD3, FALSE);
            break;
        default:
            break;
        }
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    return status;
}
