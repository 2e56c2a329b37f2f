// In-place text helpers. A blank is the space character only: tabs are
// ordinary characters in property files.
#include "libzarnconfig/config_internal.h"
#include "libzarnconfig/zarnconfig.h"
#include "libzarnerror/zarnerror.h"

#include <cstring>

namespace {
// ASCII only: other bytes, including those above 127, are returned unchanged.
char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
} // namespace

bool null_recorded(const void* pointer, const char* operation) {
    if (pointer != nullptr) {
        return false;
    }
    record_error(TAG_ZARNCONFIG, operation, ERR_NULL_POINTER);
    return true;
}

int trim_left(char* text) {
    if (null_recorded(text, "trim_left")) {
        return 0;
    }
    std::size_t blanks = std::strspn(text, " ");
    if (blanks > 0) {
        // The move includes the terminator, shifting the text left over the leading blanks.
        std::memmove(text, text + blanks, std::strlen(text + blanks) + 1);
    }
    return 1;
}

int trim_right(char* text) {
    if (null_recorded(text, "trim_right")) {
        return 0;
    }
    std::size_t length = std::strlen(text);
    while (length > 0 && text[length - 1] == ' ') {
        text[--length] = '\0';
    }
    return 1;
}

// Example: "a   b" keeps its first blank, and the second starts a run of two that is removed,
// giving "a b".
int delete_spaces(char* text) {
    if (null_recorded(text, "delete_spaces")) {
        return 0;
    }
    // Every second blank met removes the run of blanks it starts, so runs
    // shrink to one blank and of two lone blanks the second one goes.
    int blanks_met = 0;
    std::size_t i = 0;
    while (text[i] != '\0') {
        if (text[i] != ' ') {
            ++i;
            continue;
        }
        if (++blanks_met < 2) {
            ++i;
            continue;
        }
        std::size_t run = std::strspn(text + i, " ");
        std::memmove(text + i, text + i + run, std::strlen(text + i + run) + 1);
        blanks_met = 0;
    }
    return 1;
}

int lower_case(char* text) {
    if (null_recorded(text, "lower_case")) {
        return 0;
    }
    for (char* c = text; *c != '\0'; ++c) {
        *c = ascii_lower(*c);
    }
    return 1;
}

char* next_value(char** cursor, const char* separator_set) {
    if (cursor == nullptr || *cursor == nullptr) {
        return nullptr;
    }
    char* piece = *cursor;
    // Without a separator set the whole rest is one piece; consecutive separators yield empty
    // pieces, as in "1,,2".
    std::size_t length =
        separator_set != nullptr ? std::strcspn(piece, separator_set) : std::strlen(piece);
    // The last piece sets the cursor to null, so the next call returns null.
    if (piece[length] == '\0') {
        *cursor = nullptr;
    } else {
        piece[length] = '\0';
        *cursor = piece + length + 1;
    }
    return piece;
}

void normalise_key(char* key) {
    // Trimming comes first so leading blanks are not counted by delete_spaces.
    trim_left(key);
    trim_right(key);
    delete_spaces(key);
}

bool keys_equal(const char* a, const char* b) {
    for (; *a != '\0' && ascii_lower(*a) == ascii_lower(*b); ++a, ++b) {
    }
    // The loop stops at the end of a or at the first difference; this compare then tells whether b
    // ended at the same place, so "Key" and "keys" differ.
    return ascii_lower(*a) == ascii_lower(*b);
}
