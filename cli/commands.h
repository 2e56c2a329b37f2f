// The sub-commands of imageharbor-cli.
#ifndef CLI_COMMANDS_H
#define CLI_COMMANDS_H

#include <string>
#include <vector>

struct CliCommand {
    const char* name;
    const char* synopsis; // arguments after the command name
    const char* summary;  // one line for --help, translated when shown
    // Runs with argv[0] being the command name; returns the exit status.
    int (*run)(int argc, char** argv);
};

// Every command, in the order --help lists them.
const std::vector<CliCommand>& cli_commands();

// Prints "imageharbor-cli: <message>" on stderr and returns the failure status.
int cli_fail(const char* message);

// Warns on stderr when the processing parameter file at path will not be
// used and says why; an optional file may be missing without a warning.
void warn_about_parameter_file(const std::string& path, bool optional);

// Makes SIGINT, SIGTERM and SIGHUP remove the announced scratch files
// (download/file_placement.h) before the program ends as the signal says.
void remove_scratch_files_on_signals();

#endif
