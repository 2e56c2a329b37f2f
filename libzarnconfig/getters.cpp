// Typed queries: a property value split at the separators, each piece read
// as a number.
#include "libzarnconfig/config_alloc.h"
#include "libzarnconfig/config_internal.h"
#include "libzarnconfig/zarnconfig.h"
#include "libzarnerror/zarnerror.h"

#include <cstdlib>

namespace {
// Each reader stores one piece in *value; false when the piece is not of the type.
bool read_int_piece(const char* piece, int* value) {
    if (is_valid_integer_val(piece)) {
        return read_integer_text(piece, value);
    }
    return is_valid_hex_val(piece) && read_hex_text(piece, value);
}

bool read_float_piece(const char* piece, double* value) {
    return is_valid_float_val(piece) && read_real_text(piece, value);
}

// The common walk of both getters. Returns the count stored, or 0 after
// recording the failure under `operation`.
template <typename T>
int get_values(property_list* list, char* key, T* values, int max_count, const char* operation,
               bool (*read_piece)(const char*, T*), bool extra_pieces_fail) {
    if (null_recorded(list, operation) || null_recorded(key, operation) ||
        null_recorded(values, operation)) {
        return 0;
    }
    normalise_key(key);
    property_node* node = find_key(list, key);
    if (node == nullptr) {
        record_error(TAG_ZARNCONFIG, operation, MSG_PROPERTY_NOT_FOUND);
        return 0;
    }
    char* copy = node->value != nullptr ? config_copy_text(node->value) : nullptr;
    if (node->value != nullptr && copy == nullptr) {
        record_error(TAG_ZARNCONFIG, operation, ERR_NO_MEMORY);
        return 0;
    }
    char* cursor = copy;
    char* piece = next_value(&cursor, list->separator_set);
    if (piece == nullptr) {
        std::free(copy);
        record_error(TAG_ZARNCONFIG, operation, MSG_NO_VALUE);
        return 0;
    }
    int count = 0;
    const char* failure = nullptr;
    for (; piece != nullptr && count < max_count;
         piece = next_value(&cursor, list->separator_set)) {
        if (!read_piece(piece, &values[count])) {
            failure = MSG_WRONG_TYPE;
            break;
        }
        ++count;
    }
    if (failure == nullptr && piece != nullptr && extra_pieces_fail) {
        failure = MSG_TOO_MANY_VALUES;
    }
    std::free(copy);
    if (failure != nullptr) {
        record_error(TAG_ZARNCONFIG, operation, failure);
        return 0;
    }
    return count;
}
} // namespace

int get_int_property(property_list* list, char* key, int* values, int max_count) {
    return get_values(list, key, values, max_count, "get_int_property", read_int_piece, false);
}

int get_float_property(property_list* list, char* key, double* values, int max_count) {
    return get_values(list, key, values, max_count, "get_float_property", read_float_piece, true);
}
