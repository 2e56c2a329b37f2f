// The in-memory property list: entries, insertion and deletion.
#include "libzarnconfig/config_alloc.h"
#include "libzarnconfig/config_internal.h"
#include "libzarnconfig/zarnconfig.h"
#include "libzarnerror/zarnerror.h"

#include <cstdlib>
#include <cstring>

namespace {
// The value may be null for an entry whose value copy failed; std::free ignores null.
void free_node(property_node* node) {
    std::free(node->key);
    std::free(node->value);
    std::free(node);
}

// old + separator + addition in one new string; separator 0 adds nothing between.
char* joined_value(const char* old, char separator, const char* addition) {
    std::size_t old_length = std::strlen(old);
    std::size_t addition_length = std::strlen(addition);
    // A zero separator takes no byte: joining "1" and "2" with ',' allocates 1 + 1 + 1 + 1 = 4
    // bytes, and with '\0' only 3.
    std::size_t separator_length = separator != '\0' ? 1 : 0;
    char* joined =
        static_cast<char*>(config_malloc(old_length + separator_length + addition_length + 1));
    if (joined == nullptr) {
        return nullptr;
    }
    std::memcpy(joined, old, old_length);
    if (separator_length != 0) {
        joined[old_length] = separator;
    }
    std::memcpy(joined + old_length + separator_length, addition, addition_length + 1);
    return joined;
}

// Registers the valueless entry in the index, then links it at the head, so the newest key comes
// first; each failure frees what was already made.
property_node* new_node(property_list* list, const char* key) {
    auto* node = static_cast<property_node*>(config_malloc(sizeof(property_node)));
    if (node == nullptr) {
        return nullptr;
    }
    node->key = config_copy_text(key);
    if (node->key == nullptr) {
        std::free(node);
        return nullptr;
    }
    node->value = nullptr;
    if (!index_add(list, node)) {
        std::free(node->key);
        std::free(node);
        return nullptr;
    }
    node->next = list->first;
    list->first = node;
    return node;
}
} // namespace

const char* zarnconfig_version() {
    return "libzarnconfig 1.0.0";
}

property_list* new_property_list() {
    auto* list = static_cast<property_list*>(config_malloc(sizeof(property_list)));
    // The separator copy is tried only when the list exists, so one check covers both allocations
    // and one 'malloc' error is recorded.
    char* separators = list != nullptr ? config_copy_text(DEFAULT_SEPARATORS) : nullptr;
    if (separators != nullptr) {
        list->first = nullptr;
        list->line_capacity = INITIAL_LINE_CAPACITY;
        list->separator_set = separators;
        list->index = nullptr;
        if (index_create(list)) {
            return list;
        }
    }
    std::free(separators);
    std::free(list);
    record_error(TAG_ZARNCONFIG, "malloc", ERR_NO_MEMORY);
    return nullptr;
}

int free_property_list(property_list* list) {
    if (null_recorded(list, "free_property_list")) {
        return 0;
    }
    std::free(list->separator_set);
    index_free(list);
    while (list->first != nullptr) {
        property_node* node = list->first;
        list->first = node->next;
        free_node(node);
    }
    std::free(list);
    return 1;
}

// The linear walk runs only when no index exists; both paths match regardless of case, as 'B'
// finding 'b' shows.
property_node* find_key(property_list* list, const char* key) {
    if (null_recorded(list, "find_key") || null_recorded(key, "find_key")) {
        return nullptr;
    }
    if (list->index != nullptr) {
        return index_find(list, key);
    }
    for (property_node* node = list->first; node != nullptr; node = node->next) {
        if (keys_equal(node->key, key)) {
            return node;
        }
    }
    return nullptr;
}

// Gives the first entry if the list is empty or the first key matches, else the entry before the
// match, or the last entry if none matches: in a, b, c, 'C' gives b and 'zz' gives c.
property_node* find_prev(property_list* list, const char* key) {
    if (null_recorded(list, "find_prev") || null_recorded(key, "find_prev")) {
        return nullptr;
    }
    property_node* prev = list->first;
    if (prev == nullptr || keys_equal(prev->key, key)) {
        return prev;
    }
    while (prev->next != nullptr && !keys_equal(prev->next->key, key)) {
        prev = prev->next;
    }
    return prev;
}

int insert_value(property_list* list, char* key, char* value, char separator_char) {
    if (null_recorded(list, "insert_value") || null_recorded(key, "insert_value") ||
        null_recorded(value, "insert_value")) {
        return 0;
    }
    property_node* node = find_key(list, key);
    if (node == nullptr) {
        node = new_node(list, key);
        if (node == nullptr) {
            record_error(TAG_ZARNCONFIG, "insert_value", ERR_NO_MEMORY);
            return 0;
        }
    }
    // Trims the caller's buffer in place before storing it.
    trim_left(value);
    trim_right(value);
    // With an index, appending to an existing value goes through index_append_value instead of
    // joined_value.
    if (node->value != nullptr && list->index != nullptr) {
        if (!index_append_value(list, node, separator_char, value)) {
            record_error(TAG_ZARNCONFIG, "insert_value", ERR_NO_MEMORY);
            return 0;
        }
        return 1;
    }
    char* stored = node->value == nullptr ? config_copy_text(value)
                                          : joined_value(node->value, separator_char, value);
    if (stored == nullptr) {
        record_error(TAG_ZARNCONFIG, "insert_value", ERR_NO_MEMORY);
        return 0;
    }
    // The old value is freed only after its replacement exists, so a failed allocation keeps it,
    // and a newly made entry stays with a null value.
    std::free(node->value);
    node->value = stored;
    return 1;
}

int insert_property(property_list* list, char* line) {
    if (null_recorded(list, "insert_property") || null_recorded(line, "insert_property")) {
        return 0;
    }
    // Splits at the first '=': 'a = b = c' gives key 'a' and value 'b = c'. Values go in with no
    // separator, so KEY=1 then key=2 store '12'.
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) {
        return 1;
    }
    *equals = '\0';
    normalise_key(line);
    if (insert_value(list, line, equals + 1, '\0') == 0) {
        record_error(TAG_ZARNCONFIG, "insert_property", MSG_FAILED_INSERTION);
        return 0;
    }
    return 1;
}

int delete_property(property_list* list, char* key) {
    if (null_recorded(list, "delete_property") || null_recorded(key, "delete_property")) {
        return 0;
    }
    // Normalised in the caller's buffer, so '  C ' matches the entry 'c'.
    normalise_key(key);
    property_node* node = find_key(list, key);
    if (node == nullptr) {
        record_error(TAG_ZARNCONFIG, "delete_property", MSG_PROPERTY_NOT_FOUND);
        return 0;
    }
    // The index entry is dropped before the node is freed; a node that is not the head was found
    // in the list, so find_prev returns its predecessor.
    index_remove(list, node);
    if (node == list->first) {
        list->first = node->next;
    } else {
        find_prev(list, key)->next = node->next;
    }
    free_node(node);
    return 1;
}
