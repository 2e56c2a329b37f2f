// Power-control requests from user mode with any code, any buffer lengths
// and any "PowerSettings" value: no fault, no out-of-bounds access, the
// information never exceeds the output buffer, and nothing stays allocated.
#include "driver/kernel/simulation.h"
#include "driver/simbus/simulated_bus.h"
#include "driver/zarnbase/tests/test_driver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The simulated bus and the loaded test driver. The first input creates them, every later input
// reuses them, and TakeDown removes them at exit.
struct Stack {
    SimulatedBus* bus;
    DRIVER_OBJECT* driver;
};
Stack* stack;

// Runs at exit through atexit. Queued work is drained before the remove request. The remove
// request goes to the bus's physical device, so the driver is unloaded and the bus deleted only
// after that request.
void TakeDown() {
    ksim::DrainWorkQueue();
    ksim::SendPnp(stack->bus->PhysicalDevice(), IRP_MN_REMOVE_DEVICE);
    ksim::UnloadDriver(stack->driver);
    delete stack->bus;
    delete stack;
}

// The bus gets its wake capabilities before AddDevice. The capabilities query carries a Version 1
// record, because HandleQueryCapabilities passes anything below version 1 down without keeping a
// copy. The device is started only after that.
void SetUp() {
    TestDriver::config = TestDriverConfig{};
    TestDriver::config.flags = GENERIC_IDLE_DETECT;
    stack = new Stack{new SimulatedBus, TestDriver::Load()};
    DEVICE_OBJECT* pdo = stack->bus->PhysicalDevice();
    DEVICE_CAPABILITIES capabilities{};
    capabilities.SystemWake = PowerSystemSleeping3;
    capabilities.DeviceWake = PowerDeviceD2;
    stack->bus->SetCapabilities(capabilities);
    ksim::AddDevice(stack->driver, pdo);
    ksim::SendPnp(pdo, IRP_MN_QUERY_CAPABILITIES, [](IRP*, IO_STACK_LOCATION* location) {
        // Static, because the request keeps a pointer to this record after the lambda has
        // returned.
        static DEVICE_CAPABILITIES asked{};
        asked.Size = sizeof asked;
        asked.Version = 1;
        location->Parameters.DeviceCapabilities.Capabilities = &asked;
    });
    ksim::SendPnp(pdo, IRP_MN_START_DEVICE);
    atexit(TakeDown);
}

const ULONG kCodes[] = {IOCTL_GET_POWERINFO, IOCTL_SET_POWERINFO, IOCTL_IDLE_NOW};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (stack == nullptr) {
        SetUp();
    }
    // Four header bytes come first: the code selector, the input length, the output length and the
    // settings length. Shorter inputs are skipped.
    if (size < 4) {
        return 0;
    }
    // A byte below 0xF0 picks one of the three power codes by remainder. For example, 0x05 gives 5
    // % 3 = 2, which is IOCTL_IDLE_NOW. From 0xF0 up, the byte is folded into a code the driver
    // does not list.
    ULONG code = data[0] < 0xF0 ? kCodes[data[0] % 3] : 0x223F00u | data[0];
    ULONG input_length = data[1] % 24;
    ULONG output_length = data[2] % 24;
    size_t setting_length = data[3] % 16;
    data += 4;
    size -= 4;
    // The settings length is clamped to the bytes that remain. For example, a length of 15 with 6
    // bytes left gives a 6-byte "PowerSettings" value.
    setting_length = setting_length < size ? setting_length : size;
    DEVICE_OBJECT* pdo = stack->bus->PhysicalDevice();
    ksim::SetRegistryValue(pdo, u"PowerSettings", REG_BINARY,
                           std::vector<uint8_t>(data, data + setting_length));
    data += setting_length;
    size -= setting_length;

    // The baseline is counted before the fuzz buffer is allocated, so that buffer must be freed
    // before the comparison below.
    size_t allocations = ksim::OutstandingAllocations().size();
    // The I/O manager's buffer for buffered control requests: the larger length.
    size_t buffer_length = input_length > output_length ? input_length : output_length;
    void* buffer = nullptr;
    if (buffer_length > 0) {
        buffer =
            ExAllocatePoolWithTag(NonPagedPool, buffer_length, ZARN_POOL_TAG('F', 'u', 'z', 'z'));
        memset(buffer, 0, buffer_length);
        // The rest of the input fills the start of the buffer, up to the input length, and the
        // remainder stays zero. For example, input 10, output 20 and 4 bytes left give a 20-byte
        // buffer whose first 4 bytes come from the data.
        memcpy(buffer, data, size < input_length ? size : input_length);
    }
    ksim::Outcome outcome = ksim::SendAndWait(
        pdo, IRP_MJ_DEVICE_CONTROL, 0, [&](IRP* irp, IO_STACK_LOCATION* location) {
            location->Parameters.DeviceIoControl.IoControlCode = code;
            location->Parameters.DeviceIoControl.InputBufferLength = input_length;
            location->Parameters.DeviceIoControl.OutputBufferLength = output_length;
            irp->AssociatedIrp.SystemBuffer = buffer;
        });
    if (buffer != nullptr) {
        ExFreePool(buffer);
    }
    if (outcome.information > output_length) {
        fprintf(stderr, "information %lu beyond the output buffer of %u bytes\n",
                static_cast<unsigned long>(outcome.information), output_length);
        abort();
    }
    // Back to the same state: awake, no standing wait-wake request.
    GenericExtension* generic = TestDriver::DeviceOf(IoGetAttachedDevice(pdo))->generic;
    // The first drain lets work queued by the request finish before the wake-up and the cancel.
    // The second drain lets the work those two queue finish before allocations are counted.
    ksim::DrainWorkQueue();
    GenericWakeupFromIdle(generic, TRUE);
    GenericWakeupControl(generic, GENERIC_CANCEL_WAKEUP);
    ksim::DrainWorkQueue();
    if (ksim::OutstandingAllocations().size() != allocations) {
        fprintf(stderr, "pool left allocated by a power-control request\n");
        abort();
    }
    return 0;
}
