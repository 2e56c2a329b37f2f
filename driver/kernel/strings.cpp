/*
 * Provides the counted-string routines drivers call and the debug output they print with. Unicode
 * strings here are UTF-16 code units with byte lengths. Conversion to ANSI keeps printable ASCII
 * and turns every other character into '?', while Utf8 gives tests and debug output a readable
 * form. DbgPrint formats through DbgFormat, which parses each printf directive itself and hands it
 * to snprintf with an argument of the right type, adding wide strings. DbgPrint writes to stderr
 * only when an environment variable is set.
 */
#include "driver/kernel/kernel_internal.h"
#include "driver/kernel/simulation.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Points at source without copying: "abc" gives Length 6 and MaximumLength 8, counting the
// terminator. A null source gives 0, 0 and a null Buffer.
void RtlInitUnicodeString(UNICODE_STRING* destination, const WCHAR* source) {
    size_t characters = 0;
    if (source != nullptr) {
        while (source[characters] != 0) {
            ++characters;
        }
    }
    destination->Length = static_cast<USHORT>(characters * sizeof(WCHAR));
    destination->MaximumLength =
        source != nullptr ? static_cast<USHORT>(destination->Length + sizeof(WCHAR)) : 0;
    destination->Buffer = const_cast<WCHAR*>(source);
}

void RtlCopyUnicodeString(UNICODE_STRING* destination, const UNICODE_STRING* source) {
    if (source == nullptr) {
        destination->Length = 0;
        return;
    }
    // Copies at most MaximumLength bytes and adds a terminator only if room remains. A 10-byte
    // source copied into MaximumLength 10 is whole but unterminated; into MaximumLength 12 it ends
    // with a 0 at index 5.
    USHORT bytes =
        source->Length < destination->MaximumLength ? source->Length : destination->MaximumLength;
    RtlCopyMemory(destination->Buffer, source->Buffer, bytes);
    destination->Length = bytes;
    if (bytes + sizeof(WCHAR) <= destination->MaximumLength) {
        destination->Buffer[bytes / sizeof(WCHAR)] = 0;
    }
}

// Frees through ExFreePool, so a non-null Buffer must come from the pool; the string is left empty
// either way.
void RtlFreeUnicodeString(UNICODE_STRING* string) {
    if (string->Buffer != nullptr) {
        ExFreePool(string->Buffer);
    }
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

void RtlFreeAnsiString(ANSI_STRING* string) {
    if (string->Buffer != nullptr) {
        ExFreePool(string->Buffer);
    }
    string->Buffer = nullptr;
    string->Length = string->MaximumLength = 0;
}

NTSTATUS RtlUnicodeStringToAnsiString(ANSI_STRING* destination, const UNICODE_STRING* source,
                                      BOOLEAN allocate) {
    size_t characters = source->Length / sizeof(WCHAR);
    // characters + 1 must fit the USHORT MaximumLength.
    if (characters >= 0xFFFF) {
        return STATUS_INVALID_PARAMETER;
    }
    if (allocate) {
        destination->Buffer =
            static_cast<char*>(ExAllocatePoolWithTag(PagedPool, characters + 1, kStringTag));
        if (destination->Buffer == nullptr) {
            return STATUS_INSUFFICIENT_RESOURCES;
        }
        destination->MaximumLength = static_cast<USHORT>(characters + 1);
    } else if (characters >= destination->MaximumLength) {
        return STATUS_BUFFER_OVERFLOW;
    }
    for (size_t i = 0; i < characters; ++i) {
        WCHAR c = source->Buffer[i];
        destination->Buffer[i] = (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    }
    destination->Buffer[characters] = 0;
    destination->Length = static_cast<USHORT>(characters);
    return STATUS_SUCCESS;
}

namespace {

// A null string comes out empty, since RtlInitUnicodeString gives it Length 0.
void AppendUtf8(std::string* text, const WCHAR* string) {
    UNICODE_STRING counted;
    RtlInitUnicodeString(&counted, string);
    *text += ksim::Utf8(counted);
}

} // namespace

std::string DbgFormat(const char* format, va_list arguments) {
    std::string text;
    for (const char* at = format; *at != 0;) {
        if (*at != '%') {
            text += *at++;
            continue;
        }
        // One conversion: %[flags][width][.precision][length]conversion.
        const char* start = at++;
        // Flags, width and precision are skipped only to find where the directive ends; the
        // directive text goes to snprintf unchanged.
        while (*at != 0 && strchr("-+ #0", *at) != nullptr) {
            ++at;
        }
        bool star_width = *at == '*';
        while (*at == '*' || (*at >= '0' && *at <= '9')) {
            ++at;
        }
        bool star_precision = false;
        if (*at == '.') {
            ++at;
            star_precision = *at == '*';
            while (*at == '*' || (*at >= '0' && *at <= '9')) {
                ++at;
            }
        }
        int longs = 0;
        bool wide = false;
        // 'l' and 'z' each count as one long, so "%lld" reads a long long and "%zu" an unsigned
        // long. 'h' is skipped because short arguments arrive promoted to int. 'w' marks a wide
        // string.
        while (*at != 0 && strchr("hlzw", *at) != nullptr) {
            longs += *at == 'l' || *at == 'z';
            wide = wide || *at == 'w';
            ++at;
        }
        char conversion = *at;
        // An unfinished directive at the end of the format is copied as written and ends the
        // parse.
        if (conversion == 0) {
            text.append(start);
            break;
        }
        ++at;
        std::string directive(start, at);
        // Star arguments come before the value in the argument list, so they are read first, width
        // before precision.
        int width = star_width ? va_arg(arguments, int) : 0;
        int precision = star_precision ? va_arg(arguments, int) : 0;
        auto print = [&](auto value) {
            // The output of one directive is cut at 511 characters; a plain "%s" avoids this by
            // appending directly.
            char piece[512];
            if (star_width && star_precision) {
                snprintf(piece, sizeof piece, directive.c_str(), width, precision, value);
            } else if (star_width || star_precision) {
                snprintf(piece, sizeof piece, directive.c_str(), star_width ? width : precision, value);
            } else {
                snprintf(piece, sizeof piece, directive.c_str(), value);
            }
            text += piece;
        };
        switch (conversion) {
        case '%':
            text += '%';
            break;
        case 'S':
            // %S and %ws take a UTF-16 string and print it as UTF-8.
            AppendUtf8(&text, va_arg(arguments, const WCHAR*));
            break;
        case 's':
            if (wide) {
                AppendUtf8(&text, va_arg(arguments, const WCHAR*));
            } else {
                const char* string = va_arg(arguments, const char*);
                if (string == nullptr) {
                    text += "(null)";
                } else if (directive == "%s") {
                    text += string;
                } else {
                    print(string);
                }
            }
            break;
        case 'd':
        case 'i':
            if (longs >= 2) {
                print(va_arg(arguments, long long));
            } else if (longs == 1) {
                print(va_arg(arguments, long));
            } else {
                print(va_arg(arguments, int));
            }
            break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (longs >= 2) {
                print(va_arg(arguments, unsigned long long));
            } else if (longs == 1) {
                print(va_arg(arguments, unsigned long));
            } else {
                print(va_arg(arguments, unsigned int));
            }
            break;
        case 'c':
            print(va_arg(arguments, int));
            break;
        case 'p':
            print(va_arg(arguments, void*));
            break;
        default:
            text += directive; // not a conversion the drivers use: shown as written
            break;
        }
    }
    return text;
}

ULONG DbgPrint(const char* format, ...) {
    // Read once, on the first call; while the variable is unset nothing is formatted and no
    // argument is read.
    static const bool enabled = getenv("ZARN_KERNEL_DEBUG_OUTPUT") != nullptr;
    if (!enabled) {
        return 0;
    }
    va_list arguments;
    va_start(arguments, format);
    std::string text = DbgFormat(format, arguments);
    va_end(arguments);
    fputs(text.c_str(), stderr);
    return 0;
}

namespace ksim {

// Each code unit is encoded on its own: below 0x80 as one byte, below 0x800 as two, otherwise as
// three. For example, 0xE9 becomes 0xC3 0xA9.
std::string Utf8(const UNICODE_STRING& string) {
    std::string text;
    for (size_t i = 0; i < string.Length / sizeof(WCHAR); ++i) {
        char16_t c = string.Buffer[i];
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | c >> 6);
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | c >> 12);
            text += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

} // namespace ksim
