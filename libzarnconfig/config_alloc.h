// Allocation for the property lists. Every allocation goes through here so
// tests can make the n-th one fail and check how each operation recovers.
#ifndef ZARNCONFIG_ALLOC_H
#define ZARNCONFIG_ALLOC_H

#include <cstddef>

void* config_malloc(std::size_t size);
void* config_realloc(void* block, std::size_t size);
// A malloc'ed copy of text, or null.
char* config_copy_text(const char* text);

// Test hook: the allocation after `successes` successful ones fails, and
// every later one succeeds again. A negative value turns failures off.
void config_alloc_fail_after(int successes);

#endif
