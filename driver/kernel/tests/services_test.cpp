// Pool, memory descriptor lists, registry, work items, device interfaces
// and strings.
#include "driver/kernel/tests/kernel_test.h"
#include "driver/simbus/simulated_bus.h"

#include <cstring>
#include <thread>

namespace {

// The tag is built from four characters, and OutstandingAllocations reports it back as the string
// "Wdm ".
constexpr ULONG kWdmTag = ZARN_POOL_TAG('W', 'd', 'm', ' ');

using ServicesTest = KernelTest;

TEST_F(ServicesTest, PoolRemembersEveryAllocationUntilItIsFreed) {
    void* first = ExAllocatePoolWithTag(NonPagedPool, 24, kWdmTag);
    void* second = ExAllocatePoolWithTag(PagedPool, 8, ZARN_POOL_TAG('A', 'b', 'c', 'd'));
    // Listed in allocation order with tag and size.
    std::vector<ksim::PoolAllocation> left = ksim::OutstandingAllocations();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].tag, "Wdm ");
    EXPECT_EQ(left[0].bytes, 24u);
    EXPECT_EQ(left[1].tag, "Abcd");
    ExFreePool(first);
    ExFreePool(second);
    EXPECT_TRUE(ksim::OutstandingAllocations().empty());
    // Freeing the same block twice is recorded as one fault.
    ExFreePool(second);
    EXPECT_EQ(TakeFaults().size(), 1u);
}

TEST_F(ServicesTest, ChosenAllocationsFail) {
    // As the results show, (kWdmTag, 1, 1) lets one Wdm allocation through, fails the next, then
    // lets the rest succeed; the other tag is not affected.
    ksim::FailAllocations(kWdmTag, 1, 1);
    void* other = ExAllocatePoolWithTag(NonPagedPool, 4, ZARN_POOL_TAG('O', 't', 'h', 'r'));
    void* first = ExAllocatePoolWithTag(NonPagedPool, 4, kWdmTag);
    void* second = ExAllocatePoolWithTag(NonPagedPool, 4, kWdmTag);
    void* third = ExAllocatePoolWithTag(NonPagedPool, 4, kWdmTag);
    EXPECT_NE(other, nullptr);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    ExFreePool(other);
    ExFreePool(first);
    ExFreePool(third);
}

TEST_F(ServicesTest, PartialMdlDescribesOneSegmentOfTheBuffer) {
    // Static, so the 10000 bytes are not on the stack.
    static char buffer[10000];
    MDL* whole = IoAllocateMdl(buffer + 100, 9000, FALSE, FALSE, nullptr);
    ASSERT_NE(whole, nullptr);
    // The source MDL is locked before partial MDLs are built from it.
    MmProbeAndLockPages(whole, KernelMode, IoWriteAccess);
    MDL* part = IoAllocateMdl(buffer + 100, 4096, FALSE, FALSE, nullptr);
    // The part starts 4096 bytes into the source (4196 - 100).
    IoBuildPartialMdl(whole, part, buffer + 4196, 4096);
    EXPECT_EQ(MmGetMdlVirtualAddress(part), buffer + 4196);
    EXPECT_EQ(MmGetMdlByteCount(part), 4096u);
    EXPECT_EQ(MmGetSystemAddressForMdlSafe(part, NormalPagePriority), buffer + 4196);
    // Length 0: the rest of the source buffer.
    IoBuildPartialMdl(whole, part, buffer + 8292, 0);
    // The source covers offsets 100 to 9100, so from 8292 the rest is 9100 - 8292 = 808 bytes.
    EXPECT_EQ(MmGetMdlByteCount(part), 808u);
    EXPECT_TRUE(TakeFaults().empty());
    IoBuildPartialMdl(whole, part, buffer + 8292, 809);
    IoBuildPartialMdl(whole, part, buffer + 50, 10);
    // 809 bytes would end one byte past the source, and buffer + 50 starts before it: two faults.
    EXPECT_EQ(TakeFaults().size(), 2u);
    // The part was mapped by MmGetSystemAddressForMdlSafe, so it is unmapped before it is freed;
    // the source is unlocked last.
    MmUnmapLockedPages(MmGetMdlVirtualAddress(part), part);
    IoFreeMdl(part);
    MmUnlockPages(whole);
    IoFreeMdl(whole);
}

TEST_F(ServicesTest, UnlockedBufferCannotBeMapped) {
    char buffer[64];
    MDL* mdl = IoAllocateMdl(buffer, sizeof buffer, FALSE, FALSE, nullptr);
    // The MDL was never probed and locked, so mapping it faults.
    MmMapLockedPages(mdl, KernelMode);
    EXPECT_EQ(TakeFaults().size(), 1u);
    IoFreeMdl(mdl);
}

TEST_F(ServicesTest, RegistryValueQueriesAnswerSizeOverflowAndData) {
    SimulatedBus bus;
    HANDLE key = nullptr;
    ASSERT_EQ(
        IoOpenDeviceRegistryKey(bus.PhysicalDevice(), PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key),
        STATUS_SUCCESS);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"PowerSettings");
    ULONG needed = 0;
    // A null buffer of length 0 only asks for the size needed; the value does not exist yet.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed),
              STATUS_OBJECT_NAME_NOT_FOUND);
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(ZwSetValueKey(key, &name, 0, REG_BINARY, data, sizeof data), STATUS_SUCCESS);
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &needed),
              STATUS_BUFFER_TOO_SMALL);
    // The size needed is the header up to Data plus the 8 data bytes.
    EXPECT_EQ(needed, offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data) + 8);
    alignas(8) uint8_t space[32];
    ULONG got = 0;
    // One byte short gives STATUS_BUFFER_OVERFLOW, not the STATUS_BUFFER_TOO_SMALL of the empty
    // query.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, space, needed - 1, &got),
              STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, space, needed, &got),
              STATUS_SUCCESS);
    auto* value = reinterpret_cast<KEY_VALUE_PARTIAL_INFORMATION*>(space);
    EXPECT_EQ(value->Type, REG_BINARY);
    EXPECT_EQ(value->DataLength, 8u);
    EXPECT_EQ(memcmp(value->Data, data, 8), 0);
    EXPECT_EQ(ZwClose(key), STATUS_SUCCESS);
    ULONG type = 0;
    std::vector<uint8_t> stored;
    // Read back through the simulation after ZwClose, showing the write was stored on the device.
    EXPECT_TRUE(ksim::GetRegistryValue(bus.PhysicalDevice(), u"PowerSettings", &type, &stored));
    EXPECT_EQ(stored, std::vector<uint8_t>(data, data + 8));
}

TEST_F(ServicesTest, WorkItemsRunInOrderOnTheWorkerAtPassiveLevel) {
    struct Run {
        WORK_QUEUE_ITEM item;
        std::vector<int>* order;
        int number;
        std::thread::id thread;
        KIRQL irql;
    };
    std::vector<int> order;
    Run runs[3];
    KIRQL old = KfRaiseIrql(DISPATCH_LEVEL); // queued from DISPATCH_LEVEL, as a DPC would
    for (int i = 0; i < 3; ++i) {
        runs[i].order = &order;
        runs[i].number = i;
        ExInitializeWorkItem(
            &runs[i].item,
            [](PVOID context) {
                auto* run = static_cast<Run*>(context);
                run->order->push_back(run->number);
                run->thread = std::this_thread::get_id();
                run->irql = KeGetCurrentIrql();
            },
            &runs[i]);
        ExQueueWorkItem(&runs[i].item, DelayedWorkQueue);
    }
    KfLowerIrql(old);
    // Returns once the queued items have run, so the Run records are filled.
    ksim::DrainWorkQueue();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_NE(runs[0].thread, std::this_thread::get_id());
    EXPECT_EQ(runs[2].irql, PASSIVE_LEVEL);
}

TEST_F(ServicesTest, UserModeSeesOnlyEnabledInterfaces) {
    SimulatedBus bus;
    const GUID camera_class = {
        0x84BCE711, 0x83B4, 0x4176, {0x96, 0xE7, 0xAB, 0x9E, 0xCD, 0x98, 0x01, 0xB6}};
    UNICODE_STRING link;
    ASSERT_EQ(IoRegisterDeviceInterface(bus.PhysicalDevice(), &camera_class, nullptr, &link),
              STATUS_SUCCESS);
    EXPECT_TRUE(ksim::EnabledInterfaces(camera_class).empty());
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_SUCCESS);
    // Enabling an interface that is already enabled answers STATUS_OBJECT_NAME_EXISTS.
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, TRUE), STATUS_OBJECT_NAME_EXISTS);
    std::vector<std::string> found = ksim::EnabledInterfaces(camera_class);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0], ksim::Utf8(link));
    // The link name holds the class GUID as braced, upper-case text.
    EXPECT_NE(found[0].find("{84BCE711-83B4-4176-96E7-AB9ECD9801B6}"), std::string::npos);
    EXPECT_EQ(IoSetDeviceInterfaceState(&link, FALSE), STATUS_SUCCESS);
    EXPECT_TRUE(ksim::EnabledInterfaces(camera_class).empty());
    // The link string was allocated by IoRegisterDeviceInterface and is freed here.
    RtlFreeUnicodeString(&link);
}

TEST_F(ServicesTest, UnicodeToAnsiReplacesWhatAsciiCannotHold) {
    UNICODE_STRING source;
    RtlInitUnicodeString(&source, u"Cam\u00e9ra 2");
    // Length counts bytes: 8 UTF-16 units times 2 gives 16.
    EXPECT_EQ(source.Length, 16);
    ANSI_STRING ansi;
    ASSERT_EQ(RtlUnicodeStringToAnsiString(&ansi, &source, TRUE), STATUS_SUCCESS);
    // The accented letter has no ASCII form and becomes '?'. Length excludes the terminator: 8.
    EXPECT_STREQ(ansi.Buffer, "Cam?ra 2");
    EXPECT_EQ(ansi.Length, 8);
    RtlFreeAnsiString(&ansi);
    char small[4];
    ANSI_STRING fixed{0, sizeof small, small};
    // With FALSE the 4-byte caller buffer must hold the result, and 8 characters do not fit.
    EXPECT_EQ(RtlUnicodeStringToAnsiString(&fixed, &source, FALSE), STATUS_BUFFER_OVERFLOW);
}

// Passes variadic arguments on to DbgFormat, which takes a va_list.
std::string Format(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = DbgFormat(format, arguments);
    va_end(arguments);
    return text;
}

TEST_F(ServicesTest, DebugOutputFormatsWideStringsAsTheKernelDoes) {
    EXPECT_EQ(Format("ZARNUSB - Selecting configuration named %ws\n", u"Caméra"),
              "ZARNUSB - Selecting configuration named Caméra\n");
    // Covers %S as a wide string, width, zero padding, left justification, a * width taken from
    // the arguments (4 then 9), precision, and long long.
    EXPECT_EQ(Format("%S|%s|%d|%5u|%08lX|%-3c|%%|%*d|%.2s|%lld", u"w", "n", -4, 7u, 0xBEEFul, 'z',
                     4, 9, "abc", -5ll),
              "w|n|-4|    7|0000BEEF|z  |%|   9|ab|-5");
    // A null %s prints (null), and the unknown conversion %q is copied unchanged.
    EXPECT_EQ(Format("%s %q", static_cast<const char*>(nullptr)), "(null) %q");
}

} // namespace
