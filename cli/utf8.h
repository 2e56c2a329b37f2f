// Reading UTF-8 text that comes from outside (a camera's names and paths).
#ifndef CLI_UTF8_H
#define CLI_UTF8_H

#include <cstddef>
#include <cstdint>
#include <string>

// The length of the valid UTF-8 sequence at text[at] and its code point;
// 0 when the bytes there are not one (overlong, surrogate, beyond
// U+10FFFF, cut short).
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* code_point);

// Code points that change how a terminal shows the text around them:
// controls (C0, DEL, C1), line and paragraph separators and bidirectional
// controls.
bool IsDisplayControl(uint32_t code_point);

#endif
