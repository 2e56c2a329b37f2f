// Reads and writes: one request at a time from the queue, sent down as bulk
// transfers of at most 4096 bytes through one context and one partial MDL,
// the same request carrying every segment.
#include "driver/zarnusb/camera_extension.h"

namespace {

// The direction of every segment comes from the request's own stack location.
bool IsRead(IRP* irp) {
    return IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_READ;
}

// Size of the next segment: 10000 bytes go down as 4096, 4096, then 1808.
ULONG Segment(ULONG remaining) {
    return remaining < kZarnusbMaximumTransferSize ? remaining : kZarnusbMaximumTransferSize;
}

// Ends a request that never reached the bus.
void EndEarly(CameraDeviceExtension* extension, IRP* irp, NTSTATUS status) {
    // Advances the queue before completing, and releases the remove lock only after completion.
    StartNextPacket(&extension->queue, extension->device_object);
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    GenericReleaseRemoveLock(&extension->remove_lock, irp);
}

// Describes the segment at the context's next address in its partial MDL
// and maps it; false when it cannot be mapped.
bool MapSegment(IRP* irp, TransferContext* context, ULONG length) {
    // One partial MDL is rebuilt for each segment over length bytes of the request's MDL, starting
    // at next_address.
    IoBuildPartialMdl(irp->MdlAddress, context->partial, context->next_address, length);
    return MmGetSystemAddressForMdlSafe(context->partial, NormalPagePriority) != nullptr;
}

// Declared ahead because SendSegment registers it, while it in turn calls SendSegment for the next
// segment.
NTSTATUS SegmentDone(DEVICE_OBJECT* device, IRP* irp, PVOID context_pointer);

// Fills the bus's stack location for the segment and sends it.
void SendSegment(CameraDeviceExtension* extension, IRP* irp, TransferContext* context,
                 ULONG length) {
    // Reads use the IN pipe with the IN direction flag and writes use the OUT pipe; both accept a
    // short transfer instead of failing on it.
    USBD_PIPE_HANDLE pipe = IsRead(irp) ? extension->in_pipe : extension->out_pipe;
    ULONG flags =
        IsRead(irp) ? USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK : USBD_SHORT_TRANSFER_OK;
    UsbBuildInterruptOrBulkTransferRequest(&context->urb, sizeof(URB_TRANSFER), pipe, nullptr,
                                           context->partial, length, flags);
    // The context moves past this segment before the request goes down, because SegmentDone can
    // run inside IoCallDriver and must already see what remains.
    context->next_address += length;
    context->remaining -= length;
    IO_STACK_LOCATION* next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = &context->urb;
    // Called on success, error and cancel, so each segment returns to SegmentDone.
    IoSetCompletionRoutine(irp, SegmentDone, context, TRUE, TRUE, TRUE);
    IoCallDriver(extension->lower_device, irp);
}

NTSTATUS SegmentDone(DEVICE_OBJECT* device, IRP* irp, PVOID context_pointer) {
    CameraDeviceExtension* extension = CameraExtension(device);
    auto* context = static_cast<TransferContext*>(context_pointer);
    if (irp->PendingReturned) {
        IoMarkIrpPending(irp);
    }
    // The bus reports in TransferBufferLength how many bytes it actually moved, so short segments
    // are counted as they came.
    context->transferred += context->urb.UrbBulkOrInterruptTransfer.TransferBufferLength;
    NTSTATUS status = irp->IoStatus.Status;
    if (NT_SUCCESS(status) && context->remaining > 0) {
        // A short segment does not end the request: the rest is asked for.
        ULONG length = Segment(context->remaining);
        // The previous segment's system mapping is released before the MDL is rebuilt over the
        // next address.
        if (context->partial->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) {
            MmUnmapLockedPages(context->partial->MappedSystemVa, context->partial);
        }
        if (MapSegment(irp, context, length)) {
            IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length = length;
            SendSegment(extension, irp, context, length);
            // Stops completion so this same request can carry the next segment.
            return STATUS_MORE_PROCESSING_REQUIRED;
        }
        status = irp->IoStatus.Status = STATUS_INSUFFICIENT_RESOURCES;
    }
    if (!NT_SUCCESS(status)) {
        InterlockedIncrement(IsRead(irp) ? &extension->read_failures : &extension->write_failures);
    }
    // On failure too, Information reports the bytes moved by the earlier segments.
    irp->IoStatus.Information = context->transferred;
    IoFreeMdl(context->partial);
    ExFreePool(context);
    StartNextPacket(&extension->queue, device);
    GenericReleaseRemoveLock(&extension->remove_lock, irp);
    return status;
}

} // namespace

void OnStartIo(DEVICE_OBJECT* device, IRP* irp) {
    CameraDeviceExtension* extension = CameraExtension(device);
    // The lock is held per request and released by EndEarly or SegmentDone; when it cannot be
    // taken, the request is completed here without releasing it.
    NTSTATUS status = GenericAcquireRemoveLock(&extension->remove_lock, irp);
    if (!NT_SUCCESS(status)) {
        StartNextPacket(&extension->queue, device);
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return;
    }
    auto* context = static_cast<TransferContext*>(
        ExAllocatePoolWithTag(NonPagedPool, sizeof(TransferContext), GENERIC_POOL_TAG));
    if (context == nullptr) {
        EndEarly(extension, irp, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    RtlZeroMemory(context, sizeof *context);
    // A request without an MDL or with zero bytes completes at once with success and zero bytes.
    ULONG length = irp->MdlAddress != nullptr ? MmGetMdlByteCount(irp->MdlAddress) : 0;
    if (length == 0) {
        ExFreePool(context);
        EndEarly(extension, irp, STATUS_SUCCESS);
        return;
    }
    context->next_address = static_cast<char*>(MmGetMdlVirtualAddress(irp->MdlAddress));
    context->remaining = length;
    ULONG first = Segment(length);
    // Sized for the largest segment so the one MDL can describe every segment of the request.
    context->partial =
        IoAllocateMdl(context->next_address, kZarnusbMaximumTransferSize, FALSE, FALSE, nullptr);
    if (context->partial == nullptr) {
        ExFreePool(context);
        EndEarly(extension, irp, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    if (!MapSegment(irp, context, first)) {
        IoFreeMdl(context->partial);
        ExFreePool(context);
        EndEarly(extension, irp, STATUS_INSUFFICIENT_RESOURCES);
        return;
    }
    SendSegment(extension, irp, context, first);
}
