/*
 * Simulates the kernel's tagged pool on top of malloc. Each live block is recorded in an
 * address-keyed map under one mutex, with its tag, size and an increasing sequence number, so
 * tests can list what a driver left allocated in allocation order. ExAllocatePoolWithTag faults on
 * paged pool above APC_LEVEL and checks the failure plan set by FailAllocations before allocating.
 * ExFreePool faults on any address the map does not hold.
 */
#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

#include <cstdlib>
#include <cstring>

namespace {

struct Allocation {
    ULONG tag;
    size_t bytes;
    uint64_t sequence;
};

std::mutex pool_lock;
std::map<void*, Allocation> allocations;
uint64_t next_sequence = 0;
ULONG failing_tag = 0;
int failures_left = 0;
int successes_before_failure = 0;

// Uses up the plan FailAllocations set. With FailAllocations(0, 2, 1), the first allocation
// succeeds, the next two fail and later ones succeed again. When a tag is set, allocations of
// another tag neither fail nor use up skip.
bool ShouldFail(ULONG tag) {
    if (failures_left == 0 || (failing_tag != 0 && failing_tag != tag)) {
        return false;
    }
    if (successes_before_failure > 0) {
        --successes_before_failure;
        return false;
    }
    --failures_left;
    return true;
}

} // namespace

// Reads the tag low byte first, so 0x44434241 gives "ABCD"; a byte outside printable ASCII shows
// as '?'.
std::string TagText(ULONG tag) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>(tag >> (8 * i) & 0xFF);
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
    }
    return text;
}

PVOID ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, ULONG tag) {
    if (type == PagedPool && KeGetCurrentIrql() > APC_LEVEL) {
        KernelFault("paged pool allocated at IRQL %d", KeGetCurrentIrql());
    }
    std::lock_guard<std::mutex> hold(pool_lock);
    if (ShouldFail(tag)) {
        return nullptr;
    }
    // A zero-byte request still gets a distinct non-null block, recorded with bytes 0.
    void* memory = malloc(bytes == 0 ? 1 : bytes);
    if (memory == nullptr) {
        return nullptr;
    }
    // Pool is not zeroed: a driver that relies on zeroes shows it at once.
    memset(memory, 0xA5, bytes);
    allocations[memory] = Allocation{tag, bytes, next_sequence++};
    return memory;
}

void ExFreePool(PVOID memory) {
    {
        std::lock_guard<std::mutex> hold(pool_lock);
        // Erasing before free matters: once the block is freed, malloc on another thread may hand
        // out the same address and record it, and a later erase would wipe that new record.
        if (allocations.erase(memory) == 0) {
            KernelFault("ExFreePool of %p, which the pool did not hand out", memory);
            return;
        }
    }
    free(memory);
}

namespace ksim {

std::vector<PoolAllocation> OutstandingAllocations() {
    std::lock_guard<std::mutex> hold(pool_lock);
    std::map<uint64_t, PoolAllocation> in_order;
    for (const auto& [memory, allocation] : allocations) {
        in_order[allocation.sequence] = PoolAllocation{TagText(allocation.tag), allocation.bytes};
    }
    std::vector<PoolAllocation> result;
    for (auto& [sequence, allocation] : in_order) {
        result.push_back(allocation);
    }
    return result;
}

void FailAllocations(ULONG tag, int count, int skip) {
    std::lock_guard<std::mutex> hold(pool_lock);
    failing_tag = tag;
    failures_left = count;
    successes_before_failure = skip;
}

} // namespace ksim
