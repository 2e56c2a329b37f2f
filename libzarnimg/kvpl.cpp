// The metadata list: a growable array of (key, kind, value, value2) entries.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"

#include <cstdlib>
#include <cstring>

namespace {

// Slots added at once when kvpl_add finds the array full.
constexpr int kGrowth = 5;

// Moves the entries into a new array of capacity entries (none for 0).
bool resize_entries(kvpl* list, int capacity) {
    // The new slots come zeroed from calloc. Callers keep capacity at least count: kvpl_realloc
    // checks it, kvpl_add only grows and kvpl_create starts from an empty list.
    kvpl_entry* entries = nullptr;
    if (capacity > 0) {
        entries = static_cast<kvpl_entry*>(std::calloc(size_t(capacity), sizeof(kvpl_entry)));
        if (entries == nullptr) {
            return false;
        }
        if (list->count > 0) {
            std::memcpy(entries, list->entries, list->count * sizeof(kvpl_entry));
        }
    }
    // The old array is released only after the new one exists, so a failed allocation leaves the
    // list as it was.
    std::free(list->entries);
    list->entries = entries;
    // An array of no slots holds no entries, so the count drops to 0 as well.
    if (capacity == 0) {
        list->count = 0;
    }
    // Example: count 3 and capacity 8 leave free at 5.
    list->free = capacity - int(list->count);
    return true;
}

// A list without an array, as made with capacity 0 or resized to 0, counts as unusable, so
// kvpl_add on it fails instead of growing it.
bool usable(const kvpl* list, const char* operation) {
    if (list == nullptr || list->entries == nullptr) {
        record_error(TAG_ZARNKVPL, operation, ERR_NULL_POINTER);
        return false;
    }
    return true;
}

} // namespace

kvpl* kvpl_create(int capacity) {
    auto* list = static_cast<kvpl*>(std::calloc(1, sizeof(kvpl)));
    // A negative capacity is reported as no memory too. The list comes from calloc, so
    // resize_entries sees count 0 and no entries.
    if (list == nullptr || capacity < 0 || !resize_entries(list, capacity)) {
        std::free(list);
        record_error(TAG_ZARNKVPL, "malloc", ERR_NO_MEMORY);
        return nullptr;
    }
    return list;
}

kvpl* kvpl_copy(const kvpl* list) {
    if (list == nullptr) {
        record_error(TAG_ZARNKVPL, "copy", ERR_NULL_POINTER);
        return nullptr;
    }
    // The copy gets the same capacity as the source: count plus free.
    kvpl* copy = kvpl_create(int(list->count) + list->free);
    if (copy == nullptr) {
        return nullptr;
    }
    if (list->count > 0) {
        std::memcpy(copy->entries, list->entries, list->count * sizeof(kvpl_entry));
    }
    copy->count = list->count;
    copy->free = list->free;
    return copy;
}

int kvpl_realloc(kvpl* list, int capacity) {
    if (list == nullptr) {
        record_error(TAG_ZARNKVPL, "realloc", ERR_NULL_POINTER);
        return 0;
    }
    // Shrinking below the entries held is refused; capacity is checked for sign before the cast to
    // compare with the unsigned count.
    if (capacity < 0 || uint32_t(capacity) < list->count) {
        record_error(TAG_ZARNKVPL, "realloc", ERR_INVALID_ARGS);
        return 0;
    }
    if (!resize_entries(list, capacity)) {
        record_error(TAG_ZARNKVPL, "realloc", ERR_NO_MEMORY);
        return 0;
    }
    return 1;
}

int kvpl_add(kvpl* list, uint32_t key, uint8_t kind, int32_t value, int32_t value2) {
    if (!usable(list, "add")) {
        return 0;
    }
    // Example: count 5 and free 0 grow to capacity 10, leaving free 5 after the resize and 4 once
    // the entry goes in.
    if (list->free == 0 && !resize_entries(list, int(list->count) + kGrowth)) {
        record_error(TAG_ZARNKVPL, "add", ERR_NO_MEMORY);
        return 0;
    }
    // Keys are not checked for duplicates; kvpl_find, kvpl_get and kvpl_set all reach only the
    // first entry with a key.
    list->entries[list->count] = kvpl_entry{key, kind, value, value2};
    ++list->count;
    --list->free;
    return 1;
}

int kvpl_find(const kvpl* list, uint32_t key) {
    if (!usable(list, "find")) {
        return -1;
    }
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->entries[i].key == key) {
            return int(i);
        }
    }
    return -1;
}

// out is left untouched when the key is absent.
int kvpl_get(const kvpl* list, uint32_t key, int32_t out[2]) {
    const int index = kvpl_find(list, key);
    if (index < 0) {
        return 0;
    }
    out[0] = list->entries[index].value;
    out[1] = list->entries[index].value2;
    return 1;
}

// Only changes an entry already present; an absent key returns 0 and adds nothing.
int kvpl_set(kvpl* list, uint32_t key, int32_t value, int32_t value2) {
    const int index = kvpl_find(list, key);
    if (index < 0) {
        return 0;
    }
    list->entries[index].value = value;
    list->entries[index].value2 = value2;
    return 1;
}

void kvpl_free(kvpl* list) {
    if (list == nullptr) {
        return;
    }
    std::free(list->entries);
    std::free(list);
}
