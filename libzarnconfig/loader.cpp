// Reading property files: the magic first line, then one property per line.
#include "libzarnconfig/config_alloc.h"
#include "libzarnconfig/config_internal.h"
#include "libzarnconfig/zarnconfig.h"
#include "libzarnerror/zarnerror.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {
constexpr char MAGIC_LINE[] = "# zarnstuff Configuration File";

// Property files are small; a larger one is refused before it can take
// memory or time (its keys would be looked up and stored one by one).
constexpr std::size_t MAX_FILE_BYTES = 1024 * 1024;
constexpr const char* MSG_TOO_LARGE = "property file larger than 1 MiB";

struct line_read {
    std::size_t length;     // characters stored, NUL bytes of the file included
    bool at_end;            // the end of the file ended the line
    std::size_t bytes_left; // of the file's allowance, SIZE_MAX for none
    bool too_large;         // the allowance ran out during the line
};

bool line_capacity_usable(const property_list* list, const char* operation) {
    if (list->line_capacity > 0) {
        return true;
    }
    record_error(TAG_ZARNCONFIG, operation, ERR_INVALID_ARGS);
    return false;
}

// Doubles the line capacity and the buffer with it.
bool grow_line_buffer(property_list* list, char** buffer) {
    if (list->line_capacity > INT_MAX / 2) {
        return false;
    }
    int capacity = list->line_capacity * 2;
    char* grown = static_cast<char*>(config_realloc(*buffer, static_cast<std::size_t>(capacity)));
    if (grown == nullptr) {
        return false;
    }
    *buffer = grown;
    list->line_capacity = capacity;
    return true;
}

int read_counted_line(property_list* list, FILE* stream, char** buffer, line_read* line) {
    line->length = 0;
    line->at_end = false;
    for (;;) {
        int c = std::getc(stream);
        if (c == EOF) {
            line->at_end = true;
            break;
        }
        if (line->bytes_left == 0) {
            (*buffer)[line->length] = '\0';
            line->too_large = true;
            record_error(TAG_ZARNCONFIG, "load_config_file", MSG_TOO_LARGE);
            return 0;
        }
        --line->bytes_left;
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            continue;
        }
        if (line->length + 1 >= static_cast<std::size_t>(list->line_capacity) &&
            !grow_line_buffer(list, buffer)) {
            (*buffer)[line->length] = '\0';
            record_error(TAG_ZARNCONFIG, "read_line", ERR_NO_MEMORY);
            return 0;
        }
        (*buffer)[line->length++] = static_cast<char>(c);
    }
    (*buffer)[line->length] = '\0';
    return 1;
}

bool is_magic_line(const char* text, std::size_t length) {
    return length == sizeof MAGIC_LINE - 1 && std::memcmp(text, MAGIC_LINE, length) == 0;
}

// Reads the properties after the magic line into the list.
int load_properties(property_list* list, FILE* stream, char** buffer, line_read line) {
    do {
        // A failed read loses the rest of the file, so the load fails too.
        if (read_counted_line(list, stream, buffer, &line) == 0) {
            return 0;
        }
        trim_left(*buffer);
        char first = (*buffer)[0];
        if (first == '\0' || first == ';') {
            continue;
        }
        if (insert_property(list, *buffer) == 0) {
            record_error(TAG_ZARNCONFIG, "load_config_file", MSG_UNABLE_TO_INSERT);
            return 0;
        }
        // The last line counts even when no line feed ends it.
    } while (!line.at_end);
    return 1;
}
} // namespace

int read_line(property_list* list, FILE* stream, char** buffer) {
    if (null_recorded(list, "read_line") || null_recorded(stream, "read_line") ||
        null_recorded(buffer, "read_line") || null_recorded(*buffer, "read_line") ||
        !line_capacity_usable(list, "read_line")) {
        return 0;
    }
    line_read line{0, false, SIZE_MAX, false};
    return read_counted_line(list, stream, buffer, &line);
}

int load_config_file(property_list* list, FILE* stream) {
    if (null_recorded(list, "load_config_file") || null_recorded(stream, "load_config_file") ||
        !line_capacity_usable(list, "load_config_file")) {
        return 0;
    }
    char* buffer = static_cast<char*>(config_malloc(static_cast<std::size_t>(list->line_capacity)));
    if (buffer == nullptr) {
        record_error(TAG_ZARNCONFIG, "malloc", ERR_NO_MEMORY);
        return 0;
    }
    line_read magic{0, false, MAX_FILE_BYTES, false};
    int result = 0;
    if (read_counted_line(list, stream, &buffer, &magic) == 0 ||
        !is_magic_line(buffer, magic.length)) {
        if (!magic.too_large) {
            record_error(TAG_ZARNCONFIG, "load_config_file", MSG_INVALID_MAGIC);
        }
    } else {
        result = magic.at_end ? 1 : load_properties(list, stream, &buffer, magic);
    }
    std::free(buffer);
    return result;
}

int load_config_path(property_list* list, const char* path) {
    if (null_recorded(list, "load_config_path")) {
        return 0;
    }
    if (path == nullptr || path[0] == '\0') {
        return 0;
    }
    FILE* stream = std::fopen(path, "r");
    if (stream == nullptr) {
        record_error(TAG_ZARNCONFIG, "load_config_path", std::strerror(errno));
        return 0;
    }
    // A folder opens but reads as nothing; a large file is refused unread.
    struct stat status = {};
    const char* refusal = nullptr;
    if (fstat(fileno(stream), &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            refusal = std::strerror(EISDIR);
        } else if (S_ISREG(status.st_mode) &&
                   static_cast<uint64_t>(status.st_size) > MAX_FILE_BYTES) {
            refusal = MSG_TOO_LARGE;
        }
    }
    if (refusal != nullptr) {
        record_error(TAG_ZARNCONFIG, "load_config_path", refusal);
        std::fclose(stream);
        return 0;
    }
    int result = load_config_file(list, stream);
    std::fclose(stream);
    return result;
}
