// Starting, stopping and removing the device: descriptors and strings are
// read, the one interface is configured and its two bulk pipes kept.
#include "driver/zarnusb/camera_extension.h"

namespace {

// Large enough for any string descriptor, since bLength is a single byte.
constexpr ULONG kStringBufferSize = 256;

NTSTATUS ReadDescriptor(CameraDeviceExtension* extension, UCHAR type, UCHAR index, USHORT language,
                        void* buffer, ULONG length, ULONG* delivered) {
    URB urb;
    UsbBuildGetDescriptorRequest(&urb, sizeof(URB_CONTROL_DESCRIPTOR_REQUEST), type, index,
                                 language, buffer, nullptr, length);
    NTSTATUS status = SubmitUrbSynchronously(extension, &urb);
    *delivered = NT_SUCCESS(status) ? urb.UrbControlDescriptorRequest.TransferBufferLength : 0;
    return status;
}

// String descriptor index in the device's first language, as a counted
// string from paged pool (freed with ExFreePool).
NTSTATUS ReadString(CameraDeviceExtension* extension, UCHAR index, UNICODE_STRING* text) {
    // The device's first language is read once from the language list at index 0 and cached. Bytes
    // 2 and 3 form it low byte first, e.g. 0x34 and 0x12 give 0x1234. If the list is shorter than
    // 4 bytes, language 0 is used for the string.
    auto* buffer = static_cast<UCHAR*>(
        ExAllocatePoolWithTag(NonPagedPool, kStringBufferSize, GENERIC_POOL_TAG));
    if (buffer == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG delivered = 0;
    NTSTATUS status = STATUS_SUCCESS;
    if (extension->string_language == 0) {
        RtlZeroMemory(buffer, kStringBufferSize);
        status = ReadDescriptor(extension, USB_STRING_DESCRIPTOR_TYPE, 0, 0, buffer,
                                kStringBufferSize, &delivered);
        if (NT_SUCCESS(status) && delivered >= 4) {
            extension->string_language = static_cast<USHORT>(buffer[2] | buffer[3] << 8);
        }
    }
    if (NT_SUCCESS(status)) {
        RtlZeroMemory(buffer, kStringBufferSize);
        status = ReadDescriptor(extension, USB_STRING_DESCRIPTOR_TYPE, index,
                                extension->string_language, buffer, kStringBufferSize, &delivered);
    }
    // bLength counts the two header bytes; a device may claim more than it sent.
    ULONG length = buffer[0] < delivered ? buffer[0] : delivered;
    // The length is the smaller of bLength and the bytes delivered. Anything under the 2-byte
    // header is a data error, while a failed read keeps its own status.
    if (NT_SUCCESS(status) && length < 2) {
        status = STATUS_DEVICE_DATA_ERROR;
    }
    if (NT_SUCCESS(status)) {
        // An odd trailing byte is dropped: length 9 gives (9 - 2) / 2 = 3 characters.
        ULONG characters = (length - 2) / 2;
        auto* characters_out = static_cast<WCHAR*>(
            ExAllocatePoolWithTag(PagedPool, (characters + 1) * sizeof(WCHAR), GENERIC_POOL_TAG));
        if (characters_out == nullptr) {
            status = STATUS_INSUFFICIENT_RESOURCES;
        } else {
            for (ULONG i = 0; i < characters; ++i) {
                // Each character is assembled from its two bytes, low byte first.
                characters_out[i] = static_cast<WCHAR>(buffer[2 + 2 * i] | buffer[3 + 2 * i] << 8);
            }
            characters_out[characters] = 0;
            text->Buffer = characters_out;
            text->Length = static_cast<USHORT>(characters * sizeof(WCHAR));
            // MaximumLength counts the terminating zero that Length leaves out.
            text->MaximumLength = static_cast<USHORT>(text->Length + sizeof(WCHAR));
        }
    }
    // The scratch buffer is freed on every path; text is written only on success.
    ExFreePool(buffer);
    return status;
}

// Prints the device's string index with format (one %ws): what the device
// says goes to the debugger with its control characters replaced.
void PrintString(CameraDeviceExtension* extension, UCHAR index, const char* format) {
    // Index 0 means the device has no such string. A failed read skips the print and does not
    // affect the caller.
    if (index == 0) {
        return;
    }
    UNICODE_STRING text{};
    if (!NT_SUCCESS(ReadString(extension, index, &text))) {
        return;
    }
    for (USHORT i = 0; i < text.Length / sizeof(WCHAR); ++i) {
        WCHAR c = text.Buffer[i];
        // The C0 and C1 control ranges become '?', so the device's text cannot reshape the
        // debugger output.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            text.Buffer[i] = u'?';
        }
    }
    DbgPrint(format, text.Buffer);
    ExFreePool(text.Buffer);
}

// Reads the configuration descriptor: its first 9 bytes, then all of it.
NTSTATUS ReadConfiguration(CameraDeviceExtension* extension,
                           USB_CONFIGURATION_DESCRIPTOR** configuration, ULONG* length) {
    // The 9-byte head is read first to learn wTotalLength, the size of the whole descriptor set.
    USB_CONFIGURATION_DESCRIPTOR head{};
    ULONG delivered = 0;
    NTSTATUS status = ReadDescriptor(extension, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, &head,
                                     sizeof head, &delivered);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A short head, a wrong bLength or a total smaller than the head means there is nothing valid
    // to read in full.
    if (delivered < sizeof head || head.bLength != sizeof head || head.wTotalLength < sizeof head) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    auto* whole = static_cast<USB_CONFIGURATION_DESCRIPTOR*>(
        ExAllocatePoolWithTag(NonPagedPool, head.wTotalLength, GENERIC_POOL_TAG));
    if (whole == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    RtlZeroMemory(whole, head.wTotalLength);
    status = ReadDescriptor(extension, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, whole,
                            head.wTotalLength, &delivered);
    // The second read must repeat the total the head announced.
    if (NT_SUCCESS(status) &&
        (delivered < sizeof head || whole->wTotalLength != head.wTotalLength)) {
        status = STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    if (!NT_SUCCESS(status)) {
        ExFreePool(whole);
        return status;
    }
    // What was not delivered is not part of the descriptor.
    whole->wTotalLength = static_cast<USHORT>(delivered);
    *configuration = whole;
    *length = delivered;
    // The caller owns *configuration and frees it with ExFreePool. wTotalLength now bounds later
    // parsing to the delivered bytes, e.g. a total of 32 with 25 delivered becomes 25.
    return STATUS_SUCCESS;
}

// The camera's interface has exactly the bulk endpoints 0x81 and then 0x01,
// in the two endpoint descriptors that follow it.
bool HasCameraEndpoints(USB_CONFIGURATION_DESCRIPTOR* configuration,
                        USB_INTERFACE_DESCRIPTOR* interface) {
    if (interface->bNumEndpoints != 2) {
        return false;
    }
    auto* bytes = reinterpret_cast<UCHAR*>(configuration);
    // first is the offset of the first endpoint descriptor: the interface's offset plus its own
    // length, e.g. 9 + 9 = 18.
    size_t first =
        static_cast<size_t>(reinterpret_cast<UCHAR*>(interface) - bytes) + interface->bLength;
    // Both endpoint descriptors must lie within the delivered bytes before they are read.
    if (first + 2 * sizeof(USB_ENDPOINT_DESCRIPTOR) > configuration->wTotalLength) {
        return false;
    }
    auto* in = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(bytes + first);
    auto* out = reinterpret_cast<USB_ENDPOINT_DESCRIPTOR*>(bytes + first + sizeof *in);
    return in->bEndpointAddress == 0x81 &&
           (in->bmAttributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_BULK &&
           out->bEndpointAddress == 0x01 &&
           (out->bmAttributes & USB_ENDPOINT_TYPE_MASK) == USB_ENDPOINT_TYPE_BULK;
}

NTSTATUS SelectConfiguration(CameraDeviceExtension* extension,
                             USB_CONFIGURATION_DESCRIPTOR* configuration) {
    // The -1 wildcards select the first interface descriptor in the configuration.
    USB_INTERFACE_DESCRIPTOR* interface =
        USBD_ParseConfigurationDescriptorEx(configuration, configuration, -1, -1, -1, -1, -1);
    if (interface == nullptr) {
        return STATUS_DEVICE_CONFIGURATION_ERROR;
    }
    PrintString(extension, interface->iInterface, "ZARNUSB - Selecting interface named %ws\n");
    USBD_INTERFACE_LIST_ENTRY list[2] = {{interface, nullptr}, {nullptr, nullptr}};
    // The request fills list[0].Interface with the pipe information that is adjusted below and
    // read back after submission.
    URB* urb = USBD_CreateConfigurationRequestEx(configuration, list);
    if (urb == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    PrintString(extension, interface->iInterface, "ZARNUSB - not sure that I get this. %ws\n");
    NTSTATUS status = STATUS_DEVICE_CONFIGURATION_ERROR;
    // Without the expected endpoints the request is not sent and the status stays
    // STATUS_DEVICE_CONFIGURATION_ERROR.
    if (HasCameraEndpoints(configuration, interface)) {
        USBD_INTERFACE_INFORMATION* pipes = list[0].Interface;
        for (ULONG i = 0; i < pipes->NumberOfPipes; ++i) {
            pipes->Pipes[i].MaximumTransferSize = kZarnusbMaximumTransferSize;
        }
        extension->maximum_transfer_size = kZarnusbMaximumTransferSize;
        status = SubmitUrbSynchronously(extension, urb);
        if (NT_SUCCESS(status)) {
            extension->configuration_handle = urb->UrbSelectConfiguration.ConfigurationHandle;
            // The pipes come back in endpoint order, which HasCameraEndpoints checked as 0x81 then
            // 0x01.
            extension->in_pipe = pipes->Pipes[0].PipeHandle;
            extension->out_pipe = pipes->Pipes[1].PipeHandle;
        }
    }
    // The URB is freed on every path once it has been built; the handle and pipes are stored only
    // on success.
    ExFreePool(urb);
    return status;
}

} // namespace

NTSTATUS CallUsbSynchronously(CameraDeviceExtension* extension, ULONG control_code, URB* urb) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io_status{};
    // TRUE makes this an internal control request. The event and io_status are set on completion,
    // and the URB travels in Argument1 of the location below.
    IRP* irp = IoBuildDeviceIoControlRequest(control_code, extension->lower_device, nullptr, 0,
                                             nullptr, 0, TRUE, &done, &io_status);
    if (irp == nullptr) {
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS status = IoCallDriver(extension->lower_device, irp);
    if (status == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    // The request's status comes from io_status, filled in at completion, rather than from
    // IoCallDriver.
    return io_status.Status;
}

NTSTATUS OnStartDevice(DEVICE_OBJECT* device, CM_PARTIAL_RESOURCE_LIST*,
                       CM_PARTIAL_RESOURCE_LIST*) {
    PAGED_CODE();
    CameraDeviceExtension* extension = CameraExtension(device);
    ULONG delivered = 0;
    NTSTATUS status =
        ReadDescriptor(extension, USB_DEVICE_DESCRIPTOR_TYPE, 0, 0, &extension->device_descriptor,
                       sizeof extension->device_descriptor, &delivered);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    // A short device descriptor is refused, so the string indexes read next are whole.
    if (delivered < sizeof extension->device_descriptor) {
        return STATUS_DEVICE_DATA_ERROR;
    }
    const USB_DEVICE_DESCRIPTOR& descriptor = extension->device_descriptor;
    PrintString(extension, descriptor.iManufacturer, "ZARNUSB - Configuring device from %ws\n");
    PrintString(extension, descriptor.iProduct, "ZARNUSB - Product is %ws\n");
    PrintString(extension, descriptor.iSerialNumber, "ZARNUSB - Serial number is %ws\n");

    USB_CONFIGURATION_DESCRIPTOR* configuration = nullptr;
    ULONG length = 0;
    status = ReadConfiguration(extension, &configuration, &length);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    PrintString(extension, configuration->iConfiguration,
                "ZARNUSB - Selecting configuration named %ws\n");
    // The configuration is kept only if selecting it succeeds; otherwise it is freed here. On
    // success the extension owns it until OnStopDevice.
    status = SelectConfiguration(extension, configuration);
    if (!NT_SUCCESS(status)) {
        ExFreePool(configuration);
        return status;
    }
    extension->configuration = configuration;
    extension->configuration_length = length;
    return STATUS_SUCCESS;
}

void OnStopDevice(DEVICE_OBJECT* device, BOOLEAN reachable) {
    PAGED_CODE();
    CameraDeviceExtension* extension = CameraExtension(device);
    // The device is deconfigured and its interface disabled only when reachable. The
    // configuration, handle and pipes are cleared in every case, so no stale handle outlives a
    // stop.
    if (reachable) {
        // A select-configuration request without a configuration deconfigures.
        URB urb;
        // Zeroing leaves the configuration descriptor pointer null.
        RtlZeroMemory(&urb, sizeof urb);
        urb.UrbHeader.Length = sizeof(URB_SELECT_CONFIGURATION);
        urb.UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
        SubmitUrbSynchronously(extension, &urb);
        IoSetDeviceInterfaceState(&extension->interface_name, FALSE);
    }
    if (extension->configuration != nullptr) {
        ExFreePool(extension->configuration);
        extension->configuration = nullptr;
        extension->configuration_length = 0;
    }
    extension->in_pipe = extension->out_pipe = nullptr;
    extension->configuration_handle = nullptr;
}

void OnRemoveDevice(DEVICE_OBJECT* device) {
    PAGED_CODE();
    CameraDeviceExtension* extension = CameraExtension(device);
    // The interface name is freed and nulled so a second pass does nothing. The device is detached
    // before it is deleted.
    if (extension->interface_name.Buffer != nullptr) {
        // A device whose start failed was never stopped: its path goes now.
        IoSetDeviceInterfaceState(&extension->interface_name, FALSE);
        ExFreePool(extension->interface_name.Buffer);
        extension->interface_name.Buffer = nullptr;
    }
    IoDetachDevice(extension->lower_device);
    IoDeleteDevice(device);
}
