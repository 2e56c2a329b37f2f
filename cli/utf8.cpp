/*
 * Decodes one UTF-8 sequence at a time and flags code points that change how a terminal lays out
 * text, so a caller can walk a string with DecodeUtf8 and test each decoded value with
 * IsDisplayControl.
 */
#include "cli/utf8.h"

size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* code_point) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[at + i]); };
    uint8_t lead = byte(0);
    // The top bits of the lead byte give the length: 0xE2 >> 4 is 0xE, so 3 bytes; a continuation
    // byte (0x80 to 0xBF) or 0xF8 and above gives 0.
    size_t length = lead < 0x80           ? 1
                    : (lead >> 5) == 0x6  ? 2
                    : (lead >> 4) == 0xE  ? 3
                    : (lead >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    static const uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    uint32_t value = lead & kLeadMask[length];
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        value = value << 6 | (byte(i) & 0x3F);
    }
    // Rejects overlong forms and surrogates: C0 AF decodes to 0x2F, below 0x80, and ED A0 80
    // decodes to 0xD800; on any failure *code_point is left untouched.
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return 0;
    }
    *code_point = value;
    return length;
}

bool IsDisplayControl(uint32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}
