/*
 * Simulates the I/O manager's requests: an IRP and its stack locations are one pool block, the
 * locations right after the IRP. A request is made by IoAllocateIrp or by the two builders, which
 * also set up its buffers, event and status block. IofCallDriver moves it one location down per
 * driver, and IofCompleteRequest walks back up running completion routines before FinishRequest
 * copies results out and frees it. CurrentLocation runs from StackCount + 1 (not yet sent) down to
 * 1, so sending with only 1 left and completing above StackCount are both reported. IoCancelIrp
 * runs a driver's cancel routine under one shared cancel spin lock.
 */
#include "driver/kernel/kernel_internal.h"

#include <cstring>

namespace {

KSPIN_LOCK cancel_spin_lock = 0;

// Location 1 is at index 0 just after the IRP, location StackCount at index StackCount - 1.
IO_STACK_LOCATION* StackLocations(IRP* irp) {
    return reinterpret_cast<IO_STACK_LOCATION*>(irp + 1);
}

// The end of a request's road: the I/O manager hands status and output to
// the sender and frees what it built.
void FinishRequest(IRP* irp) {
    // A request a driver allocated itself must be taken back by a completion routine returning
    // STATUS_MORE_PROCESSING_REQUIRED before the walk passes its top location; only builder-made
    // requests end here.
    if (!(irp->AllocationFlags & IRP_ALLOCATED_BY_IO_MANAGER)) {
        KernelFault("a driver's own request completed past its top stack location");
        return;
    }
    if (irp->AssociatedIrp.SystemBuffer != nullptr) {
        if (irp->UserBuffer != nullptr && NT_SUCCESS(irp->IoStatus.Status)) {
            // Buffered output goes back only on success and at most UserBufferLength bytes: with a
            // 16-byte buffer, Information 12 copies 12 and Information 20 copies 16.
            size_t bytes = irp->IoStatus.Information < irp->UserBufferLength
                               ? irp->IoStatus.Information
                               : irp->UserBufferLength;
            memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, bytes);
        }
        // Freed whether or not anything was copied back, which also covers the direct methods'
        // copy of the input.
        ExFreePool(irp->AssociatedIrp.SystemBuffer);
    }
    if (irp->MdlAddress != nullptr) {
        if (irp->MdlAddress->MdlFlags & MDL_PAGES_LOCKED) {
            MmUnlockPages(irp->MdlAddress);
        }
        IoFreeMdl(irp->MdlAddress);
    }
    if (irp->UserIosb != nullptr) {
        *irp->UserIosb = irp->IoStatus;
    }
    // Read before the IRP is freed and signalled after, so a waiter it wakes finds the status
    // block filled and the request gone.
    KEVENT* event = irp->UserEvent;
    ExFreePool(irp);
    if (event != nullptr) {
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    }
}

} // namespace

IRP* IoAllocateIrp(CCHAR stack_size, BOOLEAN) {
    // The first driver called needs a location of its own.
    if (stack_size < 1) {
        KernelFault("request allocated with %d stack locations", stack_size);
        return nullptr;
    }
    size_t bytes = sizeof(IRP) + stack_size * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<IRP*>(ExAllocatePoolWithTag(NonPagedPool, bytes, kIrpTag));
    if (irp == nullptr) {
        return nullptr;
    }
    memset(static_cast<void*>(irp), 0, bytes);
    irp->StackCount = stack_size;
    // One past the last location, as IofCallDriver steps down before each dispatch; with 2
    // locations it starts at 3 and can be sent down twice.
    irp->CurrentLocation = static_cast<CCHAR>(stack_size + 1);
    irp->Tail.Overlay.CurrentStackLocation = StackLocations(irp) + stack_size;
    return irp;
}

void IoFreeIrp(IRP* irp) {
    // A set cancel routine is reported, but the memory is freed anyway.
    if (ReadPointerAcquire(&irp->CancelRoutine) != nullptr) {
        KernelFault("request freed with a cancel routine set");
    }
    ExFreePool(irp);
}

IRP* IoBuildDeviceIoControlRequest(ULONG io_control_code, DEVICE_OBJECT* device, PVOID input_buffer,
                                   ULONG input_buffer_length, PVOID output_buffer,
                                   ULONG output_buffer_length, BOOLEAN internal_device_io_control,
                                   KEVENT* event, IO_STATUS_BLOCK* io_status) {
    IRP* irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    // Makes completion end in FinishRequest instead of being reported as a driver's own request.
    irp->AllocationFlags = IRP_ALLOCATED_BY_IO_MANAGER;
    irp->UserIosb = io_status;
    irp->UserEvent = event;
    // The builder fills the next location, the one the first IofCallDriver makes current.
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction =
        internal_device_io_control ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    stack->Parameters.DeviceIoControl.IoControlCode = io_control_code;
    stack->Parameters.DeviceIoControl.InputBufferLength = input_buffer_length;
    stack->Parameters.DeviceIoControl.OutputBufferLength = output_buffer_length;
    // The low two bits of the code select the transfer method.
    switch (io_control_code & 3) {
    case METHOD_BUFFERED: {
        // One buffer serves both ways, sized to the larger: input 8 and output 16 give 16 bytes,
        // the first 8 copied in and the rest zeroed.
        ULONG bytes =
            input_buffer_length > output_buffer_length ? input_buffer_length : output_buffer_length;
        if (bytes > 0) {
            void* buffer = ExAllocatePoolWithTag(NonPagedPool, bytes, kBufferTag);
            if (buffer == nullptr) {
                ExFreePool(irp);
                return nullptr;
            }
            memset(buffer, 0, bytes);
            if (input_buffer_length > 0) {
                memcpy(buffer, input_buffer, input_buffer_length);
            }
            irp->AssociatedIrp.SystemBuffer = buffer;
            // Only set when there is output, so FinishRequest copies back nothing for an
            // input-only request.
            irp->UserBuffer = output_buffer_length > 0 ? output_buffer : nullptr;
            irp->UserBufferLength = output_buffer_length;
        }
        break;
    }
    case METHOD_IN_DIRECT:
    case METHOD_OUT_DIRECT:
        // The input is copied into the system buffer; the output buffer is
        // described by an MDL and written in place.
        if (input_buffer_length > 0) {
            void* buffer = ExAllocatePoolWithTag(NonPagedPool, input_buffer_length, kBufferTag);
            if (buffer == nullptr) {
                ExFreePool(irp);
                return nullptr;
            }
            memcpy(buffer, input_buffer, input_buffer_length);
            irp->AssociatedIrp.SystemBuffer = buffer;
        }
        if (output_buffer_length > 0) {
            if (IoAllocateMdl(output_buffer, output_buffer_length, FALSE, FALSE, irp) == nullptr) {
                if (irp->AssociatedIrp.SystemBuffer != nullptr) {
                    ExFreePool(irp->AssociatedIrp.SystemBuffer);
                }
                ExFreePool(irp);
                return nullptr;
            }
            // The MDL is reached through irp->MdlAddress because the request was passed to
            // IoAllocateMdl; FinishRequest unlocks and frees it.
            MmProbeAndLockPages(irp->MdlAddress, KernelMode, IoWriteAccess);
        }
        break;
    default:
        // Neither buffered nor direct: the driver gets the caller's pointers as they are and
        // nothing is copied at completion.
        stack->Parameters.DeviceIoControl.Type3InputBuffer = input_buffer;
        irp->UserBuffer = output_buffer;
        break;
    }
    return irp;
}

IRP* IoBuildSynchronousFsdRequest(UCHAR major_function, DEVICE_OBJECT* device, PVOID buffer,
                                  ULONG length, LONGLONG* starting_offset, KEVENT* event,
                                  IO_STATUS_BLOCK* io_status) {
    IRP* irp = IoAllocateIrp(device->StackSize, FALSE);
    if (irp == nullptr) {
        return nullptr;
    }
    irp->AllocationFlags = IRP_ALLOCATED_BY_IO_MANAGER;
    irp->UserIosb = io_status;
    irp->UserEvent = event;
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = major_function;
    stack->Parameters.Read.Length = length;
    // A null offset starts at 0.
    stack->Parameters.Read.ByteOffset = starting_offset != nullptr ? *starting_offset : 0;
    if (length > 0) {
        if (IoAllocateMdl(buffer, length, FALSE, FALSE, irp) == nullptr) {
            ExFreePool(irp);
            return nullptr;
        }
        // A read lets the device write into the caller's buffer, hence IoWriteAccess; any other
        // function only reads it.
        MmProbeAndLockPages(irp->MdlAddress, KernelMode,
                            major_function == IRP_MJ_READ ? IoWriteAccess : IoReadAccess);
    }
    return irp;
}

void IoCopyCurrentIrpStackLocationToNext(IRP* irp) {
    IO_STACK_LOCATION* current = IoGetCurrentIrpStackLocation(irp);
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    // Everything before CompletionRoutine is copied; the lines below clear Control, the routine
    // and its context so the lower driver inherits neither the caller's completion routine nor its
    // pending mark.
    memcpy(static_cast<void*>(next), current, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
    next->CompletionRoutine = nullptr;
    next->Context = nullptr;
}

void IoSetCompletionRoutine(IRP* irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN invoke_on_success, BOOLEAN invoke_on_error,
                            BOOLEAN invoke_on_cancel) {
    // Goes on the lower driver's location and runs when completion unwinds past it, given the
    // setting driver's device.
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    // Reset first so no flag left in that location survives alongside the chosen ones.
    next->Control = 0;
    if (invoke_on_success) {
        next->Control |= SL_INVOKE_ON_SUCCESS;
    }
    if (invoke_on_error) {
        next->Control |= SL_INVOKE_ON_ERROR;
    }
    if (invoke_on_cancel) {
        next->Control |= SL_INVOKE_ON_CANCEL;
    }
}

NTSTATUS IofCallDriver(DEVICE_OBJECT* device, IRP* irp) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KernelFault("IofCallDriver at IRQL %d", KeGetCurrentIrql());
    }
    // At 1 every location is used and stepping down would leave the block.
    if (irp->CurrentLocation <= 1) {
        KernelFault("request sent to a device with no stack location left");
        return STATUS_INVALID_PARAMETER;
    }
    // Steps down first, so the called driver sees its own location as current, and DeviceObject is
    // recorded there for completion.
    IoSetNextIrpStackLocation(irp);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    stack->DeviceObject = device;
    if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
        KernelFault("request with major function %d", stack->MajorFunction);
        return STATUS_INVALID_PARAMETER;
    }
    PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[stack->MajorFunction];
    KIRQL irql = KeGetCurrentIrql();
    NTSTATUS status = dispatch(device, irp);
    // A dispatch routine must return at the IRQL it was called at.
    if (KeGetCurrentIrql() != irql) {
        KernelFault("dispatch routine returned at IRQL %d, called at %d", KeGetCurrentIrql(), irql);
    }
    return status;
}

void IofCompleteRequest(IRP* irp, CCHAR) {
    if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
        KernelFault("IofCompleteRequest at IRQL %d", KeGetCurrentIrql());
    }
    // Above StackCount the request was never sent or has already been unwound.
    if (irp->CurrentLocation > irp->StackCount) {
        KernelFault("request completed twice or never sent");
        return;
    }
    if (irp->IoStatus.Status == STATUS_PENDING) {
        KernelFault("request completed with STATUS_PENDING");
    }
    if (ReadPointerAcquire(&irp->CancelRoutine) != nullptr) {
        KernelFault("request completed with its cancel routine still set");
    }
    // Each turn finishes one location, lowest used first; current moves up before the routine
    // runs, so the routine sees its own driver's location.
    while (irp->CurrentLocation <= irp->StackCount) {
        IO_STACK_LOCATION* finished = IoGetCurrentIrpStackLocation(irp);
        IoSkipCurrentIrpStackLocation(irp);
        // Refreshed from the location just finished, so each routine learns whether the driver
        // below returned pending.
        irp->PendingReturned = (finished->Control & SL_PENDING_RETURNED) != 0;
        PIO_COMPLETION_ROUTINE routine = finished->CompletionRoutine;
        PVOID context = finished->Context;
        UCHAR control = finished->Control;
        // Taken out of the location before the call, so each setting runs at most once.
        finished->CompletionRoutine = nullptr;
        finished->Control = 0;
        // Success, error and cancel each need their own flag; a cancelled request that failed runs
        // the routine if either ON_ERROR or ON_CANCEL is set.
        bool invoke = routine != nullptr &&
                      ((NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_SUCCESS)) ||
                       (!NT_SUCCESS(irp->IoStatus.Status) && (control & SL_INVOKE_ON_ERROR)) ||
                       (irp->Cancel && (control & SL_INVOKE_ON_CANCEL)));
        bool above = irp->CurrentLocation <= irp->StackCount;
        if (invoke) {
            // With no location above, the routine was set by the request's builder and gets a null
            // device.
            DEVICE_OBJECT* device =
                above ? IoGetCurrentIrpStackLocation(irp)->DeviceObject : nullptr;
            KIRQL irql = KeGetCurrentIrql();
            NTSTATUS result = routine(device, irp, context);
            if (KeGetCurrentIrql() != irql) {
                KernelFault("completion routine returned at IRQL %d, called at %d",
                            KeGetCurrentIrql(), irql);
            }
            // The routine keeps the request: locations above are not unwound and nothing is freed
            // or signalled.
            if (result == STATUS_MORE_PROCESSING_REQUIRED) {
                return;
            }
        } else if (irp->PendingReturned && above) {
            // With no routine to decide, a pending return from below is passed up by marking the
            // now-current location pending.
            IoMarkIrpPending(irp);
        }
    }
    FinishRequest(irp);
}

void IoAcquireCancelSpinLock(KIRQL* irql) {
    *irql = KfAcquireSpinLock(&cancel_spin_lock);
}

void IoReleaseCancelSpinLock(KIRQL irql) {
    KfReleaseSpinLock(&cancel_spin_lock, irql);
}

BOOLEAN IoCancelIrp(IRP* irp) {
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // Set before the routine is taken, so a driver that clears its routine and then checks Cancel
    // sees it.
    irp->Cancel = true;
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    // No routine means the request cannot be cancelled now; only the flag stays set.
    if (routine == nullptr) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The routine runs with the cancel spin lock still held and finds the IRQL to release it with
    // in CancelIrql.
    irp->CancelIrql = irql;
    routine(IoGetCurrentIrpStackLocation(irp)->DeviceObject, irp);
    return TRUE;
}
