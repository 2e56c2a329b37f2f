/*
 * Composes the catalog's printf texts: each overload forwards its arguments to one Printf, which
 * first measures the result and then formats it into a buffer of exactly that size.
 */
#include "download/download_texts.h"

#include <cstdio>
#include <vector>

namespace {

template <typename... Values> std::string Printf(const std::string& format, Values... values) {
    // A first snprintf with no buffer only counts the characters; a negative count means
    // formatting failed, and the format comes back unformatted.
    const int length = std::snprintf(nullptr, 0, format.c_str(), values...);
    if (length < 0) {
        return format;
    }
    // One more byte holds snprintf's terminating null, which the returned string leaves out.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::snprintf(text.data(), text.size(), format.c_str(), values...);
    return std::string(text.data(), static_cast<size_t>(length));
}

} // namespace

std::string FormatText(const std::string& format, const std::string& value) {
    return Printf(format, value.c_str());
}

std::string FormatText(const std::string& format, const std::string& first,
                       const std::string& second) {
    return Printf(format, first.c_str(), second.c_str());
}

std::string FormatNumbers(const std::string& format, int first, int second) {
    return Printf(format, first, second);
}
