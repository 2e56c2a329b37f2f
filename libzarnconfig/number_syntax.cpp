// The number syntax of property values: unsigned decimal integers,
// hexadecimal with an optional lower-case "0x", and unsigned reals without
// exponent.
#include "libzarnconfig/config_internal.h"
#include "libzarnconfig/zarnconfig.h"

#include <charconv>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {
bool is_decimal_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_hex_digit(char c) {
    return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only a lower-case prefix is skipped; in "0X1f" the X then fails the digit check.
const char* skip_hex_prefix(const char* text) {
    return text[0] == '0' && text[1] == 'x' ? text + 2 : text;
}
} // namespace

int is_valid_integer_val(const char* text) {
    if (null_recorded(text, "is_valid_integer_val") || *text == '\0') {
        return 0;
    }
    for (; *text != '\0'; ++text) {
        if (!is_decimal_digit(*text)) {
            return 0;
        }
    }
    return 1;
}

int is_valid_hex_val(const char* text) {
    if (null_recorded(text, "is_valid_hex_val") || *text == '\0') {
        return 0;
    }
    // The prefix is optional, so "ff" and "123" pass too, and "0x" alone passes with no digits.
    for (text = skip_hex_prefix(text); *text != '\0'; ++text) {
        if (!is_hex_digit(*text)) {
            return 0;
        }
    }
    return 1;
}

int is_valid_float_val(const char* text) {
    if (null_recorded(text, "is_valid_float_val") || *text == '\0') {
        return 0;
    }
    int points = 0;
    for (; *text != '\0'; ++text) {
        if (*text == '.') {
            ++points;
        } else if (!is_decimal_digit(*text)) {
            return 0;
        }
    }
    // Digits with at most one point: "5.", ".5" and "." pass, but "1.2.3" does not.
    return points <= 1 ? 1 : 0;
}

// Expects only digits, as is_valid_integer_val has checked.
bool read_integer_text(const char* text, int* value) {
    int result = 0;
    for (; *text != '\0'; ++text) {
        int digit = *text - '0';
        // Keeps result * 10 + digit within INT_MAX: for "2147483648" the last step has result
        // 214748364 against (2147483647 - 8) / 10 = 214748363, so it fails.
        if (result > (INT_MAX - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool read_hex_text(const char* text, int* value) {
    text = skip_hex_prefix(text);
    if (*text == '\0') {
        return true;
    }
    std::uint32_t result = 0;
    // More than 32 bits, such as "100000000", gives an out-of-range error and fails.
    auto [end, error] = std::from_chars(text, text + std::strlen(text), result, 16);
    if (error != std::errc() || *end != '\0') {
        return false;
    }
    // All 32 bits as they stand, so masks above 0x7fffffff keep their bits.
    *value = static_cast<int>(result);
    return true;
}

bool read_real_text(const char* text, double* value) {
    // A lone point has no digit for from_chars to read, so it is taken as zero here.
    if (std::strcmp(text, ".") == 0) {
        *value = 0.0;
        return true;
    }
    // from_chars ignores the locale, so a GUI locale with decimal commas
    // reads the same values.
    double result = 0.0;
    // Fixed format accepts no exponent, and a value beyond double's range fails with an error.
    if (std::from_chars(text, text + std::strlen(text), result, std::chars_format::fixed).ec !=
        std::errc()) {
        return false;
    }
    *value = result;
    return true;
}
