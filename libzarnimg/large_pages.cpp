/*
 * Asks the kernel for large pages over the 2 MiB-aligned span inside a buffer.
 */
#include "libzarnimg/large_pages.h"

#include <cstdint>
#include <sys/mman.h>

namespace {

constexpr uintptr_t LARGE_PAGE = uintptr_t{2} << 20;

} // namespace

void prefer_large_pages(void* start, size_t bytes) {
    if (start == nullptr) {
        return;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(start);
    // Start rounded up and end rounded down to 2 MiB; a span holding no whole large page, or one
    // whose end would wrap past the address range, is skipped.
    const uintptr_t first = (begin + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const uintptr_t end = (begin + bytes) & ~(LARGE_PAGE - 1);
    if (end > first && bytes <= UINTPTR_MAX - begin) {
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
    }
}
