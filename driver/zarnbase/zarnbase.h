// zarnbase: the support library a WDM function driver links against. It
// serialises the driver's requests (RequestQueue), keeps the device from
// being removed while requests use it (RemoveLock), parks control requests,
// and runs the device's Plug and Play and power handling on the
// GenericExtension that the driver reserves behind its own extension.
#ifndef DRIVER_ZARNBASE_ZARNBASE_H
#define DRIVER_ZARNBASE_ZARNBASE_H

#include "driver/kernel/kernel.h"

constexpr ULONG GENERIC_POOL_TAG = ZARN_POOL_TAG('W', 'd', 'm', ' ');

// ---- Request queue -------------------------------------------------------

typedef void (*PQNOTIFYFUNC)(PVOID context);

struct RequestQueue {
    LIST_ENTRY head; // queued requests, oldest first
    KSPIN_LOCK lock; // guards every field
    PDRIVER_STARTIO start_routine;
    LONG stall_count; // requests start only at 0
    IRP* current_request;
    KEVENT idle_event;           // set when StartNextPacket takes the current request away
    PQNOTIFYFUNC notify_routine; // called once when the current request finishes while stalled
    PVOID notify_context;
    NTSTATUS abort_status; // non-zero: new requests are completed with it
};

void InitializeQueue(RequestQueue* queue, PDRIVER_STARTIO start_routine);
void StartPacket(RequestQueue* queue, DEVICE_OBJECT* device, IRP* irp, PDRIVER_CANCEL cancel);
IRP* StartNextPacket(RequestQueue* queue, DEVICE_OBJECT* device);
// For the driver's cancel routine: called with the cancel spin lock held.
void CancelRequest(RequestQueue* queue, IRP* irp);
LONG StallRequests(RequestQueue* queue);
LONG StallAllRequests(RequestQueue** queues, ULONG count);
void RestartRequests(RequestQueue* queue, DEVICE_OBJECT* device);
void RestartAllRequests(RequestQueue** queues, ULONG count, DEVICE_OBJECT* device);
BOOLEAN CheckBusyAndStall(RequestQueue* queue);
BOOLEAN CheckAnyBusyAndStall(RequestQueue** queues, ULONG count, DEVICE_OBJECT* device);
NTSTATUS StallRequestsAndNotify(RequestQueue* queue, PQNOTIFYFUNC routine, PVOID context);
NTSTATUS StallAllRequestsAndNotify(RequestQueue** queues, ULONG count, PQNOTIFYFUNC routine,
                                   PVOID context);
void WaitForCurrentIrp(RequestQueue* queue);
void WaitForCurrentIrps(RequestQueue** queues, ULONG count);
IRP* GetCurrentIrp(RequestQueue* queue);
void AbortRequests(RequestQueue* queue, NTSTATUS status);
void AbortAllRequests(RequestQueue** queues, ULONG count, NTSTATUS status);
void AllowRequests(RequestQueue* queue);
void AllowAllRequests(RequestQueue** queues, ULONG count);
NTSTATUS AreRequestsBeingAborted(RequestQueue* queue);
// Completes the queued requests of file (all when null) with status; the
// current request is left alone.
void CleanupRequests(RequestQueue* queue, FILE_OBJECT* file, NTSTATUS status);
void CleanupAllRequests(RequestQueue** queues, ULONG count, FILE_OBJECT* file, NTSTATUS status);

// ---- Remove lock ---------------------------------------------------------

struct RemoveLock {
    LONG use_count; // starts at 1
    BOOLEAN removing;
    KEVENT zero_count_event;
};

void GenericInitializeRemoveLock(RemoveLock* lock, ULONG tag, ULONG maximum_minutes,
                                 ULONG high_water_mark);
NTSTATUS GenericAcquireRemoveLock(RemoveLock* lock, PVOID tag);
void GenericReleaseRemoveLock(RemoveLock* lock, PVOID tag);
void GenericReleaseRemoveLockAndWait(RemoveLock* lock, PVOID tag);

// ---- Describing the driver: GenericInit ----------------------------------

// Flags of GenericInit.
constexpr ULONG GENERIC_EXTRA_INTERFACE = 0x01;     // also register GUID_GENERIC_EXTRA_INTERFACE
constexpr ULONG GENERIC_USAGE_PAGING = 0x02;        // may carry a paging file
constexpr ULONG GENERIC_USAGE_DUMP = 0x04;          // may carry a dump file
constexpr ULONG GENERIC_USAGE_HIBERNATE = 0x08;     // may carry a hibernation file
constexpr ULONG GENERIC_CACHE_CONTROL = 0x10;       // control requests may be cached
constexpr ULONG GENERIC_SURPRISE_REMOVAL_OK = 0x20; // capabilities marked surprise-removable
constexpr ULONG GENERIC_IDLE_DETECT = 0x40;         // idle detection from the saved settings
constexpr ULONG GENERIC_ALL_FLAGS = 0x7F;

// {BA4EC740-DA8B-11D2-81B5-00C04FA330A6}
constexpr GUID GUID_GENERIC_EXTRA_INTERFACE = {
    0xBA4EC740, 0xDA8B, 0x11D2, {0x81, 0xB5, 0x00, 0xC0, 0x4F, 0xA3, 0x30, 0xA6}};
// {894A7461-A033-11D2-821E-444553540000}: always registered; user mode sends
// the power-control requests through it.
constexpr GUID GUID_GENERIC_POWER = {
    0x894A7461, 0xA033, 0x11D2, {0x82, 0x1E, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

typedef NTSTATUS (*PSTART_DEVICE)(DEVICE_OBJECT* device, CM_PARTIAL_RESOURCE_LIST* raw,
                                  CM_PARTIAL_RESOURCE_LIST* translated);
typedef void (*PSTOP_DEVICE)(DEVICE_OBJECT* device, BOOLEAN was_started);
typedef void (*PREMOVE_DEVICE)(DEVICE_OBJECT* device);
typedef BOOLEAN (*POKAY_TO_STOP)(DEVICE_OBJECT* device);
typedef BOOLEAN (*POKAY_TO_REMOVE)(DEVICE_OBJECT* device);
typedef BOOLEAN (*PQUERY_POWER)(DEVICE_OBJECT* device, DEVICE_POWER_STATE current,
                                DEVICE_POWER_STATE requested);
typedef void (*PCONTEXT_FUNC)(DEVICE_OBJECT* device, DEVICE_POWER_STATE old_state,
                              DEVICE_POWER_STATE new_state, PVOID context);

struct GenericQueueInit {
    RequestQueue* queue;
    PDRIVER_STARTIO start_routine;
};

// The record a driver passes to InitializeGenericExtension. Drivers built
// against older versions pass shorter records: a field is read only when
// size covers it. With queue_count set, that many GenericQueueInit pairs
// follow the record and size covers them.
struct GenericInit {
    ULONG size;
    DEVICE_OBJECT* device_object;
    DEVICE_OBJECT* physical_device;
    DEVICE_OBJECT* lower_device;
    RemoveLock* remove_lock;
    RequestQueue* queue;
    PDRIVER_STARTIO start_routine;
    PSTART_DEVICE on_start_device;
    PSTOP_DEVICE on_stop_device;
    PREMOVE_DEVICE on_remove_device;
    UNICODE_STRING debug_name;
    ULONG flags;
    POKAY_TO_STOP can_stop;
    POKAY_TO_REMOVE can_remove;
    PQUERY_POWER can_change_power;
    PCONTEXT_FUNC save_context;
    PCONTEXT_FUNC restore_context;
    DEVICE_POWER_STATE power_sequence_boundary; // 0: PowerDeviceMaximum, never checked
    ULONG queue_count;
    PVOID reserved[8];
};

// The size of a GenericInit followed by count queue pairs.
constexpr ULONG GenericInitSize(ULONG queue_count) {
    return static_cast<ULONG>(sizeof(GenericInit) + queue_count * sizeof(GenericQueueInit));
}
inline GenericQueueInit* GenericInitQueues(GenericInit* init) {
    return reinterpret_cast<GenericQueueInit*>(init + 1);
}

// ---- The extension -------------------------------------------------------

enum GenericPnpState : LONG {
    GENERIC_STOPPED = 0,
    GENERIC_WORKING = 1,
    GENERIC_STOP_PENDING = 2,
    GENERIC_REMOVE_PENDING = 3,
    GENERIC_SURPRISE_REMOVED = 4,
    GENERIC_REMOVED = 5
};

struct GenericExtension {
    DEVICE_OBJECT* device_object;
    DEVICE_OBJECT* lower_device;
    DEVICE_OBJECT* physical_device;
    RemoveLock* remove_lock;
    LONG pnp_state;
    LONG previous_pnp_state;
    DEVICE_POWER_STATE device_power;
    SYSTEM_POWER_STATE system_power;
    ULONG* idle_counter;
    ULONG idle_conservation;
    ULONG idle_performance;
    DEVICE_POWER_STATE idle_state;
    DEVICE_CAPABILITIES capabilities;
    ULONG queue_count;
    RequestQueue** queues;
    PSTART_DEVICE on_start_device;
    PSTOP_DEVICE on_stop_device;
    PREMOVE_DEVICE on_remove_device;
    POKAY_TO_STOP can_stop;
    POKAY_TO_REMOVE can_remove;
    char debug_name[64];
    ULONG flags;
    LONG paging_count;
    LONG dump_count;
    LONG hibernation_count;
    LIST_ENTRY cached_requests;
    NTSTATUS cache_status;
    PQUERY_POWER can_change_power;
    PCONTEXT_FUNC save_context;
    PCONTEXT_FUNC restore_context;
    ULONG device_state_bits;
    LONG changed_state_bits;
    DEVICE_POWER_STATE power_sequence_boundary;
    IRP* wait_wake_request;
    LONG wake_cancel_handshake;
    LONG wait_wake_pending;
    POWER_SEQUENCE last_power_sequence;
    FAST_MUTEX interface_lock;
    LIST_ENTRY interfaces;
    KEVENT paging_path_event;
    BOOLEAN started;
    BOOLEAN wake_enabled;
    BOOLEAN power_save_in_progress;
    BOOLEAN win98;
};

NTSTATUS InitializeGenericExtension(GenericExtension* extension, GenericInit* init);
ULONG GetSizeofGenericExtension();
void CleanupGenericExtension(GenericExtension* extension);
ULONG GenericGetVersion();
BOOLEAN IsWin98();

// ---- Plug and Play -------------------------------------------------------

NTSTATUS GenericDispatchPnp(GenericExtension* extension, IRP* irp);
NTSTATUS GenericRegisterInterface(GenericExtension* extension, const GUID* interface_class);
NTSTATUS GenericEnableInterface(GenericExtension* extension, const GUID* interface_class,
                                BOOLEAN enable);
NTSTATUS GenericDeregisterInterface(GenericExtension* extension, const GUID* interface_class);
void GenericSetDeviceState(GenericExtension* extension, ULONG bits);

// ---- Control-request cache -----------------------------------------------

NTSTATUS GenericCacheControlRequest(GenericExtension* extension, IRP* irp, IRP** slot);
IRP* GenericUncacheControlRequest(GenericExtension* extension, IRP** slot);
void GenericCleanupControlRequests(GenericExtension* extension, NTSTATUS status, FILE_OBJECT* file);
void GenericCleanupAllRequests(GenericExtension* extension, FILE_OBJECT* file, NTSTATUS status);

// ---- Power ---------------------------------------------------------------

// Operations of GenericWakeupControl.
constexpr ULONG GENERIC_ENABLE_WAKEUP = 0;
constexpr ULONG GENERIC_DISABLE_WAKEUP = 1;
constexpr ULONG GENERIC_MANAGE_WAKEUP = 2;
constexpr ULONG GENERIC_CANCEL_WAKEUP = 3;

// The power-control record of IOCTL_GET_POWERINFO and IOCTL_SET_POWERINFO.
struct GenericPowerInfo {
    ULONG conservation_timeout; // seconds
    ULONG performance_timeout;  // seconds
    BOOLEAN wake_enabled;
    BOOLEAN wake_supported;
    BOOLEAN idle_detection_allowed;
    BOOLEAN device_idle;
};
static_assert(sizeof(GenericPowerInfo) == 12, "the power-control record has 12 bytes");

constexpr ULONG IOCTL_GET_POWERINFO = 0x223FC0;
constexpr ULONG IOCTL_SET_POWERINFO = 0x223FC4;
constexpr ULONG IOCTL_IDLE_NOW = 0x223FCB;

NTSTATUS GenericDispatchPower(GenericExtension* extension, IRP* irp);
void GenericSaveRestoreComplete(PVOID context);
NTSTATUS GenericWakeupControl(GenericExtension* extension, ULONG operation);
ULONG* GenericRegisterForIdleDetection(GenericExtension* extension, ULONG conservation,
                                       ULONG performance, DEVICE_POWER_STATE state);
void GenericMarkDeviceBusy(GenericExtension* extension);
NTSTATUS GenericIdleDevice(GenericExtension* extension, DEVICE_POWER_STATE state, BOOLEAN wait);
NTSTATUS GenericWakeupFromIdle(GenericExtension* extension, BOOLEAN wait);
// Sets the request's status and information; the caller completes it.
NTSTATUS GenericHandlePowerIoctl(GenericExtension* extension, IRP* irp);

#endif
