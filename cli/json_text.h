// JSON output of the commands (--json): values written as text, one member
// per line at the top level so that the output also reads well.
#ifndef CLI_JSON_TEXT_H
#define CLI_JSON_TEXT_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using JsonMembers = std::vector<std::pair<std::string, std::string>>; // key, JSON value

// A JSON string of text. Quotes, backslashes and every display control
// (C0, DEL, C1, line separators, bidirectional controls) are escaped, so the
// output is safe on a terminal too and a parser gives back the exact text;
// bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

std::string JsonNumber(int64_t value);
std::string JsonBool(bool value);
constexpr char kJsonNull[] = "null";

// {"key": value, ...} on one line.
std::string JsonObject(const JsonMembers& members);

// The members one per line, indented by two spaces more than indent.
std::string JsonObjectLines(const JsonMembers& members, int indent = 0);
std::string JsonArrayLines(const std::vector<std::string>& values, int indent = 0);

#endif
