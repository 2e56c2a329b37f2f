// The sub-commands of imageharbor-cli, with the texts that --help, the
// manual page and the shell completion describe them by.
#ifndef CLI_COMMANDS_H
#define CLI_COMMANDS_H

#include <string>
#include <vector>

// Exit statuses of every command.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1; // the work failed: camera, file or picture
constexpr int kExitUsage = 2;   // the command line was wrong

struct CliOption {
    const char* short_name; // "-q", or null
    const char* long_name;  // "--quiet"
    const char* argument;   // "DIR", or null for a switch
    const char* help;       // translated when shown
};

struct CliCommand {
    const char* name;
    const char* synopsis;    // arguments after the command name
    const char* summary;     // one line for the overview, translated when shown
    const char* description; // what the command does, translated when shown
    std::vector<CliOption> options;
    std::vector<const char*> examples; // whole command lines
    // Runs with argv[0] being the command name; returns the exit status.
    int (*run)(int argc, char** argv);
};

// Every command, in the order --help lists them.
const std::vector<CliCommand>& cli_commands();

// The command of that name, or null.
const CliCommand* find_cli_command(const std::string& name);

// Whether the command takes the option (its long name, e.g. "--quiet").
bool command_takes_option(const CliCommand& command, const char* long_name);

// Prints "imageharbor-cli: <message>" on stderr and returns kExitFailure.
int cli_fail(const char* message);

// Prints "imageharbor-cli: <message>; run 'imageharbor-cli <command> --help'
// for its usage" on stderr and returns kExitUsage.
int cli_usage_error(const char* command, const std::string& message);

// Warns on stderr when the processing parameter file at path will not be
// used and says why; an optional file may be missing without a warning.
void warn_about_parameter_file(const std::string& path, bool optional);

#endif
