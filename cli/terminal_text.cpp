/*
 * Escapes text for a terminal by decoding it as UTF-8 one character at a time. Each character is
 * either copied through or replaced by a visible escape.
 */
#include "cli/terminal_text.h"

#include "cli/utf8.h"

#include <cstdio>

std::string TerminalText(const std::string& text) {
    std::string shown;
    shown.reserve(text.size());
    char escape[16];
    for (size_t at = 0; at < text.size();) {
        uint32_t c = 0;
        size_t length = DecodeUtf8(text, at, &c);
        // Controls below 0x100 are shown by their bytes: U+0085, which is C2 85 in UTF-8, becomes
        // \xC2\x85.
        if (length == 0 || (IsDisplayControl(c) && c < 0x100)) {
            // One byte at a time: an invalid sequence may hide a valid one after it.
            size_t bytes = length == 0 ? 1 : length;
            for (size_t i = 0; i < bytes; ++i) {
                std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<uint8_t>(text[at + i]));
                shown += escape;
            }
            at += bytes;
        } else if (IsDisplayControl(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            shown += escape;
            at += length;
        } else {
            shown.append(text, at, length);
            at += length;
        }
    }
    return shown;
}
