/*
 * Simulates one USB port with a camera behind it: a bus device object below the camera's function
 * driver that answers its URBs for descriptors, configuration, pipe control and bulk transfers.
 * Bulk transfers are queued under queue_lock_ and carried one at a time by the carrier thread
 * (TakeNext, then CarryOne), which calls the simulated camera and completes each at
 * DISPATCH_LEVEL. A transfer the camera times out on is parked in unanswered_ until its deadline,
 * an abort or a cancel. Descriptors, pipes, logs and gone_ live under lock_. Unplugging, or a
 * camera reporting no device, fails everything in flight and tells Plug and Play from the system
 * work queue; the destructor then waits for the last handle before sending the removal requests.
 */
#include "driver/usbbus/usb_camera_bus.h"

#include "camera/sim/simulated_camera.h"
#include "camera/wire/usb_device.h"
#include "driver/kernel/simulation.h"

#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// Pipe handles name their endpoint under a mark, so a stale or foreign
// handle is recognised.
constexpr uintptr_t kPipeMark = 0x5A50'0000;
// FailAll's sentinel for every endpoint; EndpointOf yields only 0 to 255 or -1, so it never equals
// a real endpoint.
constexpr USHORT kAllEndpoints = 0xFFFF;
// The only language that string descriptor 0 lists when no string 0 was set.
constexpr USHORT kEnglishLanguage = 0x0409;

// The endpoint address sits in the low byte; for example, endpoint 0x81 gives kPipeMark | 0x81.
USBD_PIPE_HANDLE PipeHandle(uint8_t endpoint) {
    return reinterpret_cast<USBD_PIPE_HANDLE>(kPipeMark | endpoint);
}

// Gives -1 unless every bit above the low byte equals kPipeMark. Such a handle matches no pipe in
// QueueTransfer and is rejected by RESET_PIPE and AbortPipe.
int EndpointOf(USBD_PIPE_HANDLE handle) {
    auto value = reinterpret_cast<uintptr_t>(handle);
    return (value & ~uintptr_t{0xFF}) == kPipeMark ? static_cast<int>(value & 0xFF) : -1;
}

UsbCameraBus* BusOf(DEVICE_OBJECT* device) {
    return ksim::BusOwner<UsbCameraBus>(device);
}

// The URB travels in Argument1 of the current stack location and may be null; Handle rejects a
// null one before any URB path runs.
URB* UrbOf(IRP* irp) {
    return static_cast<URB*>(IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument1);
}

// Completes a URB request: the URB's own status and the request's.
NTSTATUS CompleteUrb(IRP* irp, NTSTATUS status, USBD_STATUS usb_status) {
    if (URB* urb = UrbOf(irp)) {
        urb->UrbHeader.Status = usb_status;
    }
    irp->IoStatus.Status = status;
    // Information stays 0; a bulk transfer's byte count is reported in the URB's
    // TransferBufferLength instead.
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Leaves Information as it came and touches no URB; used for requests that carry none or were
// rejected before a URB was read.
NTSTATUS Complete(IRP* irp, NTSTATUS status) {
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// The bus status of a transfer failed by an abort or by the camera's removal.
USBD_STATUS UsbStatusOfFailure(NTSTATUS status) {
    // STATUS_CANCELLED maps to CANCELED; every other status, such as STATUS_DEVICE_NOT_CONNECTED
    // or STATUS_IO_TIMEOUT, maps to DEVICE_GONE.
    return status == STATUS_CANCELLED ? USBD_STATUS_CANCELED : USBD_STATUS_DEVICE_GONE;
}

// Completes a bulk transfer from the carrier thread, at DISPATCH_LEVEL as a
// host controller's DPC does.
void CompleteFromController(IRP* irp, NTSTATUS status, USBD_STATUS usb_status, size_t moved) {
    // The length is set before completion so the completion routine sees the bytes moved. The IRQL
    // is raised around completion so completion routines run at DISPATCH_LEVEL.
    UrbOf(irp)->UrbBulkOrInterruptTransfer.TransferBufferLength = static_cast<ULONG>(moved);
    KIRQL irql = KfRaiseIrql(DISPATCH_LEVEL);
    CompleteUrb(irp, status, usb_status);
    KfLowerIrql(irql);
}

// A direct buffer wins over the MDL; with neither, the result is null, which callers treat as an
// invalid parameter or a failed transfer.
void* TransferAddress(PVOID buffer, MDL* mdl) {
    if (buffer != nullptr) {
        return buffer;
    }
    return mdl != nullptr ? MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority) : nullptr;
}

// A bulk endpoint descriptor for address, with the maximum packet size stored low byte first.
std::vector<uint8_t> Endpoint(uint8_t address) {
    return {7,
            USB_ENDPOINT_DESCRIPTOR_TYPE,
            address,
            USB_ENDPOINT_TYPE_BULK,
            static_cast<uint8_t>(wire::kBulkMaxPacketSize & 0xFF),
            static_cast<uint8_t>(wire::kBulkMaxPacketSize >> 8),
            0};
}

} // namespace

// A configuration descriptor and one interface descriptor, then a bulk endpoint descriptor for
// each of the camera's two endpoints: 18 + 2 × 7 = 32 bytes, which SelectConfiguration walks to
// build the pipes.
std::vector<uint8_t> UsbCameraBus::CameraConfiguration() {
    std::vector<uint8_t> bytes = {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 32, 0, 1, 1,    0, 0x80, 50,
                                  9, USB_INTERFACE_DESCRIPTOR_TYPE,     0,  0, 2, 0xFF, 0, 0,    0};
    // The in endpoint comes first, so a selection of two pipes gives Pipes[0] to it and Pipes[1]
    // to the out endpoint.
    for (uint8_t address : {wire::kBulkInEndpoint, wire::kBulkOutEndpoint}) {
        std::vector<uint8_t> endpoint = Endpoint(address);
        bytes.insert(bytes.end(), endpoint.begin(), endpoint.end());
    }
    return bytes;
}

UsbCameraBus::UsbCameraBus(std::unique_ptr<sim::SimulatedCamera> camera)
    : camera_(std::move(camera)), configuration_(CameraConfiguration()) {
    // The queue and its lock are ready before CreateBusDevice makes the device reachable and
    // before the carrier thread starts polling them.
    InitializeListHead(&pending_);
    KeInitializeSpinLock(&queue_lock_);
    bus_ = ksim::CreateBusDevice(this, Dispatch);
    ExInitializeWorkItem(&gone_item_, ReportGone, this);
    carrier_ = std::thread([this] { CarryTransfers(); });
}

// The carrier stops first, so no transfer is in the camera's hands. The work queue is then drained
// so that a queued ReportGone, which uses this object, has run before anything is torn down.
UsbCameraBus::~UsbCameraBus() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    work_.notify_all();
    carrier_.join();
    ksim::DrainWorkQueue(); // a reported removal is delivered first
    if (function_device_ != nullptr) {
        // Plug and Play removes a device once the last handle to it is closed.
        while (ReadLongAcquire(&function_device_->ReferenceCount) > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // When the removal was already reported (surprise removal), only REMOVE_DEVICE follows;
        // otherwise QUERY_REMOVE goes first.
        bool was_gone = Gone();
        {
            std::lock_guard<std::mutex> hold(lock_);
            gone_ = true;
        }
        // gone_ is set first, so new submissions fail in Handle instead of joining the queue; this
        // then fails whatever arrived while waiting for the handles.
        FailAll(STATUS_DEVICE_NOT_CONNECTED, kAllEndpoints);
        if (!was_gone) {
            ksim::SendPnp(bus_.physical_device, IRP_MN_QUERY_REMOVE_DEVICE);
        }
        ksim::SendPnp(bus_.physical_device, IRP_MN_REMOVE_DEVICE);
    }
    // This also covers a port whose function device never attached, where gone_ may still be false
    // and transfers may still be queued.
    FailAll(STATUS_DEVICE_NOT_CONNECTED, kAllEndpoints);
    ksim::DrainWorkQueue();
    ksim::DeleteBusDevice(bus_);
}

void UsbCameraBus::SetConfigurationDescriptor(std::vector<uint8_t> configuration) {
    std::lock_guard<std::mutex> hold(lock_);
    configuration_ = std::move(configuration);
}

void UsbCameraBus::SetDeviceDescriptor(std::vector<uint8_t> device) {
    std::lock_guard<std::mutex> hold(lock_);
    device_descriptor_ = std::move(device);
}

void UsbCameraBus::SetString(uint8_t index, const std::u16string& text) {
    // The text is capped at 126 UTF-16 units so the length byte, 2 + 2 × 126 = 252, fits. For
    // example, "Cam" gives length 8 followed by three little-endian units.
    size_t characters = text.size() < 126 ? text.size() : 126;
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(2 + 2 * characters),
                                  USB_STRING_DESCRIPTOR_TYPE};
    for (size_t i = 0; i < characters; ++i) {
        bytes.push_back(static_cast<uint8_t>(text[i] & 0xFF));
        bytes.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
    SetStringDescriptor(index, std::move(bytes));
}

void UsbCameraBus::SetStringDescriptor(uint8_t index, std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    strings_[index] = std::move(bytes);
}

// HoldUnanswered adds 1 ms per 64 bytes of the held transfer to this base.
void UsbCameraBus::SetUnansweredLimit(std::chrono::milliseconds base) {
    std::lock_guard<std::mutex> hold(lock_);
    unanswered_limit_ = base;
}

// AddDevice stacks the function device on the physical one, and IoGetAttachedDevice takes the top
// of that stack. When the start fails, removal is sent and function_device_ is cleared, so the
// destructor skips the handle wait and the removal sequence and MarkGone queues no report.
NTSTATUS UsbCameraBus::Attach(DRIVER_OBJECT* function_driver) {
    function_driver_ = function_driver;
    NTSTATUS status = ksim::AddDevice(function_driver, bus_.physical_device);
    if (!NT_SUCCESS(status)) {
        return status;
    }
    function_device_ = IoGetAttachedDevice(bus_.physical_device);
    status = ksim::SendPnp(bus_.physical_device, IRP_MN_START_DEVICE).status;
    if (!NT_SUCCESS(status)) {
        ksim::SendPnp(bus_.physical_device, IRP_MN_REMOVE_DEVICE);
        function_device_ = nullptr;
    }
    return status;
}

// Unplugging is what a vanished camera does too: fail what is in flight and report the loss.
void UsbCameraBus::Unplug() {
    MarkGone();
}

bool UsbCameraBus::Gone() const {
    std::lock_guard<std::mutex> hold(lock_);
    return gone_;
}

// The device is gone: what is in flight fails, and Plug and Play hears of
// it from the system's worker thread (never from the thread that noticed).
void UsbCameraBus::MarkGone() {
    {
        // Only the first caller goes on, so gone_item_ is queued at most once. Without a function
        // device there is no stack to tell.
        std::lock_guard<std::mutex> hold(lock_);
        if (gone_) {
            return;
        }
        gone_ = true;
    }
    FailAll(STATUS_DEVICE_NOT_CONNECTED, kAllEndpoints);
    if (function_device_ != nullptr) {
        ExQueueWorkItem(&gone_item_, DelayedWorkQueue);
    }
}

// This runs on the system's worker thread; the destructor drains that queue, so the bus is still
// alive here.
void UsbCameraBus::ReportGone(PVOID context) {
    auto* bus = static_cast<UsbCameraBus*>(context);
    ksim::ReportDeviceGone(bus->bus_.physical_device);
}

std::vector<UsbCameraBus::BulkTransfer> UsbCameraBus::BulkTransfers() const {
    std::lock_guard<std::mutex> hold(lock_);
    return bulk_log_;
}

std::vector<USHORT> UsbCameraBus::UrbFunctions() const {
    std::lock_guard<std::mutex> hold(lock_);
    return urb_log_;
}

int UsbCameraBus::PortResets() const {
    std::lock_guard<std::mutex> hold(lock_);
    return port_resets_;
}

// The count is the parked unanswered transfer plus the queued ones; a transfer the carrier holds
// at the moment is in neither.
size_t UsbCameraBus::PendingTransfers() {
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    size_t count = unanswered_ != nullptr ? 1 : 0;
    for (LIST_ENTRY* entry = pending_.Flink; entry != &pending_; entry = entry->Flink) {
        ++count;
    }
    KfReleaseSpinLock(&queue_lock_, irql);
    return count;
}

NTSTATUS UsbCameraBus::Dispatch(DEVICE_OBJECT* device, IRP* irp) {
    return BusOf(device)->Handle(irp);
}

// Power and Plug and Play go to their handlers; only internal device control is served beyond
// them. While gone, every URB fails at once, and a bulk URB also reports 0 bytes moved.
NTSTATUS UsbCameraBus::Handle(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MajorFunction) {
    case IRP_MJ_PNP:
        return HandlePnp(irp);
    case IRP_MJ_POWER:
        return HandlePower(irp);
    case IRP_MJ_INTERNAL_DEVICE_CONTROL:
        break;
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
    switch (stack->Parameters.DeviceIoControl.IoControlCode) {
    case IOCTL_INTERNAL_USB_SUBMIT_URB: {
        URB* urb = UrbOf(irp);
        if (urb == nullptr) {
            return Complete(irp, STATUS_INVALID_PARAMETER);
        }
        if (Gone()) {
            if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
                urb->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
            }
            return CompleteUrb(irp, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
        }
        return HandleUrb(irp, urb);
    }
    case IOCTL_INTERNAL_USB_RESET_PORT: {
        std::lock_guard<std::mutex> hold(lock_);
        // Resets are counted even when the device is gone, where they fail.
        port_resets_++;
        NTSTATUS status = gone_ ? STATUS_DEVICE_NOT_CONNECTED : STATUS_SUCCESS;
        return Complete(irp, status);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

NTSTATUS UsbCameraBus::HandlePnp(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    switch (stack->MinorFunction) {
    // Removable and SurpriseRemovalOK let the device be pulled without a prior query.
    case IRP_MN_QUERY_CAPABILITIES: {
        DEVICE_CAPABILITIES* capabilities = stack->Parameters.DeviceCapabilities.Capabilities;
        capabilities->Removable = 1;
        capabilities->SurpriseRemovalOK = 1;
        ksim::MapSystemPowerStates(capabilities);
        return Complete(irp, STATUS_SUCCESS);
    }
    default:
        // Requests the bus does not handle keep the status they came with.
        return Complete(irp, ksim::IsPnpStateChange(stack->MinorFunction) ? STATUS_SUCCESS
                                                                          : irp->IoStatus.Status);
    }
}

NTSTATUS UsbCameraBus::HandlePower(IRP* irp) {
    IO_STACK_LOCATION* stack = IoGetCurrentIrpStackLocation(irp);
    // The next power request is started before completing, as every power path here completes at
    // once.
    PoStartNextPowerIrp(irp);
    switch (stack->MinorFunction) {
    case IRP_MN_SET_POWER:
    case IRP_MN_QUERY_POWER:
        return Complete(irp, STATUS_SUCCESS);
    default:
        // The camera cannot wake the system and keeps no power sequence.
        return Complete(irp, STATUS_NOT_SUPPORTED);
    }
}

NTSTATUS UsbCameraBus::HandleUrb(IRP* irp, URB* urb) {
    USHORT function = urb->UrbHeader.Function;
    {
        // Bulk transfers are logged separately in bulk_log_ by QueueTransfer, and only those on a
        // known pipe with data.
        std::lock_guard<std::mutex> hold(lock_);
        if (function != URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
            urb_log_.push_back(function);
        }
    }
    NTSTATUS status;
    switch (function) {
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
        return QueueTransfer(irp, urb);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        status = GetDescriptor(urb);
        break;
    case URB_FUNCTION_SELECT_CONFIGURATION:
        status = SelectConfiguration(urb);
        break;
    case URB_FUNCTION_ABORT_PIPE:
        status = AbortPipe(urb);
        break;
    case URB_FUNCTION_RESET_PIPE:
        // Only the handle's mark is checked: pipes_ is not looked up and no queued transfer is
        // touched.
        status = EndpointOf(urb->UrbPipeRequest.PipeHandle) >= 0 ? STATUS_SUCCESS
                                                                 : STATUS_INVALID_PARAMETER;
        break;
    case URB_FUNCTION_GET_STATUS_FROM_ENDPOINT: {
        // Endpoints are never halted: the status word is 0.
        URB_CONTROL_GET_STATUS_REQUEST& request = urb->UrbControlGetStatusRequest;
        void* buffer = TransferAddress(request.TransferBuffer, request.TransferBufferMDL);
        if (buffer == nullptr || request.TransferBufferLength < 2) {
            status = STATUS_INVALID_PARAMETER;
        } else {
            memset(buffer, 0, 2);
            request.TransferBufferLength = 2;
            status = STATUS_SUCCESS;
        }
        break;
    }
    default:
        status = STATUS_NOT_SUPPORTED;
        break;
    }
    // Every failure reports USBD_STATUS_INVALID_PARAMETER as the URB status, whatever the reason.
    return CompleteUrb(irp, status,
                       NT_SUCCESS(status) ? USBD_STATUS_SUCCESS : USBD_STATUS_INVALID_PARAMETER);
}

// The device descriptor is the one set by SetDeviceDescriptor, else the camera's. Only
// configuration index 0 exists, and string index 0 falls back to the language list. The copy is
// cut to the caller's length: asking for 9 bytes of the 32-byte configuration copies 9 and reports
// 9.
NTSTATUS UsbCameraBus::GetDescriptor(URB* urb) {
    URB_CONTROL_DESCRIPTOR_REQUEST& request = urb->UrbControlDescriptorRequest;
    std::vector<uint8_t> bytes;
    {
        std::lock_guard<std::mutex> hold(lock_);
        switch (request.DescriptorType) {
        case USB_DEVICE_DESCRIPTOR_TYPE:
            if (!device_descriptor_.empty() || camera_ == nullptr) {
                bytes = device_descriptor_;
            } else {
                bytes = camera_->DeviceDescriptor();
            }
            break;
        case USB_CONFIGURATION_DESCRIPTOR_TYPE:
            if (request.Index == 0) {
                bytes = configuration_;
            }
            break;
        case USB_STRING_DESCRIPTOR_TYPE:
            if (auto found = strings_.find(request.Index); found != strings_.end()) {
                bytes = found->second;
            } else if (request.Index == 0) {
                bytes = {4, USB_STRING_DESCRIPTOR_TYPE, kEnglishLanguage & 0xFF,
                         kEnglishLanguage >> 8};
            }
            break;
        default:
            break;
        }
    }
    void* buffer = TransferAddress(request.TransferBuffer, request.TransferBufferMDL);
    if (bytes.empty() || buffer == nullptr) {
        // The device stalls a request for a descriptor it does not have.
        request.TransferBufferLength = 0;
        return STATUS_UNSUCCESSFUL;
    }
    size_t length =
        bytes.size() < request.TransferBufferLength ? bytes.size() : request.TransferBufferLength;
    memcpy(buffer, bytes.data(), length);
    request.TransferBufferLength = static_cast<ULONG>(length);
    return STATUS_SUCCESS;
}

NTSTATUS UsbCameraBus::SelectConfiguration(URB* urb) {
    URB_SELECT_CONFIGURATION& request = urb->UrbSelectConfiguration;
    std::lock_guard<std::mutex> hold(lock_);
    // Pipes are cleared before any check, so a failed or empty selection leaves no pipe usable.
    pipes_.clear();
    if (request.ConfigurationDescriptor == nullptr) {
        return STATUS_SUCCESS; // deconfigured
    }
    // The endpoints follow the first interface of the device's configuration.
    std::vector<Pipe> endpoints;
    bool in_interface = false;
    // The walk steps by each descriptor's own length byte and stops at a length below 2, which
    // would not advance, or at the end. With CameraConfiguration the interface sits at offset 9
    // and the endpoints at 18 and 25.
    for (size_t at = 0; at + 2 <= configuration_.size() && configuration_[at] >= 2;
         at += configuration_[at]) {
        uint8_t type = configuration_[at + 1];
        if (type == USB_INTERFACE_DESCRIPTOR_TYPE) {
            if (in_interface) {
                break;
            }
            in_interface = true;
        } else if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && in_interface &&
                   at + 7 <= configuration_.size()) {
            endpoints.push_back(
                Pipe{configuration_[at + 2],
                     static_cast<uint16_t>(configuration_[at + 4] | configuration_[at + 5] << 8)});
        }
    }
    USBD_INTERFACE_INFORMATION& interface = request.Interface;
    // The caller may ask for fewer pipes than the interface has; the pipes are given in descriptor
    // order, always typed as bulk.
    if (interface.NumberOfPipes > endpoints.size()) {
        return STATUS_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < interface.NumberOfPipes; ++i) {
        USBD_PIPE_INFORMATION& pipe = interface.Pipes[i];
        pipe.EndpointAddress = endpoints[i].endpoint;
        pipe.MaximumPacketSize = endpoints[i].packet_size;
        pipe.PipeType = UsbdPipeTypeBulk;
        pipe.PipeHandle = PipeHandle(endpoints[i].endpoint);
        pipes_.push_back(endpoints[i]);
    }
    // Both handles point at members of this object and stay valid only while it lives.
    interface.InterfaceHandle = &pipes_;
    request.ConfigurationHandle = &configuration_;
    return STATUS_SUCCESS;
}

// A transfer is known only when its endpoint is a selected pipe and its direction flag matches the
// endpoint's direction bit; an IN transfer on the out endpoint is rejected. Zero-length transfers
// complete at once and are not logged.
NTSTATUS UsbCameraBus::QueueTransfer(IRP* irp, URB* urb) {
    URB_TRANSFER& transfer = urb->UrbBulkOrInterruptTransfer;
    int endpoint = EndpointOf(transfer.PipeHandle);
    bool known = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        for (const Pipe& pipe : pipes_) {
            known = known || pipe.endpoint == endpoint;
        }
        bool in = (transfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
        known = known && in == ((endpoint & USB_ENDPOINT_DIRECTION_IN) != 0);
        if (known && transfer.TransferBufferLength > 0) {
            bulk_log_.push_back(
                BulkTransfer{static_cast<uint8_t>(endpoint), transfer.TransferBufferLength});
        }
    }
    if (!known) {
        transfer.TransferBufferLength = 0;
        return CompleteUrb(irp, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PIPE_HANDLE);
    }
    if (transfer.TransferBufferLength == 0) {
        return CompleteUrb(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
    // Once the request is marked pending, STATUS_PENDING is returned even when it is completed
    // right here.
    IoMarkIrpPending(irp);
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    IoSetCancelRoutine(irp, CancelTransfer);
    // The cancel routine is set and the request inserted under queue_lock_. If a cancel already
    // claimed the routine, it waits for this lock and then finds the request in the list to
    // remove.
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        KfReleaseSpinLock(&queue_lock_, irql);
        transfer.TransferBufferLength = 0;
        CompleteUrb(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        return STATUS_PENDING;
    }
    InsertTailList(&pending_, &irp->Tail.Overlay.ListEntry);
    KfReleaseSpinLock(&queue_lock_, irql);
    // This wakes the carrier from its 1 ms wait.
    work_.notify_all();
    return STATUS_PENDING;
}

NTSTATUS UsbCameraBus::AbortPipe(URB* urb) {
    int endpoint = EndpointOf(urb->UrbPipeRequest.PipeHandle);
    if (endpoint < 0) {
        return STATUS_INVALID_PARAMETER;
    }
    // This fails the queued and parked transfers of that endpoint, and flags the one being carried
    // for HoldUnanswered.
    FailAll(STATUS_CANCELLED, static_cast<USHORT>(endpoint));
    return STATUS_SUCCESS;
}

// The request is either parked in unanswered_ or linked in pending_, or self-linked by TakeNext,
// where removing it changes nothing. The notify lets the carrier move on once a parked transfer is
// cancelled.
void UsbCameraBus::CancelTransfer(DEVICE_OBJECT* device, IRP* irp) {
    IoReleaseCancelSpinLock(irp->CancelIrql);
    UsbCameraBus* bus = BusOf(device);
    KIRQL irql = KfAcquireSpinLock(&bus->queue_lock_);
    if (bus->unanswered_ == irp) {
        bus->unanswered_ = nullptr;
    } else {
        RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    }
    KfReleaseSpinLock(&bus->queue_lock_, irql);
    UrbOf(irp)->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
    CompleteUrb(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED);
    bus->work_.notify_all();
}

// Each request is claimed by clearing its cancel routine; one whose routine is already gone is
// left for CancelTransfer. Completion happens after the spinlock is released. The transfer the
// carrier holds cannot be taken here, so the status is stored in carrying_abort_, which is
// consulted only if the camera leaves it unanswered.
void UsbCameraBus::FailAll(NTSTATUS status, USHORT only_endpoint) {
    auto matches = [only_endpoint](IRP* irp) {
        return only_endpoint == kAllEndpoints ||
               EndpointOf(UrbOf(irp)->UrbBulkOrInterruptTransfer.PipeHandle) == only_endpoint;
    };
    std::vector<IRP*> failed;
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    if (carrying_endpoint_ >= 0 &&
        (only_endpoint == kAllEndpoints || carrying_endpoint_ == only_endpoint)) {
        carrying_abort_ = status;
    }
    if (unanswered_ != nullptr && matches(unanswered_) &&
        IoSetCancelRoutine(unanswered_, nullptr) != nullptr) {
        failed.push_back(unanswered_);
        unanswered_ = nullptr;
    }
    LIST_ENTRY* entry = pending_.Flink;
    while (entry != &pending_) {
        LIST_ENTRY* next = entry->Flink;
        IRP* irp = ksim::QueuedRequest(entry);
        if (matches(irp) && IoSetCancelRoutine(irp, nullptr) != nullptr) {
            RemoveEntryList(entry);
            failed.push_back(irp);
        }
        entry = next;
    }
    KfReleaseSpinLock(&queue_lock_, irql);
    const USBD_STATUS usb_status = UsbStatusOfFailure(status);
    for (IRP* irp : failed) {
        UrbOf(irp)->UrbBulkOrInterruptTransfer.TransferBufferLength = 0;
        CompleteUrb(irp, status, usb_status);
    }
    work_.notify_all();
}

// The next transfer to carry; none while the camera leaves one unanswered,
// which fails once its time is up.
IRP* UsbCameraBus::TakeNext() {
    IRP* expired = nullptr;
    IRP* taken = nullptr;
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    if (unanswered_ != nullptr) {
        // Expiry is noticed only when the carrier polls, about every millisecond while idle.
        if (Clock::now() >= unanswered_deadline_ &&
            IoSetCancelRoutine(unanswered_, nullptr) != nullptr) {
            expired = unanswered_;
            unanswered_ = nullptr;
        }
    } else {
        while (taken == nullptr && !IsListEmpty(&pending_)) {
            LIST_ENTRY* entry = RemoveHeadList(&pending_);
            IRP* irp = ksim::QueuedRequest(entry);
            if (IoSetCancelRoutine(irp, nullptr) != nullptr) {
                taken = irp;
                // The carried endpoint is recorded so FailAll can flag an abort while the carrier
                // works without the lock.
                carrying_endpoint_ = EndpointOf(UrbOf(irp)->UrbBulkOrInterruptTransfer.PipeHandle);
                carrying_abort_ = STATUS_SUCCESS;
            } else {
                InitializeListHead(entry); // its cancel routine unlinks it harmlessly
            }
        }
    }
    KfReleaseSpinLock(&queue_lock_, irql);
    if (expired != nullptr) {
        // The completion runs outside the spinlock, at DISPATCH_LEVEL like every carrier
        // completion.
        CompleteFromController(expired, STATUS_IO_TIMEOUT, USBD_STATUS_TIMEOUT, 0);
    }
    return taken;
}

// Keeps a transfer the camera will never answer; false when it was
// cancelled meanwhile (and is completed).
bool UsbCameraBus::HoldUnanswered(IRP* irp) {
    std::chrono::milliseconds limit;
    {
        std::lock_guard<std::mutex> hold(lock_);
        limit = unanswered_limit_;
    }
    limit +=
        std::chrono::milliseconds(UrbOf(irp)->UrbBulkOrInterruptTransfer.TransferBufferLength / 64);
    KIRQL irql = KfAcquireSpinLock(&queue_lock_);
    // An abort of its pipe while the camera had it must not be lost.
    const NTSTATUS aborted = carrying_abort_;
    // The carry is over here, so later aborts go through unanswered_ instead of carrying_abort_.
    carrying_endpoint_ = -1;
    carrying_abort_ = STATUS_SUCCESS;
    if (aborted != STATUS_SUCCESS) {
        KfReleaseSpinLock(&queue_lock_, irql);
        CompleteFromController(irp, aborted, UsbStatusOfFailure(aborted), 0);
        return false;
    }
    // TakeNext cleared the cancel routine, so it is set again before parking, with the same race
    // check as QueueTransfer.
    IoSetCancelRoutine(irp, CancelTransfer);
    if (irp->Cancel && IoSetCancelRoutine(irp, nullptr) != nullptr) {
        KfReleaseSpinLock(&queue_lock_, irql);
        CompleteFromController(irp, STATUS_CANCELLED, USBD_STATUS_CANCELED, 0);
        return false;
    }
    unanswered_ = irp;
    unanswered_deadline_ = Clock::now() + limit;
    KfReleaseSpinLock(&queue_lock_, irql);
    return true;
}

// The camera is called under lock_, so gone_ and camera_ cannot change during the call. A null
// buffer yields Failed, or NoDevice when the camera is gone.
void UsbCameraBus::CarryOne(IRP* irp) {
    URB_TRANSFER& transfer = UrbOf(irp)->UrbBulkOrInterruptTransfer;
    auto* buffer =
        static_cast<uint8_t*>(TransferAddress(transfer.TransferBuffer, transfer.TransferBufferMDL));
    bool in = (transfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    size_t moved = 0;
    sim::BulkResult result;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (gone_ || camera_ == nullptr || buffer == nullptr) {
            result = buffer != nullptr ? sim::BulkResult::NoDevice : sim::BulkResult::Failed;
        } else if (in) {
            result = camera_->BulkIn(buffer, transfer.TransferBufferLength, &moved);
        } else {
            result = camera_->BulkOut(buffer, transfer.TransferBufferLength, &moved);
        }
    }
    switch (result) {
    case sim::BulkResult::Ok:
        CompleteFromController(irp, STATUS_SUCCESS, USBD_STATUS_SUCCESS, moved);
        break;
    case sim::BulkResult::Overflow:
        // An overflow keeps the bytes moved while failing the transfer.
        CompleteFromController(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_BABBLE_DETECTED, moved);
        break;
    case sim::BulkResult::Timeout:
        HoldUnanswered(irp);
        break;
    case sim::BulkResult::NoDevice:
        // The removal is under way before the caller learns of the failure.
        MarkGone();
        CompleteFromController(irp, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE, 0);
        break;
    case sim::BulkResult::Failed:
    default:
        CompleteFromController(irp, STATUS_UNSUCCESSFUL, USBD_STATUS_STALL_PID, 0);
        break;
    }
}

// The host controller: carries the queued transfers one after the other.
void UsbCameraBus::CarryTransfers() {
    // lock_ is held only to read stopping_ and to wait; it is dropped around TakeNext and
    // CarryOne, which take lock_ and the spinlock themselves. The 1 ms wait bound lets an
    // unanswered deadline expire without any notify.
    std::unique_lock<std::mutex> hold(lock_);
    while (!stopping_) {
        hold.unlock();
        IRP* irp = TakeNext();
        if (irp != nullptr) {
            CarryOne(irp);
        }
        hold.lock();
        if (irp == nullptr && !stopping_) {
            work_.wait_for(hold, std::chrono::milliseconds(1));
        }
    }
}
