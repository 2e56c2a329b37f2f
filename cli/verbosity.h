// How much the commands print besides their results: --quiet and --verbose.
#ifndef CLI_VERBOSITY_H
#define CLI_VERBOSITY_H

#include <string>

enum class Verbosity { quiet, normal, verbose };

void set_verbosity(Verbosity level);
Verbosity verbosity();

// A line on stdout that --quiet leaves out: what a command has done.
void cli_note(const std::string& text);

// A line on stdout that only --verbose prints: what happens to each file.
void cli_detail(const std::string& text);

#endif
