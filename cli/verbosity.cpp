/*
 * Keeps the verbosity in one file-level variable that set_verbosity writes and both print helpers
 * read.
 */
#include "cli/verbosity.h"

#include <cstdio>

namespace {

Verbosity level = Verbosity::normal;

} // namespace

void set_verbosity(Verbosity new_level) {
    level = new_level;
}

Verbosity verbosity() {
    return level;
}

void cli_note(const std::string& text) {
    if (level != Verbosity::quiet) {
        std::printf("%s\n", text.c_str());
        // Each line is flushed at once, not left in the buffer.
        std::fflush(stdout);
    }
}

void cli_detail(const std::string& text) {
    if (level == Verbosity::verbose) {
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
}
