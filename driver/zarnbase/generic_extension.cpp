/*
 * Builds the library's per-device extension from a caller's GenericInit record. Optional fields
 * are read only when the record's size reaches their end, so shorter records are still accepted.
 * InitializeGenericExtension checks the required callbacks and devices and zeroes the extension.
 * It then sets stopped and D0 state, has SetUpQueues allocate the queue-pointer array, and copies
 * the name and the optional fields. Last, it prepares the control cache, the interface list and
 * the paging event, and registers the interfaces. CleanupGenericExtension frees the array
 * SetUpQueues allocated. CompleteRequest, ForwardAndWait and PassDown are the request helpers the
 * Plug and Play handlers build on.
 */
#include "driver/zarnbase/generic_internal.h"

#include <cstring>

namespace {

constexpr ULONG kGenericVersion = 0x00010008;

// Whether a record of size bytes holds the field that ends at end.
constexpr bool Covers(ULONG size, size_t end) {
    // For example, a record of size 52 covers a 4-byte field at offset 48, whose end is 52, but
    // not a field starting at 52.
    return size >= end;
}
// The byte offset just past a field, for use with Covers.
#define GENERIC_FIELD_END(field) (offsetof(GenericInit, field) + sizeof(GenericInit::field))

// On a 32-bit build the record has the layout older drivers were built with.
static_assert(sizeof(void*) != 4 ||
                  (offsetof(GenericInit, flags) == 48 && offsetof(GenericInit, queue_count) == 76 &&
                   sizeof(GenericInit) == 112),
              "GenericInit layout");

// "GENERIC" stays as the name when the given name is empty or fails to convert. Otherwise the name
// is cut to the buffer size minus one, leaving room for the terminator.
void CopyDebugName(GenericExtension* extension, const UNICODE_STRING* name) {
    strcpy(extension->debug_name, "GENERIC");
    if (name->Buffer == nullptr || name->Length == 0) {
        return;
    }
    ANSI_STRING ansi;
    // Passing TRUE makes the conversion allocate ansi.Buffer, which is freed once it has been
    // copied.
    if (!NT_SUCCESS(RtlUnicodeStringToAnsiString(&ansi, name, TRUE))) {
        return;
    }
    size_t length = ansi.Length < sizeof extension->debug_name - 1
                        ? ansi.Length
                        : sizeof extension->debug_name - 1;
    memcpy(extension->debug_name, ansi.Buffer, length);
    extension->debug_name[length] = 0;
    RtlFreeAnsiString(&ansi);
}

// Fills the queue array from the record: its queue pairs, or the one queue.
NTSTATUS SetUpQueues(GenericExtension* extension, GenericInit* init) {
    // A record that ends before queue_count counts as zero pairs, so only the single queue field
    // can supply a queue.
    ULONG count = Covers(init->size, GENERIC_FIELD_END(queue_count)) ? init->queue_count : 0;
    if (count > 0) {
        // The pair form excludes the single queue fields. The record must also be long enough to
        // hold count pairs, as GenericInitSize measures it.
        if (init->queue != nullptr || init->start_routine != nullptr ||
            init->size < GenericInitSize(count)) {
            return STATUS_INVALID_PARAMETER;
        }
        // Every pair is checked before anything is allocated, so a bad pair returns with nothing
        // to free.
        for (ULONG i = 0; i < count; ++i) {
            const GenericQueueInit& pair = GenericInitQueues(init)[i];
            if (pair.queue == nullptr || pair.start_routine == nullptr) {
                return STATUS_INVALID_PARAMETER;
            }
        }
    } else if (init->queue != nullptr) {
        count = 1;
    } else {
        // With no queue at all, queues stays null and queue_count stays zero from the earlier
        // zeroing.
        return STATUS_SUCCESS;
    }
    // Only the pointers are stored; the queues themselves stay in memory the caller provides.
    auto** queues = static_cast<RequestQueue**>(
        ExAllocatePoolWithTag(NonPagedPool, count * sizeof(RequestQueue*), GENERIC_POOL_TAG));
    if (queues == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // A non-null single queue here means count is 1.
    if (init->queue != nullptr) {
        queues[0] = init->queue;
        InitializeQueue(init->queue, init->start_routine);
    } else {
        for (ULONG i = 0; i < count; ++i) {
            queues[i] = GenericInitQueues(init)[i].queue;
            InitializeQueue(queues[i], GenericInitQueues(init)[i].start_routine);
        }
    }
    extension->queues = queues;
    extension->queue_count = count;
    return STATUS_SUCCESS;
}

} // namespace

NTSTATUS CompleteRequest(IRP* irp, NTSTATUS status, ULONG_PTR information) {
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The completion routine returns STATUS_MORE_PROCESSING_REQUIRED, which halts completion and hands
// the request back to the caller. The caller must then complete it, as the handlers do with
// CompleteRequest. Waiting on the event requires running at passive level.
NTSTATUS ForwardAndWait(GenericExtension* extension, IRP* irp) {
    PAGED_CODE();
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(
        irp,
        [](DEVICE_OBJECT*, IRP*, PVOID event) {
            KeSetEvent(static_cast<KEVENT*>(event), IO_NO_INCREMENT, FALSE);
            return STATUS_MORE_PROCESSING_REQUIRED;
        },
        &done, TRUE, TRUE, TRUE);
    // The return value of IoCallDriver is not used. The status is read from IoStatus once the
    // event is set, whichever way the lower driver finished.
    IoCallDriver(extension->lower_device, irp);
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS PassDown(GenericExtension* extension, IRP* irp) {
    // The lower driver reuses this stack location, so this layer sees nothing when the request
    // completes.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(extension->lower_device, irp);
}

NTSTATUS InitializeGenericExtension(GenericExtension* extension, GenericInit* init) {
    PAGED_CODE();
    // The record must reach at least the start of flags. A single queue must come with a start
    // routine.
    if (init->size < offsetof(GenericInit, flags) || init->device_object == nullptr ||
        init->physical_device == nullptr || init->lower_device == nullptr ||
        init->on_start_device == nullptr || init->on_stop_device == nullptr ||
        init->on_remove_device == nullptr ||
        (init->queue != nullptr && init->start_routine == nullptr)) {
        return STATUS_INVALID_PARAMETER;
    }

    // Every field not assigned below starts as zero or null, including the queues, the usage
    // counts and the flags when the record is too short for them.
    RtlZeroMemory(extension, sizeof(GenericExtension));
    extension->device_object = init->device_object;
    extension->physical_device = init->physical_device;
    extension->lower_device = init->lower_device;
    extension->on_start_device = init->on_start_device;
    extension->on_stop_device = init->on_stop_device;
    extension->on_remove_device = init->on_remove_device;
    extension->remove_lock = init->remove_lock;
    if (init->remove_lock != nullptr) {
        GenericInitializeRemoveLock(init->remove_lock, 0, 0, 0);
    }
    extension->pnp_state = GENERIC_STOPPED;
    extension->previous_pnp_state = GENERIC_STOPPED;
    extension->device_power = PowerDeviceD0;
    extension->system_power = PowerSystemWorking;
    POWER_STATE d0;
    d0.DeviceState = PowerDeviceD0;
    // The power manager is told the device starts in D0, matching device_power above.
    PoSetPowerState(init->device_object, DevicePowerState, d0);

    // SetUpQueues fails only before it allocates, so nothing needs undoing on this return.
    NTSTATUS status = SetUpQueues(extension, init);
    if (!NT_SUCCESS(status)) {
        return status;
    }

    CopyDebugName(extension, &init->debug_name);
    // can_stop and can_remove are taken together, and only when the record reaches can_remove.
    if (Covers(init->size, GENERIC_FIELD_END(can_remove))) {
        extension->can_stop = init->can_stop;
        extension->can_remove = init->can_remove;
    }
    if (Covers(init->size, GENERIC_FIELD_END(flags))) {
        // Flag bits outside GENERIC_ALL_FLAGS are dropped.
        extension->flags = init->flags & GENERIC_ALL_FLAGS;
    }
    if (Covers(init->size, GENERIC_FIELD_END(restore_context))) {
        extension->can_change_power = init->can_change_power;
        extension->save_context = init->save_context;
        extension->restore_context = init->restore_context;
    }
    // PowerDeviceMaximum is kept when the field is absent or set to PowerDeviceUnspecified.
    extension->power_sequence_boundary = PowerDeviceMaximum;
    if (Covers(init->size, GENERIC_FIELD_END(power_sequence_boundary)) &&
        init->power_sequence_boundary != PowerDeviceUnspecified) {
        extension->power_sequence_boundary = init->power_sequence_boundary;
    }

    // The cache list head is always initialised. The shared lock is prepared only when caching is
    // on, and every cache function checks that flag first.
    InitializeListHead(&extension->cached_requests);
    if (extension->flags & GENERIC_CACHE_CONTROL) {
        extension->cache_status = STATUS_SUCCESS;
        InitializeCacheLock();
    }

    ExInitializeFastMutex(&extension->interface_lock);
    InitializeListHead(&extension->interfaces);
    // UsageNotificationDone clears this flag while the paging count is nonzero, and MarkPageable
    // sets it again.
    extension->device_object->Flags |= DO_POWER_PAGABLE;
    if (extension->flags & GENERIC_USAGE_PAGING) {
        // A synchronization event that starts signalled. The first paging notification passes,
        // each wait consumes the signal, and UsageNotificationDone sets it again, so paging
        // notifications run one at a time.
        KeInitializeEvent(&extension->paging_path_event, SynchronizationEvent, TRUE);
    }

    if (extension->flags & GENERIC_EXTRA_INTERFACE) {
        // The interface is only registered here. HandleStartDevice enables all registered
        // interfaces once a start succeeds.
        GenericRegisterInterface(extension, &GUID_GENERIC_EXTRA_INTERFACE);
    }
    GenericRegisterInterface(extension, &GUID_GENERIC_POWER);
    extension->win98 = IsWin98();
    return STATUS_SUCCESS;
}

ULONG GetSizeofGenericExtension() {
    return sizeof(GenericExtension);
}

void CleanupGenericExtension(GenericExtension* extension) {
    if (extension->queues != nullptr) {
        // The fields are reset after freeing, so a second call frees nothing.
        ExFreePool(extension->queues);
    }
    extension->queues = nullptr;
    extension->queue_count = 0;
}

ULONG GenericGetVersion() {
    return kGenericVersion;
}

BOOLEAN IsWin98() {
    // Answers TRUE when the system does not report WDM version 1 with minor version 0x10.
    return IoIsWdmVersionAvailable(1, 0x10) ? FALSE : TRUE;
}
