// The index beside a property list: a hash table from keys (ignoring case)
// to their entries, so loading a file of n keys takes linear time instead of
// one scan of the list per line. It also remembers how much room each
// entry's value has, so appending to a value repeated on many lines grows
// it by doubling rather than copying it whole every time.
#include "libzarnconfig/config_alloc.h"
#include "libzarnconfig/config_internal.h"
#include "libzarnconfig/zarnconfig.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

struct property_slot {
    property_node* node; // null for an empty slot
    uint64_t hash;
    char* value;          // node->value as the index last saw it
    std::size_t length;   // its length
    std::size_t capacity; // bytes allocated for it, 0 when unknown
};

struct property_index {
    property_slot* slots;
    std::size_t slot_count; // a power of two, at least twice the entries
    std::size_t entries;
};

namespace {

constexpr std::size_t INITIAL_SLOTS = 64;

uint64_t key_hash(const char* key) {
    uint64_t hash = 14695981039346656037ull; // FNV-1a over the lower-cased bytes
    for (const char* c = key; *c != '\0'; ++c) {
        char lower = *c >= 'A' && *c <= 'Z' ? static_cast<char>(*c - 'A' + 'a') : *c;
        hash = (hash ^ static_cast<unsigned char>(lower)) * 1099511628211ull;
    }
    return hash;
}

property_slot* empty_slots(std::size_t count) {
    auto* slots = static_cast<property_slot*>(config_malloc(count * sizeof(property_slot)));
    if (slots != nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            slots[i] = property_slot{nullptr, 0, nullptr, 0, 0};
        }
    }
    return slots;
}

// The slot holding key, or the empty slot where it would go.
property_slot* probe(const property_index* index, const char* key, uint64_t hash) {
    std::size_t mask = index->slot_count - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        property_slot* slot = &index->slots[i];
        if (slot->node == nullptr || (slot->hash == hash && keys_equal(slot->node->key, key))) {
            return slot;
        }
    }
}

property_slot* slot_of(const property_index* index, const property_node* node) {
    property_slot* slot = probe(index, node->key, key_hash(node->key));
    return slot->node == node ? slot : nullptr;
}

bool grow(property_index* index) {
    std::size_t count = index->slot_count * 2;
    property_slot* slots = empty_slots(count);
    if (slots == nullptr) {
        return false;
    }
    property_slot* old = index->slots;
    std::size_t old_count = index->slot_count;
    index->slots = slots;
    index->slot_count = count;
    for (std::size_t i = 0; i < old_count; ++i) {
        if (old[i].node != nullptr) {
            *probe(index, old[i].node->key, old[i].hash) = old[i];
        }
    }
    std::free(old);
    return true;
}

} // namespace

bool index_create(property_list* list) {
    auto* index = static_cast<property_index*>(config_malloc(sizeof(property_index)));
    property_slot* slots = index != nullptr ? empty_slots(INITIAL_SLOTS) : nullptr;
    if (slots == nullptr) {
        std::free(index);
        return false;
    }
    *index = property_index{slots, INITIAL_SLOTS, 0};
    list->index = index;
    return true;
}

bool index_add(property_list* list, property_node* node) {
    property_index* index = list->index;
    if (index == nullptr) {
        return true;
    }
    if (2 * (index->entries + 1) > index->slot_count && !grow(index)) {
        return false;
    }
    uint64_t hash = key_hash(node->key);
    property_slot* slot = probe(index, node->key, hash);
    if (slot->node == nullptr) {
        ++index->entries;
    }
    *slot = property_slot{node, hash, nullptr, 0, 0};
    return true;
}

property_node* index_find(const property_list* list, const char* key) {
    return probe(list->index, key, key_hash(key))->node;
}

void index_remove(property_list* list, property_node* node) {
    property_index* index = list->index;
    property_slot* slot = index != nullptr ? slot_of(index, node) : nullptr;
    if (slot == nullptr) {
        return;
    }
    // Backward-shift deletion keeps every probe sequence unbroken.
    std::size_t mask = index->slot_count - 1;
    std::size_t hole = static_cast<std::size_t>(slot - index->slots);
    for (std::size_t i = (hole + 1) & mask; index->slots[i].node != nullptr; i = (i + 1) & mask) {
        std::size_t home = index->slots[i].hash & mask;
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            index->slots[hole] = index->slots[i];
            hole = i;
        }
    }
    index->slots[hole] = property_slot{nullptr, 0, nullptr, 0, 0};
    --index->entries;
}

void index_free(property_list* list) {
    if (list->index != nullptr) {
        std::free(list->index->slots);
        std::free(list->index);
        list->index = nullptr;
    }
}

bool index_append_value(property_list* list, property_node* node, char separator,
                        const char* addition) {
    property_index* index = list->index;
    property_slot* slot = index != nullptr ? slot_of(index, node) : nullptr;
    if (slot == nullptr) {
        return false;
    }
    if (slot->value != node->value) { // a value the index has not seen yet
        slot->value = node->value;
        slot->length = std::strlen(node->value);
        slot->capacity = 0;
    }
    std::size_t separator_length = separator != '\0' ? 1 : 0;
    std::size_t addition_length = std::strlen(addition);
    std::size_t needed = slot->length + separator_length + addition_length + 1;
    if (needed > slot->capacity) {
        std::size_t capacity = slot->capacity > 0 ? slot->capacity : 16;
        while (capacity < needed) {
            capacity *= 2;
        }
        char* grown = static_cast<char*>(config_realloc(node->value, capacity));
        if (grown == nullptr) {
            return false;
        }
        node->value = slot->value = grown;
        slot->capacity = capacity;
    }
    if (separator_length != 0) {
        node->value[slot->length] = separator;
    }
    std::memcpy(node->value + slot->length + separator_length, addition, addition_length + 1);
    slot->length = needed - 1;
    return true;
}
