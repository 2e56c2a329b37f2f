/*
 * Routes malloc and realloc through a countdown set by config_alloc_fail_after: each call
 * decrements it while it is positive, and the call that finds it at zero returns null without
 * allocating and switches failures off. config_copy_text allocates through the same path.
 */
#include "libzarnconfig/config_alloc.h"

#include <cstdlib>
#include <cstring>

namespace {
// Written only by tests; -1 means allocations are never made to fail.
int g_allocations_before_failure = -1;

// After config_alloc_fail_after(1), one call succeeds and the next fails.
bool injected_failure() {
    if (g_allocations_before_failure < 0) {
        return false;
    }
    if (g_allocations_before_failure == 0) {
        g_allocations_before_failure = -1;
        return true;
    }
    --g_allocations_before_failure;
    return false;
}
} // namespace

void config_alloc_fail_after(int successes) {
    g_allocations_before_failure = successes;
}

void* config_malloc(std::size_t size) {
    return injected_failure() ? nullptr : std::malloc(size);
}

void* config_realloc(void* block, std::size_t size) {
    return injected_failure() ? nullptr : std::realloc(block, size);
}

char* config_copy_text(const char* text) {
    std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(config_malloc(size));
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}
