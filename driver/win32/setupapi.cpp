// Device-interface enumeration: a device information set holds the paths
// of the enabled interfaces of one class, taken when the set is made.
#include "driver/win32/win32.h"

#include "driver/kernel/simulation.h"

#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace win32 {
namespace {

// Holds the paths as they were when the set was made; interfaces enabled or removed afterwards do
// not show up in it.
struct DeviceInfoSet {
    GUID interface_class;
    std::vector<std::string> paths;
};

// Sets are checked against this registry the same way file handles are, so a destroyed or foreign
// set is refused.
std::mutex sets_lock;
std::set<DeviceInfoSet*> live_sets;

// User mode names a device "\\?\..." where the kernel's link reads "\??\...".
std::string UserPath(const std::string& link) {
    return link.compare(0, 4, "\\??\\") == 0 ? "\\\\?\\" + link.substr(4) : link;
}

DeviceInfoSet* Find(HDEVINFO set) {
    std::lock_guard<std::mutex> hold(sets_lock);
    auto* info = static_cast<DeviceInfoSet*>(set);
    return live_sets.count(info) != 0 ? info : nullptr;
}

} // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, const char*, HWND, DWORD flags) {
    // Enumerator, parent and DIGCF_PRESENT are ignored; only DIGCF_DEVICEINTERFACE is required. A
    // class with no interfaces still gets a valid set with no members.
    if (class_guid == nullptr || !(flags & DIGCF_DEVICEINTERFACE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto* set = new DeviceInfoSet{*class_guid, {}};
    for (const std::string& link : ksim::EnabledInterfaces(*class_guid)) {
        set->paths.push_back(UserPath(link));
    }
    std::lock_guard<std::mutex> hold(sets_lock);
    live_sets.insert(set);
    return set;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA*, const GUID* class_guid,
                                 DWORD member_index, SP_DEVICE_INTERFACE_DATA* data) {
    DeviceInfoSet* info = Find(set);
    if (info == nullptr || class_guid == nullptr || data == nullptr) {
        SetLastError(info == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // cbSize must match exactly. One byte short is refused with ERROR_INVALID_USER_BUFFER.
    if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    // A class mismatch or an index past the end both give ERROR_NO_MORE_ITEMS, which is how a
    // caller's enumeration loop stops.
    if (!(*class_guid == info->interface_class) || member_index >= info->paths.size()) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    data->InterfaceClassGuid = info->interface_class;
    data->Flags = 1; // active
    // Reserved carries the member index, and the detail call reads it back to pick the path.
    data->Reserved = member_index;
    return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detail_size,
                                      DWORD* required_size, SP_DEVINFO_DATA*) {
    DeviceInfoSet* info = Find(set);
    if (info == nullptr || data == nullptr || data->Reserved >= info->paths.size()) {
        SetLastError(info == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string& path = info->paths[data->Reserved];
    // The fixed part plus the path and its terminator. With DevicePath at offset 4, a 20-character
    // path needs 25 bytes.
    DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                      path.size() + 1);
    if (required_size != nullptr) {
        *required_size = needed;
    }
    // The size check comes before the cbSize check, so a first call with a null detail still
    // reports the required size.
    if (detail == nullptr || detail_size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // cbSize must be kDetailDataSize, not the size of the buffer. A larger buffer with cbSize 8 is
    // refused.
    if (detail->cbSize != kDetailDataSize) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return FALSE;
    }
    memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    std::lock_guard<std::mutex> hold(sets_lock);
    auto* info = static_cast<DeviceInfoSet*>(set);
    // A second destroy of the same set finds nothing to erase and fails with ERROR_INVALID_HANDLE.
    if (live_sets.erase(info) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete info;
    return TRUE;
}

} // namespace win32
