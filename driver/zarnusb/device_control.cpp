// The device control requests: descriptors, version, pipe and port reset,
// endpoint status. All are buffered and completed at once.
#include "driver/zarnusb/camera_extension.h"

namespace {

// Describes one buffered request. Input and output share the single system buffer, so each handler
// reads its input from the same bytes it overwrites with output. `in` and `out` are the input and
// output lengths from the stack location.
struct ControlRequest {
    UCHAR* buffer; // input in, output out
    ULONG in;
    ULONG out;
};

// Copies only the first bLength bytes of the stored configuration descriptor, which is its 9-byte
// header and not the interface and endpoint descriptors after it. An output of 9 returns 9 bytes
// and an output of 8 fails. Without a stored descriptor the request fails as a data error before
// the buffer is touched.
NTSTATUS GetConfigurationDescriptor(CameraDeviceExtension* extension, const ControlRequest& request,
                                    ULONG_PTR* information) {
    USB_CONFIGURATION_DESCRIPTOR* configuration = extension->configuration;
    if (configuration == nullptr) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    if (request.out < configuration->bLength) {
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(request.buffer, configuration, configuration->bLength);
    *information = configuration->bLength;
    return STATUS_SUCCESS;
}

// The first input byte picks the pipe: nonzero picks the in pipe and zero the out pipe, so the
// tests' 0x81 and {1} both reset the in pipe. The abort runs first so a transfer pending on the
// pipe completes as cancelled before the reset. Only the reset's status is returned, with the
// whole output length as the count.
NTSTATUS ResetPipe(CameraDeviceExtension* extension, const ControlRequest& request,
                   ULONG_PTR* information) {
    if (request.in < 1 || request.out < 1) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    USBD_PIPE_HANDLE pipe = request.buffer[0] != 0 ? extension->in_pipe : extension->out_pipe;
    URB urb;
    UsbBuildPipeRequest(&urb, URB_FUNCTION_ABORT_PIPE, pipe);
    SubmitUrbSynchronously(extension, &urb);
    UsbBuildPipeRequest(&urb, URB_FUNCTION_RESET_PIPE, pipe);
    NTSTATUS status = SubmitUrbSynchronously(extension, &urb);
    *information = request.out;
    return status;
}

// Both lengths must hold the whole version structure, even though nothing is read from the input.
// For example, 16 in and 15 out fails, and so does 15 in and 16 out.
NTSTATUS GetVersion(const ControlRequest& request, ULONG_PTR* information) {
    if (request.in < sizeof(ZarnusbVersion) || request.out < sizeof(ZarnusbVersion)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    RtlCopyMemory(request.buffer, &kZarnusbVersion, sizeof kZarnusbVersion);
    *information = request.out;
    return STATUS_SUCCESS;
}

// Both lengths must be at least 2 bytes. The URB comes from non-paged pool and is freed before
// returning, whatever the request's status.
NTSTATUS GetEndpointStatus(CameraDeviceExtension* extension, const ControlRequest& request,
                           ULONG_PTR* information) {
    // The endpoint is named by a 16-bit input value and its status is 16 bits.
    if (request.in < sizeof(USHORT) || request.out < sizeof(USHORT)) {
        return STATUS_BUFFER_TOO_SMALL;
    }
    auto* urb =
        static_cast<URB*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), GENERIC_POOL_TAG));
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    // Read as little-endian from the first two input bytes, so 0x81, 0x00 names 0x0081. This has
    // to happen before the request is built, because the same buffer becomes the transfer buffer
    // and the two status bytes overwrite this input.
    USHORT endpoint = static_cast<USHORT>(request.buffer[0] | request.buffer[1] << 8);
    UsbBuildGetStatusRequest(urb, URB_FUNCTION_GET_STATUS_FROM_ENDPOINT, endpoint, request.buffer,
                             nullptr);
    NTSTATUS status = SubmitUrbSynchronously(extension, urb);
    ExFreePool(urb);
    *information = request.out;
    return status;
}

// Copies the device descriptor saved in the extension, so no bus request is made. An output of 18
// returns 18 bytes and 17 fails.
NTSTATUS GetDeviceDescriptor(CameraDeviceExtension* extension, const ControlRequest& request,
                             ULONG_PTR* information) {
    if (request.out < sizeof(USB_DEVICE_DESCRIPTOR)) {
        return STATUS_INVALID_PARAMETER;
    }
    RtlCopyMemory(request.buffer, &extension->device_descriptor, sizeof(USB_DEVICE_DESCRIPTOR));
    *information = sizeof(USB_DEVICE_DESCRIPTOR);
    return STATUS_SUCCESS;
}

} // namespace

// Every request is completed here before returning, so no handler leaves an IRP pending. The count
// stays 0 on each failing path shown, because the handlers return before setting it.
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp) {
    CameraDeviceExtension* extension = CameraExtension(device);
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    const ControlRequest request{static_cast<UCHAR*>(irp->AssociatedIrp.SystemBuffer),
                                 stack->Parameters.DeviceIoControl.InputBufferLength,
                                 stack->Parameters.DeviceIoControl.OutputBufferLength};
    ULONG_PTR information = 0;
    NTSTATUS status;
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_ZARNUSB_GET_CONFIG_DESCRIPTOR:
        status = GetConfigurationDescriptor(extension, request, &information);
        break;
    case IOCTL_ZARNUSB_RESET_PORT:
        // The port reset reports success with no bytes, whatever the internal request returned.
        CallUsbSynchronously(extension, IOCTL_INTERNAL_USB_RESET_PORT, nullptr);
        status = STATUS_SUCCESS;
        break;
    case IOCTL_ZARNUSB_RESET_PIPE:
        status = ResetPipe(extension, request, &information);
        break;
    case IOCTL_ZARNUSB_UNSUPPORTED_4:
    case IOCTL_ZARNUSB_UNSUPPORTED_5:
        status = STATUS_NOT_SUPPORTED;
        break;
    case IOCTL_ZARNUSB_GET_VERSION:
        status = GetVersion(request, &information);
        break;
    case IOCTL_ZARNUSB_GET_ENDPOINT_STATUS:
        status = GetEndpointStatus(extension, request, &information);
        break;
    case IOCTL_ZARNUSB_GET_DEVICE_DESCRIPTOR:
        status = GetDeviceDescriptor(extension, request, &information);
        break;
    // Unknown codes, including the two codes the tests send that have no case here, fail as
    // invalid parameter rather than not supported.
    default:
        status = STATUS_INVALID_PARAMETER;
        break;
    }
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}
