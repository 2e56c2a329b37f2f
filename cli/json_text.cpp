/*
 * Builds JSON text by string concatenation. JsonString decodes the text as UTF-8 and escapes it;
 * JsonNumber and JsonBool format plain values. The object and array builders join members that
 * callers have already turned into JSON values, so a value is never escaped twice. Both line forms
 * share one helper that puts each item on its own line.
 */
#include "cli/json_text.h"

#include "cli/utf8.h"

#include <cstdio>

std::string JsonString(const std::string& text) {
    std::string json = "\"";
    json.reserve(text.size() + 2);
    char escape[8];
    for (size_t at = 0; at < text.size();) {
        uint32_t c = 0;
        const size_t length = DecodeUtf8(text, at, &c);
        // DecodeUtf8 answers 0 for a byte that starts no valid sequence; skipping only that one
        // byte lets a valid character right after it still come through.
        if (length == 0) {
            json += "\\uFFFD";
            at += 1;
            continue;
        }
        if (c == '"' || c == '\\') {
            json += '\\';
            json += static_cast<char>(c);
        } else if (IsDisplayControl(c)) {
            std::snprintf(escape, sizeof escape, "\\u%04X", c);
            json += escape;
        } else {
            json.append(text, at, length);
        }
        at += length;
    }
    return json + "\"";
}

std::string JsonNumber(int64_t value) {
    return std::to_string(value);
}

std::string JsonBool(bool value) {
    return value ? "true" : "false";
}

std::string JsonObject(const JsonMembers& members) {
    std::string json = "{";
    for (const auto& [key, value] : members) {
        // json.size() > 1 holds once a member is written, so ", " goes before every member but the
        // first.
        json += (json.size() > 1 ? ", " : "") + JsonString(key) + ": " + value;
    }
    return json + "}";
}

namespace {

std::string Lines(const std::vector<std::string>& items, int indent, char open, char close) {
    if (items.empty()) {
        // An empty list gives "{}" or "[]" on one line, with no newline and no indent.
        return std::string{open, close};
    }
    const std::string inner(static_cast<size_t>(indent) + 2, ' ');
    std::string json(1, open);
    for (size_t i = 0; i < items.size(); ++i) {
        json += "\n" + inner + items[i] + (i + 1 < items.size() ? "," : "");
    }
    return json + "\n" + std::string(static_cast<size_t>(indent), ' ') + close;
}

} // namespace

std::string JsonObjectLines(const JsonMembers& members, int indent) {
    std::vector<std::string> items;
    for (const auto& [key, value] : members) {
        items.push_back(JsonString(key) + ": " + value);
    }
    return Lines(items, indent, '{', '}');
}

std::string JsonArrayLines(const std::vector<std::string>& values, int indent) {
    return Lines(values, indent, '[', ']');
}
