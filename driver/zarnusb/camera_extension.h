// What the driver's sources share: the per-device extension, the context
// of one read or write, and the routines handed to zarnbase.
#ifndef DRIVER_ZARNUSB_CAMERA_EXTENSION_H
#define DRIVER_ZARNUSB_CAMERA_EXTENSION_H

#include "driver/zarnbase/zarnbase.h"
#include "driver/zarnusb/zarnusb.h"

struct CameraDeviceExtension {
    DEVICE_OBJECT* device_object;
    DEVICE_OBJECT* lower_device;
    DEVICE_OBJECT* physical_device;
    RemoveLock remove_lock;
    UNICODE_STRING interface_name; // owned
    RequestQueue queue;            // reads and writes, one at a time
    GenericExtension* generic;     // follows this record
    LONG open_count;
    USB_DEVICE_DESCRIPTOR device_descriptor;
    USBD_CONFIGURATION_HANDLE configuration_handle;
    USB_CONFIGURATION_DESCRIPTOR* configuration; // owned, kept until stop
    ULONG configuration_length;                  // bytes the device delivered
    USHORT string_language;
    USBD_PIPE_HANDLE in_pipe;  // endpoint 0x81
    USBD_PIPE_HANDLE out_pipe; // endpoint 0x01
    LONG read_failures;
    LONG write_failures;
    ULONG maximum_transfer_size;
};

// One read or write on its way through its 4096-byte segments.
struct TransferContext {
    URB urb;
    char* next_address;
    ULONG remaining;
    MDL* partial;
    ULONG transferred;
};

inline CameraDeviceExtension* CameraExtension(DEVICE_OBJECT* device) {
    return static_cast<CameraDeviceExtension*>(device->DeviceExtension);
}

NTSTATUS OnStartDevice(DEVICE_OBJECT* device, CM_PARTIAL_RESOURCE_LIST* raw,
                       CM_PARTIAL_RESOURCE_LIST* translated);
void OnStopDevice(DEVICE_OBJECT* device, BOOLEAN reachable);
void OnRemoveDevice(DEVICE_OBJECT* device);
void OnStartIo(DEVICE_OBJECT* device, IRP* irp);
NTSTATUS DispatchDeviceControl(DEVICE_OBJECT* device, IRP* irp);

// Sends an internal device control request down and waits for it; the
// result is the request's status.
NTSTATUS CallUsbSynchronously(CameraDeviceExtension* extension, ULONG control_code, URB* urb);
inline NTSTATUS SubmitUrbSynchronously(CameraDeviceExtension* extension, URB* urb) {
    return CallUsbSynchronously(extension, IOCTL_INTERNAL_USB_SUBMIT_URB, urb);
}

#endif
