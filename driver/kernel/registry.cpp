/*
 * Simulates per-device registry keys over the hardware_key map in each physical device's
 * DEVOBJ_EXTENSION. IoOpenDeviceRegistryKey hands out a pool-allocated OpenKey as the handle, the
 * Zw calls read and write the map through it under DeviceRecordLock, and ZwClose frees it. Because
 * the handle is pool memory tagged kKeyTag, a handle never closed shows up in
 * OutstandingAllocations. SetRegistryValue and GetRegistryValue give tests the same map without a
 * handle.
 */
#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

#include <cstring>

namespace {

struct OpenKey {
    DEVICE_OBJECT* physical_device;
};

// Length counts bytes, not characters, and the name need not be terminated.
std::u16string Name(const UNICODE_STRING* name) {
    return std::u16string(name->Buffer, name->Length / sizeof(WCHAR));
}

} // namespace

NTSTATUS IoOpenDeviceRegistryKey(DEVICE_OBJECT* physical_device, ULONG key_type, ACCESS_MASK,
                                 HANDLE* key) {
    PAGED_CODE();
    // Only the hardware key exists; PLUGPLAY_REGKEY_DRIVER fails with STATUS_INVALID_PARAMETER.
    if (key_type != PLUGPLAY_REGKEY_DEVICE) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* open = static_cast<OpenKey*>(ExAllocatePoolWithTag(PagedPool, sizeof(OpenKey), kKeyTag));
    if (open == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    open->physical_device = physical_device;
    *key = open;
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE key, const UNICODE_STRING* value_name,
                         KEY_VALUE_INFORMATION_CLASS information_class, PVOID information,
                         ULONG length, ULONG* result_length) {
    PAGED_CODE();
    if (information_class != KeyValuePartialInformation) {
        return STATUS_INVALID_PARAMETER;
    }
    auto* open = static_cast<OpenKey*>(key);
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    auto& values = open->physical_device->DeviceObjectExtension->hardware_key;
    auto found = values.find(Name(value_name));
    if (found == values.end()) {
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const RegistryValue& value = found->second;
    // For 4 data bytes, needed is header + 4. A buffer shorter than header gets nothing written.
    // One that holds the header but is shorter than needed gets TitleIndex, Type and DataLength
    // but no data. Once the value is found, result_length is set in every case.
    constexpr ULONG header = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    ULONG needed = header + static_cast<ULONG>(value.data.size());
    *result_length = needed;
    if (length < header) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* partial = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(information);
    partial->TitleIndex = 0;
    partial->Type = value.type;
    partial->DataLength = static_cast<ULONG>(value.data.size());
    if (length < needed) {
        return STATUS_BUFFER_OVERFLOW;
    }
    if (!value.data.empty()) {
        memcpy(reinterpret_cast<char*>(partial) + header, value.data.data(), value.data.size());
    }
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE key, const UNICODE_STRING* value_name, ULONG, ULONG type,
                       const void* data, ULONG data_size) {
    PAGED_CODE();
    auto* open = static_cast<OpenKey*>(key);
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    // Replaces any value of that name; a data_size of 0 stores an empty value, which a query
    // answers with the header alone.
    open->physical_device->DeviceObjectExtension->hardware_key[Name(value_name)] =
        RegistryValue{type, std::vector<uint8_t>(bytes, bytes + data_size)};
    return STATUS_SUCCESS;
}

NTSTATUS ZwClose(HANDLE handle) {
    PAGED_CODE();
    ExFreePool(handle);
    return STATUS_SUCCESS;
}

namespace ksim {

void SetRegistryValue(DEVICE_OBJECT* physical_device, const std::u16string& name, ULONG type,
                      const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    physical_device->DeviceObjectExtension->hardware_key[name] = RegistryValue{type, data};
}

bool GetRegistryValue(DEVICE_OBJECT* physical_device, const std::u16string& name, ULONG* type,
                      std::vector<uint8_t>* data) {
    std::lock_guard<std::mutex> hold(DeviceRecordLock());
    auto& values = physical_device->DeviceObjectExtension->hardware_key;
    auto found = values.find(name);
    if (found == values.end()) {
        return false;
    }
    *type = found->second.type;
    *data = found->second.data;
    return true;
}

} // namespace ksim
