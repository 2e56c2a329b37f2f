// The Win32 calls over zarnusb and a simulated camera's USB port:
// enumeration, opening paths with and without pipe suffixes, refusals of bad
// arguments, and a camera pulled out while a thread waits in ReadFile.
#include "driver/win32/win32.h"

#include "camera/sim/simulated_camera.h"
#include "camera/wire/second_generation.h"
#include "driver/kernel/tests/kernel_test.h"
#include "driver/usbbus/usb_camera_bus.h"
#include "driver/zarnusb/zarnusb.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace win32;

class Win32Test : public KernelTest {
  protected:
    // Each test gets its own directory, named by process id and test name, holding the camera's
    // configuration and a card folder. The camera is opened from there before the bus is attached
    // to the loaded driver.
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("win32-test-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_ / "card");
        std::ofstream(dir_ / "camera.conf") << "# zarnstuff Configuration File\n"
                                            << "camera.card.size_kib = 256\n"
                                            << "camera.internal.present = 0\n";
        std::string error;
        std::unique_ptr<sim::SimulatedCamera> camera =
            sim::SimulatedCamera::Open(dir_.string(), &error);
        ASSERT_TRUE(camera) << error;
        driver_ = ksim::LoadDriver(DriverEntry);
        bus_ = std::make_unique<UsbCameraBus>(std::move(camera));
        ASSERT_EQ(bus_->Attach(driver_), STATUS_SUCCESS);
    }
    void TearDown() override {
        // The bus goes first, because its destructor removes the driver's device; the driver is
        // unloaded only after that.
        bus_.reset();
        ksim::UnloadDriver(driver_);
        KernelTest::TearDown();
        std::filesystem::remove_all(dir_);
    }

    // The path of the camera's interface, as SetupAPI gives it.
    std::string DevicePath() {
        HDEVINFO set = SetupDiGetClassDevsA(&GUID_ZARNUSB_INTERFACE, nullptr, nullptr,
                                            DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof data;
        std::string path;
        if (SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_ZARNUSB_INTERFACE, 0, &data)) {
            DWORD size = 0;
            // This first call only learns the size and is expected to fail. If no interface is
            // enumerated, the path stays empty.
            SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr);
            std::vector<char> storage(size);
            auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
            detail->cbSize = kDetailDataSize;
            if (SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr)) {
                path = detail->DevicePath;
            }
        }
        SetupDiDestroyDeviceInfoList(set);
        return path;
    }
    static HANDLE Open(const std::string& path) {
        return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    std::filesystem::path dir_;
    DRIVER_OBJECT* driver_ = nullptr;
    std::unique_ptr<UsbCameraBus> bus_;
};

TEST_F(Win32Test, EnumerationListsTheEnabledInterfaceOnceAndRefusesBadRecords) {
    HDEVINFO set = SetupDiGetClassDevsA(&GUID_ZARNUSB_INTERFACE, nullptr, nullptr,
                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA data{};
    // One byte short of the record size, so the first enumeration is refused.
    data.cbSize = sizeof data - 1;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_ZARNUSB_INTERFACE, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_ZARNUSB_INTERFACE, 0, &data));
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &GUID_ZARNUSB_INTERFACE, 1, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

    DWORD size = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, nullptr, 0, &size, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<char> storage(size);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(storage.data());
    detail->cbSize = kDetailDataSize;
    // A buffer one byte smaller than the reported size is still too small.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size - 1, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    detail->cbSize = 8;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
    detail->cbSize = kDetailDataSize;
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &data, detail, size, nullptr, nullptr));
    EXPECT_EQ(std::string(detail->DevicePath).find("\\\\?\\"), 0u);
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    // Another class has no member.
    GUID other = GUID_ZARNUSB_INTERFACE;
    // Flipping one bit gives a class under which no interface is enabled, so the set is empty.
    other.Data1 ^= 1;
    set = SetupDiGetClassDevsA(&other, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &other, 0, &data));
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
    SetupDiDestroyDeviceInfoList(set);
}

TEST_F(Win32Test, PathsWithPipeSuffixesOpenTheSameDevice) {
    std::string path = DevicePath();
    ASSERT_FALSE(path.empty());
    // The suffix after the interface name is dropped when the link is formed, so all three names
    // reach the same device.
    for (const std::string& name : {path, path + "\\PIPE00", path + "\\PIPE01"}) {
        SCOPED_TRACE(name);
        HANDLE handle = Open(name);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        uint32_t version[4] = {};
        uint8_t input[16] = {};
        DWORD returned = 0;
        EXPECT_TRUE(DeviceIoControl(handle, 0x220018, input, sizeof input, version, sizeof version,
                                    &returned, nullptr));
        EXPECT_EQ(returned, 16u);
        EXPECT_EQ(version[0], 3u);
        EXPECT_EQ(version[2], 4u);
        // An output of 15 bytes, one short of the 16 the previous call returned, is refused with
        // ERROR_INSUFFICIENT_BUFFER.
        EXPECT_FALSE(DeviceIoControl(handle, 0x220018, input, sizeof input, version, 15, &returned,
                                     nullptr));
        EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
        EXPECT_TRUE(CloseHandle(handle));
    }
    for (const std::string& name :
         {std::string("\\\\?\\nothing"), std::string("PIPE00"), path.substr(0, path.size() - 1)}) {
        EXPECT_EQ(Open(name), INVALID_HANDLE_VALUE) << name;
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
    uint8_t byte = 0;
    DWORD moved = 0;
    // The address of a local was never opened as a handle, so Find refuses it.
    // INVALID_HANDLE_VALUE fails the same way on close.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(&byte), &byte, 1, &moved, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Win32Test, CameraPulledOutWhileAThreadWaitsInReadFile) {
    std::string path = DevicePath();
    HANDLE reader = Open(path + "\\PIPE00");
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::atomic<bool> returned{false};
    BOOL read_result = TRUE;
    DWORD read_error = 0;
    std::thread waiting([&] {
        uint8_t status[wire::kStatusBlockSize];
        DWORD moved = 0;
        // Nothing was asked: the camera never answers.
        read_result = ReadFile(reader, status, sizeof status, &moved, nullptr);
        read_error = GetLastError();
        returned = true;
    });
    // Control requests are not queued behind the waiting read.
    HANDLE control = Open(path);
    ASSERT_NE(control, INVALID_HANDLE_VALUE);
    uint8_t descriptor[18];
    DWORD count = 0;
    EXPECT_TRUE(
        DeviceIoControl(control, 0x220020, descriptor, 18, descriptor, 18, &count, nullptr));
    EXPECT_FALSE(returned);
    EXPECT_TRUE(CloseHandle(control));

    // The test spins until the bus holds the read, so that Unplug fails that read rather than
    // racing its submission.
    while (bus_->PendingTransfers() == 0) {
        std::this_thread::yield();
    }
    bus_->Unplug();
    waiting.join();
    EXPECT_FALSE(read_result);
    EXPECT_EQ(read_error, ERROR_DEVICE_NOT_CONNECTED);
    // Lets the work the unplug queued run before the path and the handle are checked.
    ksim::DrainWorkQueue();
    // The path is gone; the open handle still answers, with refusals.
    EXPECT_EQ(Open(path), INVALID_HANDLE_VALUE);
    uint8_t byte = 0;
    DWORD moved = 0;
    EXPECT_FALSE(WriteFile(reader, &byte, 1, &moved, nullptr));
    // After removal, requests on the handle that is still open are refused with
    // ERROR_ACCESS_DENIED.
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // The device is removed once this last handle is closed.
    std::thread closing([&] {
        // The delay lets bus_.reset() start waiting for this last handle before it is closed; the
        // join then ensures the close has finished.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        CloseHandle(reader);
    });
    bus_.reset();
    closing.join();
}

} // namespace
