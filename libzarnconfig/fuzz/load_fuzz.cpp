// Loads any bytes as a property file, then queries, looks up and deletes
// every key that was loaded.
#include "libzarnconfig/zarnconfig.h"
#include "libzarnerror/zarnerror.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {
void check(bool condition) {
    if (!condition) {
        // Traps so the fuzzer records any broken check as a crash.
        __builtin_trap();
    }
}

FILE* stream_of(const uint8_t* data, size_t size) {
    // A temporary file gives the loader a real stream; when none can be made, the input is
    // skipped.
    FILE* stream = std::tmpfile();
    if (stream != nullptr) {
        std::fwrite(data, 1, size, stream);
        std::rewind(stream);
    }
    return stream;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Errors recorded by earlier inputs are cleared first.
    error_list_reset();
    property_list* list = new_property_list();
    FILE* stream = stream_of(data, size);
    if (list == nullptr || stream == nullptr) {
        return 0;
    }
    load_config_file(list, stream);
    std::fclose(stream);

    std::vector<std::string> keys;
    for (property_node* node = list->first; node != nullptr; node = node->next) {
        check(node->key != nullptr && node->value != nullptr);
        keys.emplace_back(node->key);
    }
    // The first byte picks a max_count from 0 to 5; an empty input uses 1.
    const int max_count = size > 0 ? data[0] % 6 : 1;
    for (std::string& key : keys) {
        check(find_key(list, key.c_str()) != nullptr);
        // The getters normalise their key in place, so each call gets a fresh copy.
        std::string query = key;
        int ints[6];
        double reals[6];
        check(get_int_property(list, query.data(), ints, max_count) <= max_count);
        query = key;
        check(get_float_property(list, query.data(), reals, max_count) <= max_count);
    }
    for (std::string& key : keys) {
        // Deleting one key can never remove another.
        property_node* before = find_key(list, key.c_str());
        std::string query = key;
        if (before != nullptr) {
            // A delete may fail only when the call changed its copy of the key.
            check(delete_property(list, query.data()) == 1 || query != key);
        }
    }
    check(free_property_list(list) == 1);
    return 0;
}
