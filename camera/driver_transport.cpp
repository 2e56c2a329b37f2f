/*
 * Implements the transport over Windows device interfaces. Devices are found through SetupAPI for
 * a fixed list of interface classes, and every operation opens the device path, or a pipe beneath
 * it, anew and closes it afterwards. Records of the camera's own driver (kind 0) get named in and
 * out pipes and that driver's control codes. Records from the other classes use a second set of
 * codes and the plain device path. The constructor enumerates at once through Start, so a new
 * transport already has its first listed device selected.
 */
#include "camera/driver_transport.h"

#include "camera/camera_status.h"
#include "camera/wire/usb_device.h"
#include "driver/win32/win32.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace win32;

// The first three codes go to the camera's own driver and the last two to the other driver, chosen
// by each record's driver_kind.
constexpr DWORD kZarnusbGetConfigDescriptor = 0x220000;
constexpr DWORD kZarnusbGetVersion = 0x220018;
constexpr DWORD kZarnusbGetDeviceDescriptor = 0x220020;
constexpr DWORD kOtherGetDescriptor = 0x80002020;
constexpr DWORD kOtherGetVersion = 0x80002000;

// These are appended to the device path after a backslash; only records of the camera's own driver
// get them.
constexpr char kInPipe[] = "PIPE00";
constexpr char kOutPipe[] = "PIPE01";

struct InterfaceClass {
    GUID guid;
    int32_t driver_kind;
};

// The camera's own driver first, then the system's still-image class and a
// further class of another driver.
constexpr InterfaceClass kInterfaceClasses[] = {
    {{0x84BCE711, 0x83B4, 0x4176, {0x96, 0xE7, 0xAB, 0x9E, 0xCD, 0x98, 0x01, 0xB6}}, 0},
    {{0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}}, 1},
    {{0xC5D1F2B5, 0xF972, 0x44C4, {0xA2, 0xFB, 0xBB, 0x8A, 0x44, 0x3A, 0xDA, 0xBC}}, 1},
};

// A set that keeps failing for one member is not walked for ever.
constexpr DWORD kMaxInterfaceMembers = 256;

// The handle is opened for both directions with read and write sharing and without overlapped I/O,
// so every ReadFile and WriteFile below blocks until it is done.
HANDLE Open(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

// One control request on a freshly opened path.
bool Control(const std::string& path, DWORD code, void* input, DWORD input_size, void* output,
             DWORD output_size, DWORD* error) {
    // Each request opens and closes its own handle. *error receives the failure code of the open
    // or of the request, or ERROR_SUCCESS.
    HANDLE handle = Open(path);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = GetLastError();
        return false;
    }
    DWORD returned = 0;
    bool done = DeviceIoControl(handle, code, input, input_size, output, output_size, &returned,
                                nullptr) != FALSE;
    *error = done ? ERROR_SUCCESS : GetLastError();
    CloseHandle(handle);
    return done;
}

std::string DevicePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data) {
    DWORD size = 0;
    // The first call only reports the size needed. A size below kDetailDataSize, the cbSize the
    // detail structure is given, means no path can be read.
    SetupDiGetDeviceInterfaceDetailA(set, data, nullptr, 0, &size, nullptr);
    if (size < kDetailDataSize) {
        return {};
    }
    std::vector<uint8_t> storage(size + sizeof(DWORD));
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = kDetailDataSize;
    if (!SetupDiGetDeviceInterfaceDetailA(set, data, detail, size, nullptr, nullptr)) {
        return {};
    }
    return detail->DevicePath;
}

} // namespace

DriverTransport::DriverTransport() {
    Start();
}

void DriverTransport::EnumerateDevices() {
    // Classes are walked in table order, so devices of the camera's own driver are listed first
    // and end up selected by Start.
    for (const InterfaceClass& interface_class : kInterfaceClasses) {
        HDEVINFO set = SetupDiGetClassDevsA(&interface_class.guid, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            continue;
        }
        // ERROR_NO_MORE_ITEMS ends this class; any other failure moves on to the next member
        // index.
        for (DWORD member = 0; member < kMaxInterfaceMembers; ++member) {
            SP_DEVICE_INTERFACE_DATA data{};
            data.cbSize = sizeof data;
            if (!SetupDiEnumDeviceInterfaces(set, nullptr, &interface_class.guid, member, &data)) {
                if (GetLastError() == ERROR_NO_MORE_ITEMS) {
                    break;
                }
                continue;
            }
            DeviceRecord record;
            record.device_path = DevicePath(set, &data);
            if (record.device_path.empty()) {
                continue;
            }
            record.driver_kind = interface_class.driver_kind;
            if (record.driver_kind == 0) {
                record.in_pipe_name = kInPipe;
                record.out_pipe_name = kOutPipe;
            }
            // AddDevice selects the record and reads its descriptor, reaching TestOpen and
            // ReadDeviceDescriptor while the set is still open.
            AddDevice(std::move(record));
        }
        SetupDiDestroyDeviceInfoList(set);
    }
}

int32_t DriverTransport::TestOpen() {
    const DeviceRecord* record = selected_device();
    if (record == nullptr) {
        return kStatusNoDevice;
    }
    HANDLE handle = Open(record->device_path);
    if (handle == INVALID_HANDLE_VALUE) {
        return kStatusNoDevice;
    }
    CloseHandle(handle);
    return kStatusOk;
}

void DriverTransport::ReadDeviceDescriptor() {
    const DeviceRecord* record = selected_device();
    if (record == nullptr) {
        return;
    }
    uint8_t input[wire::kDeviceDescriptorSize] = {};
    uint8_t output[wire::kDeviceDescriptorSize] = {};
    DWORD error = 0;
    bool done;
    if (record->driver_kind == 0) {
        done = Control(record->device_path, kZarnusbGetDeviceDescriptor, input, sizeof input,
                       output, sizeof output, &error);
    } else {
        input[0] = wire::kDeviceDescriptorType; // type, index 0, language 0
        // Only the first four input bytes are passed as the request, while the full 18-byte output
        // buffer receives the descriptor.
        done = Control(record->device_path, kOtherGetDescriptor, input, 4, output, sizeof output,
                       &error);
    }
    if (done) {
        StoreDeviceDescriptor(output, sizeof output);
    }
}

int32_t DriverTransport::GetDevicePath(char* buffer, size_t capacity) {
    return CopySelectedDevicePath(buffer, capacity);
}

int32_t DriverTransport::GetDriverVersion(char* buffer, size_t capacity) {
    CopyText("", buffer, capacity);
    const DeviceRecord* record = selected_device();
    if (record == nullptr) {
        return kStatusPipeOpenFailed;
    }
    uint32_t version[4] = {};
    DWORD error = 0;
    bool done;
    // The first three words print as dotted numbers and the fourth picks the bracketed letter. For
    // the camera's own driver the request goes to the in pipe's path, not the device path.
    if (record->driver_kind == 0) {
        uint8_t input[16] = {};
        done = Control(record->device_path + "\\" + record->in_pipe_name, kZarnusbGetVersion, input,
                       sizeof input, version, sizeof version, &error);
    } else {
        uint8_t input[12] = {};
        done = Control(record->device_path, kOtherGetVersion, input, sizeof input, version, 12,
                       &error);
        // The other driver fills only 12 bytes, three words, so the fourth is set to 2, which
        // prints as 'P'. Example: words 1, 4, 0 give "1.4.0 [P]"; an index of 3 or more prints
        // 'E'.
        version[3] = 2;
    }
    if (!done) {
        // A path that no longer exists maps to kStatusPipeOpenFailed; any other failure returns
        // the raw Windows error code.
        return error == ERROR_FILE_NOT_FOUND ? kStatusPipeOpenFailed : static_cast<int32_t>(error);
    }
    static constexpr char kBuildLetters[] = {'A', 'B', 'P'};
    char letter = version[3] < sizeof kBuildLetters ? kBuildLetters[version[3]] : 'E';
    char text[64];
    snprintf(text, sizeof text, "%d.%d.%d [%c]", static_cast<int>(version[0]),
             static_cast<int>(version[1]), static_cast<int>(version[2]), letter);
    CopyText(text, buffer, capacity);
    return kStatusOk;
}

// Asks for the nine-byte header of the configuration descriptor. The own driver takes a zeroed
// nine-byte input, the other driver a four-byte request.
int32_t DriverTransport::GetConfigurationDescriptor(std::array<uint8_t, 9>* descriptor) {
    const DeviceRecord* record = selected_device();
    if (record == nullptr) {
        return kStatusPipeOpenFailed;
    }
    DWORD error = 0;
    bool done;
    if (record->driver_kind == 0) {
        std::array<uint8_t, 9> input{};
        done = Control(record->device_path, kZarnusbGetConfigDescriptor, input.data(),
                       static_cast<DWORD>(input.size()), descriptor->data(),
                       static_cast<DWORD>(descriptor->size()), &error);
    } else {
        uint8_t input[4] = {2, 0, 0, 0}; // configuration descriptor, index 0, language 0
        done = Control(record->device_path, kOtherGetDescriptor, input, sizeof input,
                       descriptor->data(), static_cast<DWORD>(descriptor->size()), &error);
    }
    return done ? kStatusOk : static_cast<int32_t>(error);
}

// count is zeroed before any check, so every early failure reports 0 bytes moved.
int32_t DriverTransport::Transfer(uint8_t* buffer, size_t length, bool write, size_t* count) {
    if (count != nullptr) {
        *count = 0;
    }
    const DeviceRecord* record = selected_device();
    if (record == nullptr) {
        return kStatusPipeOpenFailed;
    }
    std::string path = record->device_path;
    // Writes go to the out pipe and reads to the in pipe; records without pipe names transfer on
    // the device path itself.
    const std::string& pipe = write ? record->out_pipe_name : record->in_pipe_name;
    if (!pipe.empty()) {
        path += "\\" + pipe;
    }
    // ReadFile and WriteFile take a DWORD count, so longer lengths are refused before any open.
    if (path.size() > kMaxPipePath || length > UINT32_MAX) {
        return kStatusPipeOpenFailed;
    }
    HANDLE handle = INVALID_HANDLE_VALUE;
    // The handle is opened for this one transfer, retried through OpenPipeWithRetries, and closed
    // before returning.
    int32_t opened = OpenPipeWithRetries([&] {
        handle = Open(path);
        return handle != INVALID_HANDLE_VALUE;
    });
    if (opened != kStatusOk) {
        return opened;
    }
    DWORD moved = 0;
    BOOL done = write ? WriteFile(handle, buffer, static_cast<DWORD>(length), &moved, nullptr)
                      : ReadFile(handle, buffer, static_cast<DWORD>(length), &moved, nullptr);
    int32_t status = kStatusOk;
    if (!done) {
        // The error is read before CloseHandle, which could otherwise replace the last-error
        // value.
        status = static_cast<int32_t>(GetLastError());
    } else if (moved > length) {
        status = kStatusTransferTooLong;
    } else if (moved < length) {
        status = kStatusTransferTooShort;
    }
    CloseHandle(handle);
    if (count != nullptr) {
        *count = moved;
    }
    return status;
}
