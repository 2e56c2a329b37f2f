// libzarnconfig: property files ("key = value" lines under a magic first
// line) read into memory and queried with typed getters.
#ifndef ZARNCONFIG_H
#define ZARNCONFIG_H

#include <cstdio>

struct property_node {
    char* key;   // as first written, normalised
    char* value; // trimmed; later writings of the key are appended
    property_node* next;
};

struct property_index;

struct property_list {
    property_node* first; // newest key first
    int line_capacity;    // line buffer size of the loader; doubles as lines need
    char* separator_set;  // characters that separate values inside one value
    // Keys to entries, kept by the library's own operations so that a file
    // of n keys loads in linear time; null in a list made by hand.
    property_index* index;
};

const char* zarnconfig_version(); // "libzarnconfig 1.0.0"

property_list* new_property_list();
int free_property_list(property_list* list);

int load_config_path(property_list* list, const char* path);
int load_config_file(property_list* list, FILE* stream);
// Reads one line into *buffer (list->line_capacity bytes), growing both as needed.
int read_line(property_list* list, FILE* stream, char** buffer);
int insert_property(property_list* list, char* line);
int insert_value(property_list* list, char* key, char* value, char separator_char);

property_node* find_key(property_list* list, const char* key);
property_node* find_prev(property_list* list, const char* key);

// The key texts are normalised in place, so they must be writable.
int get_int_property(property_list* list, char* key, int* values, int max_count);
int get_float_property(property_list* list, char* key, double* values, int max_count);
int delete_property(property_list* list, char* key);

// Text helpers, in place on writable strings.
int trim_left(char* text);
int trim_right(char* text);
int delete_spaces(char* text);
int lower_case(char* text);
char* next_value(char** cursor, const char* separator_set);
int is_valid_integer_val(const char* text);
int is_valid_hex_val(const char* text);
int is_valid_float_val(const char* text);

#endif
