/*
 * Implements memory descriptor lists over host memory, where the system address of a buffer is the
 * buffer itself. Allocation records a page-aligned start, an in-page offset and a length, and a
 * partial MDL describes a slice of a source buffer the same way. Locking, mapping and unmapping
 * only set or clear flags and MappedSystemVa, and misuse is reported through KernelFault rather
 * than stopped. Pages are locked, or the MDL is built for non-paged pool, before it is mapped;
 * MmGetSystemAddressForMdlSafe maps on demand.
 */
#include "driver/kernel/kernel_internal.h"

namespace {

char* BufferStart(const MDL* mdl) {
    return static_cast<char*>(MmGetMdlVirtualAddress(mdl));
}

// Splits the address at the page boundary: with PAGE_SIZE 4096, 0x12345 gives StartVa 0x12000 and
// ByteOffset 0x345, and MmGetMdlVirtualAddress adds them back.
void Describe(MDL* mdl, PVOID virtual_address, ULONG length) {
    auto address = reinterpret_cast<uintptr_t>(virtual_address);
    mdl->StartVa = reinterpret_cast<PVOID>(address & ~uintptr_t{PAGE_SIZE - 1});
    mdl->ByteOffset = static_cast<ULONG>(address & (PAGE_SIZE - 1));
    mdl->ByteCount = length;
}

} // namespace

MDL* IoAllocateMdl(PVOID virtual_address, ULONG length, BOOLEAN secondary, BOOLEAN, IRP* irp) {
    // Zero length returns null before anything is taken from the pool.
    if (length == 0) {
        return nullptr;
    }
    auto* mdl = static_cast<MDL*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(MDL), kMdlTag));
    if (mdl == nullptr) {
        return nullptr;
    }
    mdl->Next = nullptr;
    mdl->Size = sizeof(MDL);
    mdl->MdlFlags = 0;
    mdl->MappedSystemVa = nullptr;
    Describe(mdl, virtual_address, length);
    // Without an irp the caller links and frees the MDL itself.
    if (irp != nullptr) {
        if (!secondary) {
            irp->MdlAddress = mdl;
        } else {
            // A secondary MDL is appended to the end of the chain, so irp->MdlAddress must already
            // hold one.
            MDL* last = irp->MdlAddress;
            while (last->Next != nullptr) {
                last = last->Next;
            }
            last->Next = mdl;
        }
    }
    return mdl;
}

void IoFreeMdl(MDL* mdl) {
    ExFreePool(mdl);
}

void IoBuildPartialMdl(MDL* source, MDL* target, PVOID virtual_address, ULONG length) {
    char* start = BufferStart(source);
    char* end = start + source->ByteCount;
    char* first = static_cast<char*>(virtual_address);
    // The first byte must lie in [start, end): a source of 100 bytes at S accepts S through S+99.
    // On a fault target is left untouched.
    if (first < start || first >= end) {
        KernelFault("partial MDL at %p outside its source buffer", virtual_address);
        return;
    }
    if (length == 0) {
        // Length 0 means the rest of the source: at S+40 that is 60 bytes, and 61 would fault
        // below.
        length = static_cast<ULONG>(end - first);
    }
    if (length > static_cast<ULONG>(end - first)) {
        KernelFault("partial MDL of %u bytes runs past its source buffer", length);
        return;
    }
    Describe(target, virtual_address, length);
    // Only the non-paged and locked bits are inherited, not the mapping, so the partial MDL is
    // mapped on its own.
    target->MdlFlags = static_cast<CSHORT>(
        MDL_PARTIAL | (source->MdlFlags & (MDL_SOURCE_IS_NONPAGED_POOL | MDL_PAGES_LOCKED)));
    target->MappedSystemVa = nullptr;
}

void MmBuildMdlForNonPagedPool(MDL* mdl) {
    mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL;
    // The system address is set at once, so MmGetSystemAddressForMdlSafe returns it without
    // mapping.
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
}

void MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE, LOCK_OPERATION) {
    if (KeGetCurrentIrql() > APC_LEVEL) {
        // The fault is reported but the pages are still marked locked.
        KernelFault("pages locked at IRQL %d", KeGetCurrentIrql());
    }
    mdl->MdlFlags |= MDL_PAGES_LOCKED;
}

void MmUnlockPages(MDL* mdl) {
    if (!(mdl->MdlFlags & MDL_PAGES_LOCKED)) {
        KernelFault("pages unlocked that were not locked");
    }
    mdl->MdlFlags &= ~MDL_PAGES_LOCKED;
}

PVOID MmMapLockedPages(MDL* mdl, KPROCESSOR_MODE) {
    // After the fault the MDL is still mapped, to the buffer itself.
    if (!(mdl->MdlFlags & (MDL_PAGES_LOCKED | MDL_SOURCE_IS_NONPAGED_POOL))) {
        KernelFault("MDL mapped whose pages are not locked");
    }
    mdl->MappedSystemVa = MmGetMdlVirtualAddress(mdl);
    mdl->MdlFlags |= MDL_MAPPED_TO_SYSTEM_VA;
    return mdl->MappedSystemVa;
}

// base_address is ignored; the MDL's own fields are cleared.
void MmUnmapLockedPages(PVOID, MDL* mdl) {
    mdl->MdlFlags &= ~MDL_MAPPED_TO_SYSTEM_VA;
    mdl->MappedSystemVa = nullptr;
}

PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY) {
    if (mdl->MdlFlags & (MDL_MAPPED_TO_SYSTEM_VA | MDL_SOURCE_IS_NONPAGED_POOL)) {
        // A mapped or non-paged MDL answers its stored address, or the buffer address when none is
        // stored.
        return mdl->MappedSystemVa != nullptr ? mdl->MappedSystemVa : MmGetMdlVirtualAddress(mdl);
    }
    // Otherwise it maps now, which faults if the pages were never locked.
    return MmMapLockedPages(mdl, KernelMode);
}
