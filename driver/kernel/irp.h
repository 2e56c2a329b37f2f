// Requests, their stack locations, device and driver objects, and the I/O
// manager's services that pass, complete and cancel requests.
#ifndef DRIVER_KERNEL_IRP_H
#define DRIVER_KERNEL_IRP_H

#include "driver/kernel/memory.h"
#include "driver/kernel/nt_types.h"
#include "driver/kernel/pnp.h"
#include "driver/kernel/power.h"
#include "driver/kernel/sync.h"

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0E;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0F;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1B;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1B;

constexpr UCHAR IRP_MN_START_DEVICE = 0x00;
constexpr UCHAR IRP_MN_QUERY_REMOVE_DEVICE = 0x01;
constexpr UCHAR IRP_MN_REMOVE_DEVICE = 0x02;
constexpr UCHAR IRP_MN_CANCEL_REMOVE_DEVICE = 0x03;
constexpr UCHAR IRP_MN_STOP_DEVICE = 0x04;
constexpr UCHAR IRP_MN_QUERY_STOP_DEVICE = 0x05;
constexpr UCHAR IRP_MN_CANCEL_STOP_DEVICE = 0x06;
constexpr UCHAR IRP_MN_QUERY_DEVICE_RELATIONS = 0x07;
constexpr UCHAR IRP_MN_QUERY_CAPABILITIES = 0x09;
constexpr UCHAR IRP_MN_QUERY_ID = 0x13;
constexpr UCHAR IRP_MN_QUERY_PNP_DEVICE_STATE = 0x14;
constexpr UCHAR IRP_MN_DEVICE_USAGE_NOTIFICATION = 0x16;
constexpr UCHAR IRP_MN_SURPRISE_REMOVAL = 0x17;

constexpr UCHAR IRP_MN_WAIT_WAKE = 0x00;
constexpr UCHAR IRP_MN_POWER_SEQUENCE = 0x01;
constexpr UCHAR IRP_MN_SET_POWER = 0x02;
constexpr UCHAR IRP_MN_QUERY_POWER = 0x03;

constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;
constexpr ULONG DO_POWER_PAGABLE = 0x00002000;
constexpr ULONG DO_POWER_INRUSH = 0x00004000;

typedef ULONG DEVICE_TYPE;
constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x22;

constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;
constexpr ULONG FILE_ANY_ACCESS = 0;
constexpr ULONG CTL_CODE(ULONG device_type, ULONG function, ULONG method, ULONG access) {
    return device_type << 16 | access << 14 | function << 2 | method;
}

struct IRP;
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;

typedef NTSTATUS (*PDRIVER_DISPATCH)(DEVICE_OBJECT* device, IRP* irp);
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(DEVICE_OBJECT* device, IRP* irp, PVOID context);
typedef void (*PDRIVER_CANCEL)(DEVICE_OBJECT* device, IRP* irp);
typedef void (*PDRIVER_STARTIO)(DEVICE_OBJECT* device, IRP* irp);
typedef NTSTATUS (*PDRIVER_ADD_DEVICE)(DRIVER_OBJECT* driver, DEVICE_OBJECT* physical_device);
typedef void (*PDRIVER_UNLOAD)(DRIVER_OBJECT* driver);

struct IO_STATUS_BLOCK {
    NTSTATUS Status;
    ULONG_PTR Information;
};

// What a user-mode handle refers to; requests carry it in their stack location.
struct FILE_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    PVOID FsContext;
};

struct IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    union {
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Read;
        struct {
            ULONG Length;
            ULONG Key;
            LONGLONG ByteOffset;
        } Write;
        struct {
            ULONG OutputBufferLength;
            ULONG InputBufferLength;
            ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            ULONG SystemContext;
            POWER_STATE_TYPE Type;
            POWER_STATE State;
            POWER_ACTION ShutdownType;
        } Power;
        struct {
            SYSTEM_POWER_STATE PowerState;
        } WaitWake;
        struct {
            POWER_SEQUENCE* PowerSequence;
        } PowerSequence;
        struct {
            CM_RESOURCE_LIST* AllocatedResources;
            CM_RESOURCE_LIST* AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            DEVICE_CAPABILITIES* Capabilities;
        } DeviceCapabilities;
        struct {
            BOOLEAN InPath;
            BOOLEAN Reserved[3];
            DEVICE_USAGE_NOTIFICATION_TYPE Type;
        } UsageNotification;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    DEVICE_OBJECT* DeviceObject;
    FILE_OBJECT* FileObject;
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

// The cancel flag is written by the canceller and read by the queues on
// other processors; its reads and writes are atomic.
class CancelFlag {
  public:
    operator bool() const { return __atomic_load_n(&value_, __ATOMIC_ACQUIRE) != 0; }
    CancelFlag& operator=(bool value) {
        __atomic_store_n(&value_, BOOLEAN(value), __ATOMIC_RELEASE);
        return *this;
    }

  private:
    BOOLEAN value_;
};

// A request. Its stack locations follow it in the same block; location
// StackCount is used by the top driver, location 1 by the lowest.
struct IRP {
    IO_STATUS_BLOCK IoStatus;
    MDL* MdlAddress;
    union {
        PVOID SystemBuffer;
    } AssociatedIrp;
    PVOID UserBuffer;
    ULONG UserBufferLength;
    IO_STATUS_BLOCK* UserIosb;
    KEVENT* UserEvent;
    PDRIVER_CANCEL CancelRoutine;
    CancelFlag Cancel;
    BOOLEAN PendingReturned;
    KIRQL CancelIrql;
    CCHAR StackCount;
    CCHAR CurrentLocation;
    UCHAR AllocationFlags;
    struct {
        struct {
            LIST_ENTRY ListEntry;
            IO_STACK_LOCATION* CurrentStackLocation;
            PVOID DriverContext[4];
        } Overlay;
    } Tail;
};

struct DEVOBJ_EXTENSION;

struct DEVICE_OBJECT {
    LONG ReferenceCount; // open handles
    DRIVER_OBJECT* DriverObject;
    DEVICE_OBJECT* NextDevice;
    DEVICE_OBJECT* AttachedDevice;
    ULONG Flags;
    PVOID DeviceExtension;
    DEVICE_TYPE DeviceType;
    CCHAR StackSize;
    ULONG Characteristics;
    DEVOBJ_EXTENSION* DeviceObjectExtension;
};

struct DRIVER_EXTENSION {
    DRIVER_OBJECT* DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
};

struct DRIVER_OBJECT {
    DEVICE_OBJECT* DeviceObject;
    DRIVER_EXTENSION* DriverExtension;
    PDRIVER_UNLOAD DriverUnload;
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

inline IO_STACK_LOCATION* IoGetCurrentIrpStackLocation(IRP* irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(IRP* irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline void IoSetNextIrpStackLocation(IRP* irp) {
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
}
inline void IoSkipCurrentIrpStackLocation(IRP* irp) {
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}
void IoCopyCurrentIrpStackLocationToNext(IRP* irp);
// Sets the routine in the next stack location: it runs when the lower
// driver completes the request, with the status conditions given.
void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invoke_on_success, BOOLEAN invoke_on_error,
                            BOOLEAN invoke_on_cancel);
inline void IoMarkIrpPending(IRP* irp) {
    IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED;
}
inline PDRIVER_CANCEL IoSetCancelRoutine(IRP* irp, PDRIVER_CANCEL routine) {
    return InterlockedExchangePointer(&irp->CancelRoutine, routine);
}
inline CCHAR IoGetRemainingStackSize(const IRP* irp) {
    return irp->CurrentLocation;
}

// Null when the pool is exhausted. A request the caller allocated is freed by
// the caller, normally in its own completion routine.
IRP* IoAllocateIrp(CCHAR stack_size, BOOLEAN charge_quota);
void IoFreeIrp(IRP* irp);
// A device-control request for device: its completion stores the status in
// io_status, copies the output back and sets event; the I/O manager then
// frees it.
IRP* IoBuildDeviceIoControlRequest(ULONG io_control_code, DEVICE_OBJECT* device,
                                   PVOID input_buffer, ULONG input_buffer_length,
                                   PVOID output_buffer, ULONG output_buffer_length,
                                   BOOLEAN internal_device_io_control, KEVENT* event,
                                   IO_STATUS_BLOCK* io_status);

NTSTATUS IofCallDriver(DEVICE_OBJECT* device, IRP* irp);
// Runs the completion routines from the current stack location upwards.
// Completing a request twice, or with a cancel routine still set, is a fault.
void IofCompleteRequest(IRP* irp, CCHAR priority_boost);
inline NTSTATUS IoCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    return IofCallDriver(device, irp);
}
inline void IoCompleteRequest(IRP* irp, CCHAR priority_boost) {
    IofCompleteRequest(irp, priority_boost);
}
constexpr CCHAR IO_NO_INCREMENT = 0;

// Sets the cancel flag and calls the request's cancel routine, if any, with
// the cancel spin lock held; the routine releases it.
BOOLEAN IoCancelIrp(IRP* irp);
void IoAcquireCancelSpinLock(KIRQL* irql);
void IoReleaseCancelSpinLock(KIRQL irql);

NTSTATUS IoCreateDevice(DRIVER_OBJECT* driver, ULONG extension_size, const UNICODE_STRING* name,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                        DEVICE_OBJECT** device);
void IoDeleteDevice(DEVICE_OBJECT* device);
// Attaches source on top of target's stack; answers the device it is now
// above (null when target is being removed).
DEVICE_OBJECT* IoAttachDeviceToDeviceStack(DEVICE_OBJECT* source, DEVICE_OBJECT* target);
void IoDetachDevice(DEVICE_OBJECT* target);
DEVICE_OBJECT* IoGetAttachedDevice(DEVICE_OBJECT* device);

#endif
