// The user-mode calls through which programs reach the camera's driver, as
// the platform names them: device-interface enumeration (SetupAPI) and the
// file functions on a device path. Handles refer to the simulated system's
// device stacks; every call is synchronous.
#ifndef DRIVER_WIN32_WIN32_H
#define DRIVER_WIN32_WIN32_H

#include "driver/kernel/nt_types.h"

#include <cstddef>
#include <cstdint>

namespace win32 {

typedef uint32_t DWORD;
typedef int BOOL;
typedef void* HWND;
typedef void* HDEVINFO;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~uintptr_t{0});

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD FILE_SHARE_WRITE = 0x00000002;
constexpr DWORD OPEN_EXISTING = 3;

constexpr DWORD DIGCF_PRESENT = 0x00000002;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x00000010;

// Error codes GetLastError answers.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_INVALID_FUNCTION = 1;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_CRC = 23;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_SEM_TIMEOUT = 121;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_NO_SYSTEM_RESOURCES = 1450;
constexpr DWORD ERROR_INVALID_USER_BUFFER = 1784;

struct SP_DEVINFO_DATA;

struct SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize; // sizeof(SP_DEVICE_INTERFACE_DATA)
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize; // kDetailDataSize
    char DevicePath[1];
};
// What the caller puts in cbSize: the fixed part and one character.
constexpr DWORD kDetailDataSize = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + 1;

// The present devices with an enabled interface of the class; null (never
// INVALID_HANDLE_VALUE) is not answered: an empty set is a set.
HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, const char* enumerator, HWND parent,
                              DWORD flags);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* class_guid,
                                 DWORD member_index, SP_DEVICE_INTERFACE_DATA* data);
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detail_size,
                                      DWORD* required_size, SP_DEVINFO_DATA* device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Opens a device path, optionally followed by "\" and a name the driver
// receives (a pipe name). INVALID_HANDLE_VALUE when no enabled interface
// has that path or the driver refuses the open.
HANDLE CreateFileA(const char* path, DWORD access, DWORD share_mode, void* security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
BOOL ReadFile(HANDLE file, void* buffer, DWORD length, DWORD* read, void* overlapped);
BOOL WriteFile(HANDLE file, const void* buffer, DWORD length, DWORD* written, void* overlapped);
BOOL DeviceIoControl(HANDLE device, DWORD code, void* input, DWORD input_size, void* output,
                     DWORD output_size, DWORD* returned, void* overlapped);
BOOL CloseHandle(HANDLE handle);

// The calling thread's last error.
DWORD GetLastError();
void SetLastError(DWORD error);
void Sleep(DWORD milliseconds);

// The error code user mode sees for a request's status.
DWORD ErrorFromStatus(NTSTATUS status);

} // namespace win32

#endif
