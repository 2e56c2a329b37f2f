/*
 * Runs the driver inside the kernel simulation behind a simulated camera. SetUp makes a per-test
 * folder with a card subfolder. Plug writes camera.conf there and puts the camera on a bus, then
 * Attach loads the driver onto that bus; Plug must come first. Control, Read and Write build IRPs
 * the way the I/O manager does and send them to the top of the device stack. TearDown drops the
 * bus before unloading the driver, then runs the kernel test's checks and removes the folder.
 */
#include "driver/zarnusb/tests/camera_driver_fixture.h"

#include "camera/sim/simulated_camera.h"

#include <fstream>
#include <unistd.h>

// Waits only when the driver left the IRP pending; a request completed at once already has its
// status block filled.
Result PendingRequest::Wait() {
    if (sent == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    return Result{io_status.Status, io_status.Information, buffer};
}

void CameraDriverTest::SetUp() {
    ksim::SetWdmVersion(1, 0x10);
    // The process id and test name keep concurrent runs and tests out of each other's folders.
    // remove_all clears a folder left from an earlier run.
    dir_ = std::filesystem::temp_directory_path() /
           ("zarnusb-test-" + std::to_string(getpid()) + "-" +
            testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "card");
}

void CameraDriverTest::TearDown() {
    // The bus goes first so the device is removed while its driver is still loaded. The driver is
    // unloaded only if Attach loaded one.
    bus_.reset();
    if (driver_ != nullptr) {
        ksim::UnloadDriver(driver_);
    }
    KernelTest::TearDown();
    std::filesystem::remove_all(dir_);
}

void CameraDriverTest::Plug(const std::string& conf_lines) {
    std::ofstream(dir_ / "camera.conf") << "# zarnstuff Configuration File\n"
                                        << "camera.card.size_kib = 256\n"
                                        << "camera.internal.size_kib = 64\n"
                                        << conf_lines;
    std::string error;
    std::unique_ptr<sim::SimulatedCamera> camera =
        sim::SimulatedCamera::Open(dir_.string(), &error);
    // On failure this returns only from Plug and leaves bus_ unset.
    ASSERT_TRUE(camera) << error;
    bus_ = std::make_unique<UsbCameraBus>(std::move(camera));
}

NTSTATUS CameraDriverTest::Attach() {
    driver_ = ksim::LoadDriver(DriverEntry);
    return bus_->Attach(driver_);
}

Result CameraDriverTest::Control(ULONG code, const std::vector<uint8_t>& input,
                                 ULONG output_length) {
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    IO_STATUS_BLOCK io_status{};
    // Filled with 0xEE so bytes the driver never wrote can be told apart from written zeros.
    std::vector<uint8_t> output(output_length, 0xEE);
    IRP* irp = IoBuildDeviceIoControlRequest(code, Top(), const_cast<uint8_t*>(input.data()),
                                             static_cast<ULONG>(input.size()), output.data(),
                                             output_length, FALSE, &done, &io_status);
    if (IoCallDriver(Top(), irp) == STATUS_PENDING) {
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
    }
    return Result{io_status.Status, io_status.Information, output};
}

std::unique_ptr<PendingRequest> CameraDriverTest::StartRead(ULONG length) {
    // Heap-allocated because the IRP keeps pointers to its event, status block and buffer until
    // completion. The returned object must outlive the IRP, so Wait comes before it is dropped.
    auto request = std::make_unique<PendingRequest>();
    KeInitializeEvent(&request->done, NotificationEvent, FALSE);
    request->buffer.assign(length, 0);
    IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, Top(), request->buffer.data(), length,
                                            nullptr, &request->done, &request->io_status);
    request->sent = IoCallDriver(Top(), irp);
    return request;
}

Result CameraDriverTest::Read(ULONG length) {
    return StartRead(length)->Wait();
}

Result CameraDriverTest::Write(const std::vector<uint8_t>& bytes) {
    // A stack request is enough here because Wait blocks until completion.
    PendingRequest request;
    KeInitializeEvent(&request.done, NotificationEvent, FALSE);
    request.buffer = bytes;
    IRP* irp = IoBuildSynchronousFsdRequest(IRP_MJ_WRITE, Top(), request.buffer.data(),
                                            static_cast<ULONG>(bytes.size()), nullptr,
                                            &request.done, &request.io_status);
    request.sent = IoCallDriver(Top(), irp);
    return request.Wait();
}
