// Handles on device paths: each open sends IRP_MJ_CREATE to the top of the
// device's stack and holds a reference that keeps the device from being
// removed; reads, writes and control requests are built as the I/O manager
// builds them and waited for.
#include "driver/win32/win32.h"

#include "driver/kernel/kernel.h"
#include "driver/kernel/simulation.h"

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace win32 {
namespace {

// Each thread keeps its own last error, so the reader thread in the tests reads the failure of its
// own ReadFile even while other threads make calls.
thread_local DWORD last_error = ERROR_SUCCESS;

// A HANDLE given to callers is a pointer to one of these; its file object goes into the stack
// location of every request made through the handle, including the create and the close.
struct DeviceHandle {
    DEVICE_OBJECT* device; // top of the stack, referenced while open
    FILE_OBJECT file;
};

// Only handles recorded in live_handles are accepted, so a pointer that was never opened, or was
// already closed, is refused with ERROR_INVALID_HANDLE rather than dereferenced.
std::mutex handles_lock;
std::set<DeviceHandle*> live_handles;

// Only the lookup is under the lock; the caller uses the returned pointer after the lock is
// released.
DeviceHandle* Find(HANDLE handle) {
    std::lock_guard<std::mutex> hold(handles_lock);
    auto* device = static_cast<DeviceHandle*>(handle);
    return live_handles.count(device) != 0 ? device : nullptr;
}

// The kernel's link name of a user-mode path "\\?\name[\rest]": "\??\name".
std::string LinkOf(const std::string& path) {
    const std::string prefix = "\\\\?\\";
    if (path.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    size_t end = path.find('\\', prefix.size());
    return "\\??\\" +
           path.substr(prefix.size(), end == std::string::npos ? end : end - prefix.size());
}

// Sets the error and returns FALSE, so callers can fail in a single return statement.
BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Sends a request the I/O manager built and waits for its end.
BOOL Run(DeviceHandle* handle, IRP* irp, KEVENT* done, const IO_STATUS_BLOCK& io_status,
         DWORD* count) {
    // Zeroed first so every failure path, including a request that could not be built, reports no
    // bytes moved.
    if (count != nullptr) {
        *count = 0;
    }
    // IoBuild*Request may answer null; that is reported as ERROR_NO_SYSTEM_RESOURCES.
    if (irp == nullptr) {
        return Fail(ERROR_NO_SYSTEM_RESOURCES);
    }
    // The driver tells opens apart by the file object, so it must be set here just as it was for
    // IRP_MJ_CREATE.
    IoGetNextIrpStackLocation(irp)->FileObject = &handle->file;
    // Waiting only on STATUS_PENDING: any other return means the request already completed and
    // io_status is filled. The event and io_status belong to the caller's frame and stay valid
    // until this returns.
    if (IoCallDriver(handle->device, irp) == STATUS_PENDING) {
        KeWaitForSingleObject(done, Executive, UserMode, FALSE, nullptr);
    }
    // Information is copied even when the request failed, so a failing call can still report a
    // count.
    if (count != nullptr) {
        *count = static_cast<DWORD>(io_status.Information);
    }
    if (!NT_SUCCESS(io_status.Status)) {
        return Fail(ErrorFromStatus(io_status.Status));
    }
    return TRUE;
}

BOOL Transfer(HANDLE file, UCHAR major, void* buffer, DWORD length, DWORD* count,
              void* overlapped) {
    DeviceHandle* handle = Find(file);
    if (handle == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    // Overlapped I/O is not offered; a null buffer is accepted only with a zero length.
    if (overlapped != nullptr || (buffer == nullptr && length > 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io_status{};
    IRP* irp = IoBuildSynchronousFsdRequest(major, handle->device, buffer, length, nullptr, &done,
                                            &io_status);
    return Run(handle, irp, &done, io_status, count);
}

} // namespace

DWORD ErrorFromStatus(NTSTATUS status) {
    // Any status not listed becomes ERROR_GEN_FAILURE. STATUS_DELETE_PENDING maps to
    // ERROR_ACCESS_DENIED, which is what a write on a handle to a removed device reports.
    switch (status) {
    case STATUS_SUCCESS:
        return ERROR_SUCCESS;
    case STATUS_INVALID_DEVICE_REQUEST:
        return ERROR_INVALID_FUNCTION;
    case STATUS_NO_SUCH_DEVICE:
    case STATUS_OBJECT_NAME_NOT_FOUND:
        return ERROR_FILE_NOT_FOUND;
    case STATUS_DELETE_PENDING:
        return ERROR_ACCESS_DENIED;
    case STATUS_DEVICE_DATA_ERROR:
        return ERROR_CRC;
    case STATUS_NOT_SUPPORTED:
        return ERROR_NOT_SUPPORTED;
    case STATUS_INVALID_PARAMETER:
        return ERROR_INVALID_PARAMETER;
    case STATUS_IO_TIMEOUT:
        return ERROR_SEM_TIMEOUT;
    case STATUS_BUFFER_TOO_SMALL:
        return ERROR_INSUFFICIENT_BUFFER;
    case STATUS_CANCELLED:
        return ERROR_OPERATION_ABORTED;
    case STATUS_DEVICE_NOT_CONNECTED:
    case STATUS_DEVICE_REMOVED:
        return ERROR_DEVICE_NOT_CONNECTED;
    case STATUS_INSUFFICIENT_RESOURCES:
        return ERROR_NO_SYSTEM_RESOURCES;
    default:
        return ERROR_GEN_FAILURE;
    }
}

HANDLE CreateFileA(const char* path, DWORD, DWORD, void*, DWORD disposition, DWORD, HANDLE) {
    // Access, sharing and flags are ignored; OPEN_EXISTING is the only disposition accepted.
    if (path == nullptr || disposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string link = LinkOf(path);
    // A path without the "\\?\" prefix gives an empty link and fails as not found. The reference
    // OpenDeviceInterface takes is released by CloseDeviceReference when the create fails or the
    // handle is closed.
    DEVICE_OBJECT* device = link.empty() ? nullptr : ksim::OpenDeviceInterface(link);
    if (device == nullptr) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    auto* handle = new DeviceHandle{device, FILE_OBJECT{device, nullptr}};
    ksim::Outcome opened =
        ksim::SendAndWait(device, IRP_MJ_CREATE, 0, [handle](IRP*, IO_STACK_LOCATION* stack) {
            stack->FileObject = &handle->file;
        });
    if (!NT_SUCCESS(opened.status)) {
        ksim::CloseDeviceReference(device);
        delete handle;
        SetLastError(ErrorFromStatus(opened.status));
        return INVALID_HANDLE_VALUE;
    }
    // The handle is added to live_handles only after the driver accepts the create, so Find never
    // returns a handle that is half open.
    std::lock_guard<std::mutex> hold(handles_lock);
    live_handles.insert(handle);
    return handle;
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read, void* overlapped) {
    return Transfer(file, IRP_MJ_READ, buffer, length, read, overlapped);
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void* overlapped) {
    // The driver only reads the bytes of a write.
    return Transfer(file, IRP_MJ_WRITE, const_cast<void*>(buffer), length, written, overlapped);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* input, DWORD input_size, void* output,
                     DWORD output_size, DWORD* returned, void* overlapped) {
    DeviceHandle* handle = Find(device);
    if (handle == nullptr) {
        return Fail(ERROR_INVALID_HANDLE);
    }
    if (overlapped != nullptr || (input == nullptr && input_size > 0) ||
        (output == nullptr && output_size > 0)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io_status{};
    IRP* irp = IoBuildDeviceIoControlRequest(code, handle->device, input, input_size, output,
                                             output_size, FALSE, &done, &io_status);
    return Run(handle, irp, &done, io_status, returned);
}

BOOL CloseHandle(HANDLE file) {
    DeviceHandle* handle;
    {
        std::lock_guard<std::mutex> hold(handles_lock);
        handle = static_cast<DeviceHandle*>(file);
        // Removing the handle from live_handles first means that a second close, or any later
        // call, fails with ERROR_INVALID_HANDLE while cleanup and close are still running.
        if (live_handles.erase(handle) == 0) {
            return Fail(ERROR_INVALID_HANDLE);
        }
    }
    auto with_file = [handle](IRP*, IO_STACK_LOCATION* stack) {
        stack->FileObject = &handle->file;
    };
    // Cleanup, close and release of the reference happen in that order; dropping the reference
    // last lets a device that is waiting for its handles to go be removed only after the driver
    // has seen the close.
    ksim::SendAndWait(handle->device, IRP_MJ_CLEANUP, 0, with_file);
    ksim::SendAndWait(handle->device, IRP_MJ_CLOSE, 0, with_file);
    ksim::CloseDeviceReference(handle->device);
    delete handle;
    return TRUE;
}

DWORD GetLastError() {
    return last_error;
}

void SetLastError(DWORD error) {
    last_error = error;
}

void Sleep(DWORD milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace win32
