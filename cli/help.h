// The help texts: the overview of the commands and one command's usage,
// options and examples, wrapped to the terminal's width.
#ifndef CLI_HELP_H
#define CLI_HELP_H

#include "cli/commands.h"

#include <cstdio>
#include <string>
#include <vector>

// The terminal's width in columns when out is one, else $COLUMNS, else 80;
// never below 40.
int help_width(FILE* out);

// The words of text in lines of at most width columns (a longer word has a
// line of its own). Columns count characters, not bytes.
std::vector<std::string> wrap_words(const std::string& text, int width);

void print_overview(FILE* out);
void print_command_help(FILE* out, const CliCommand& command);

// imageharbor-cli help [COMMAND].
int cmd_help(int argc, char** argv);

#endif
