// Pieces shared by the property file sources; not part of the public face.
#ifndef ZARNCONFIG_INTERNAL_H
#define ZARNCONFIG_INTERNAL_H

#include <cstddef>

struct property_list;
struct property_node;

inline constexpr const char* MSG_INVALID_MAGIC = "invalid magic number";
inline constexpr const char* MSG_UNABLE_TO_INSERT = "unable to insert property";
inline constexpr const char* MSG_FAILED_INSERTION = "Failed insertion";
inline constexpr const char* MSG_PROPERTY_NOT_FOUND = "Property not found";
inline constexpr const char* MSG_NO_VALUE = "No value in property";
inline constexpr const char* MSG_WRONG_TYPE = "Some value of the property is not of this type.";
inline constexpr const char* MSG_TOO_MANY_VALUES = "Too many values for this array";

inline constexpr int INITIAL_LINE_CAPACITY = 80;
inline constexpr const char* DEFAULT_SEPARATORS = ",";

// Records "Null pointer" under the operation when pointer is null.
bool null_recorded(const void* pointer, const char* operation);

// Key normalisation of a writable key: outer blanks trimmed, inner runs squeezed.
void normalise_key(char* key);

// Keys compare equal ignoring ASCII case.
bool keys_equal(const char* a, const char* b);

// Read the text of a syntactically valid number. Values that do not fit
// the target type fail. A hexadecimal "0x" without digits succeeds and
// leaves *value as it was.
bool read_integer_text(const char* text, int* value);
bool read_hex_text(const char* text, int* value);
bool read_real_text(const char* text, double* value);

// The key index of a list (property_index.cpp). A list without one (made
// by hand) is searched entry by entry instead.
bool index_create(property_list* list);
void index_free(property_list* list);
// False when the index could not grow; the entry is then not indexed.
bool index_add(property_list* list, property_node* node);
void index_remove(property_list* list, property_node* node);
// Needs list->index.
property_node* index_find(const property_list* list, const char* key);
// Appends separator (none when 0) and addition to node's value in place,
// growing it by doubling; false when the node is not indexed or memory
// runs out (the value is then unchanged).
bool index_append_value(property_list* list, property_node* node, char separator,
                        const char* addition);

#endif
