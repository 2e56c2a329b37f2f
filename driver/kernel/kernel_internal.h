// What the layer's own sources share: the per-device record behind every
// device object, the fault report and internal allocations.
#ifndef DRIVER_KERNEL_KERNEL_INTERNAL_H
#define DRIVER_KERNEL_KERNEL_INTERNAL_H

#include "driver/kernel/kernel.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct RegistryValue {
    ULONG type;
    std::vector<uint8_t> data;
};

// Kept by the kernel for every device object. The fields after AttachedTo
// describe a physical device; all are guarded by DeviceRecordLock().
struct DEVOBJ_EXTENSION {
    DEVICE_OBJECT* AttachedTo = nullptr;
    int number = 0;
    std::map<std::u16string, RegistryValue> hardware_key;
    ULONG reported_state = 0;
    int state_queries = 0;
    DEVICE_POWER_STATE device_power = PowerDeviceD0;
    SYSTEM_POWER_STATE system_power = PowerSystemWorking;
    ULONG idle_counter = 0;
    ULONG idle_conservation = 0;
    ULONG idle_performance = 0;
    DEVICE_POWER_STATE idle_state = PowerDeviceUnspecified;
    bool idle_registered = false;
    bool idle_requested = false;
};

std::mutex& DeviceRecordLock();

std::vector<DEVICE_OBJECT*> LiveDevices();
// Whether the device numbered number still exists at that address.
bool DeviceExists(DEVICE_OBJECT* device, int number);

// Drops the interfaces registered on a physical device that is deleted.
void ForgetDeviceInterfaces(DEVICE_OBJECT* physical_device);

// Reports a kernel fault (see ksim::FaultRecorder).
void KernelFault(const char* format, ...) __attribute__((format(printf, 1, 2)));

constexpr ULONG kIrpTag = ZARN_POOL_TAG('I', 'r', 'p', ' ');
constexpr ULONG kMdlTag = ZARN_POOL_TAG('M', 'd', 'l', ' ');
constexpr ULONG kDeviceTag = ZARN_POOL_TAG('D', 'e', 'v', 'o');
constexpr ULONG kStringTag = ZARN_POOL_TAG('S', 't', 'r', 'g');
constexpr ULONG kKeyTag = ZARN_POOL_TAG('K', 'e', 'y', ' ');
constexpr ULONG kBufferTag = ZARN_POOL_TAG('S', 'y', 's', 'B');

// Requests built by the I/O manager: freed by it when they complete.
constexpr UCHAR IRP_ALLOCATED_BY_IO_MANAGER = 0x01;

std::string TagText(ULONG tag);

// Runs the item on the Plug and Play manager's thread (not the system worker).
void QueuePnpManagerWork(WORK_QUEUE_ITEM* item);

#endif
