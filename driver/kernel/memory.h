// Pool with tags and memory descriptor lists. Every allocation is recorded
// with its tag, so a test can check that a driver freed all it took.
#ifndef DRIVER_KERNEL_MEMORY_H
#define DRIVER_KERNEL_MEMORY_H

#include "driver/kernel/nt_types.h"
#include "driver/kernel/sync.h"

enum POOL_TYPE { NonPagedPool = 0, PagedPool = 1 };

// Tags are four characters read as a little-endian number: 'Wdm ' is
// ZARN_POOL_TAG('W', 'd', 'm', ' ').
constexpr ULONG ZARN_POOL_TAG(char a, char b, char c, char d) {
    return ULONG(UCHAR(a)) | ULONG(UCHAR(b)) << 8 | ULONG(UCHAR(c)) << 16 | ULONG(UCHAR(d)) << 24;
}

// Paged pool only at PASSIVE_LEVEL (and APC_LEVEL); null when the pool is
// exhausted.
PVOID ExAllocatePoolWithTag(POOL_TYPE type, size_t bytes, ULONG tag);
// Freeing memory the pool did not hand out, or freeing it twice, is a fault.
void ExFreePool(PVOID memory);

inline void RtlZeroMemory(PVOID destination, size_t length) {
    __builtin_memset(destination, 0, length);
}
inline void RtlCopyMemory(PVOID destination, const void* source, size_t length) {
    __builtin_memcpy(destination, source, length);
}

constexpr CSHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr CSHORT MDL_PAGES_LOCKED = 0x0002;
constexpr CSHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;
constexpr CSHORT MDL_PARTIAL = 0x0010;

constexpr ULONG PAGE_SIZE = 4096;

// Describes a buffer: its page-aligned start, the offset of the first byte
// in that page and the length. The host has no separate system space, so a
// mapped MDL's system address is the buffer itself.
struct MDL {
    MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
};

enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 };

struct IRP;

// With an irp and not secondary the MDL becomes irp->MdlAddress; null when
// the pool is exhausted or length is 0.
MDL* IoAllocateMdl(PVOID virtual_address, ULONG length, BOOLEAN secondary, BOOLEAN charge_quota,
                   IRP* irp);
void IoFreeMdl(MDL* mdl);
// Makes target describe length bytes at virtual_address, which must lie
// inside the buffer of source (length 0: to the end of source).
void IoBuildPartialMdl(MDL* source, MDL* target, PVOID virtual_address, ULONG length);
void MmBuildMdlForNonPagedPool(MDL* mdl);
void MmProbeAndLockPages(MDL* mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(MDL* mdl);
// Only locked or non-paged buffers can be mapped.
PVOID MmMapLockedPages(MDL* mdl, KPROCESSOR_MODE mode);
void MmUnmapLockedPages(PVOID base_address, MDL* mdl);
PVOID MmGetSystemAddressForMdlSafe(MDL* mdl, MM_PAGE_PRIORITY priority);

inline PVOID MmGetMdlVirtualAddress(const MDL* mdl) {
    return static_cast<char*>(mdl->StartVa) + mdl->ByteOffset;
}
inline ULONG MmGetMdlByteCount(const MDL* mdl) {
    return mdl->ByteCount;
}

#endif
