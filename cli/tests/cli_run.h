// Runs the built imageharbor-cli the way a user does, for the CLI tests.
#ifndef CLI_TESTS_CLI_RUN_H
#define CLI_TESTS_CLI_RUN_H

#include <string>
#include <vector>

struct CliResult {
    int status = -1; // exit status; -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// Runs imageharbor-cli with the arguments (no shell involved) and collects
// its exit status and both output streams.
CliResult RunCli(const std::vector<std::string>& args);

#endif
