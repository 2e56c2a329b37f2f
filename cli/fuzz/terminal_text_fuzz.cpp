// Arbitrary bytes as camera text: what TerminalText and JsonString give is
// printable UTF-8 without any control character, valid text without
// controls stays as it was, and a JSON string has no unescaped quote inside.
#include "cli/json_text.h"
#include "cli/terminal_text.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// True when text is valid UTF-8 without C0, DEL or C1 characters.
bool Printable(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        auto byte = [&](size_t k) { return static_cast<uint8_t>(text[i + k]); };
        uint8_t lead = byte(0);
        if (lead < 0x20 || lead == 0x7F) {
            return false;
        }
        size_t length = lead < 0x80   ? 1
                        : lead < 0xC2 ? 0
                        : lead < 0xE0 ? 2
                        : lead < 0xF0 ? 3
                        : lead < 0xF5 ? 4
                                      : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        for (size_t k = 1; k < length; ++k) {
            if ((byte(k) & 0xC0) != 0x80) {
                return false;
            }
        }
        if (lead == 0xC2 && byte(1) < 0xA0) { // C1 controls
            return false;
        }
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = TerminalText(text);
    if (!Printable(shown)) {
        __builtin_trap();
    }
    if (shown.find('\\') == std::string::npos && text.find('\\') == std::string::npos &&
        shown != text) {
        __builtin_trap(); // nothing escaped, so nothing may change
    }
    const std::string json = JsonString(text);
    if (!Printable(json) || json.size() < 2 || json.front() != '"' || json.back() != '"') {
        __builtin_trap();
    }
    for (size_t i = 1; i + 1 < json.size(); ++i) {
        if (json[i] == '"' || (json[i] == '\\' && i + 2 == json.size())) {
            __builtin_trap(); // the string would end early, or never
        }
        i += json[i] == '\\' ? 1 : 0; // the escaped character
    }
    return 0;
}
