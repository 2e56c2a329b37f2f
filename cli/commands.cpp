#include "cli/commands.h"

#include <cstdio>

const std::vector<CliCommand>& cli_commands() {
    static const std::vector<CliCommand> commands = {};
    return commands;
}

int cli_fail(const char* message) {
    std::fprintf(stderr, "imageharbor-cli: %s\n", message);
    return 1;
}
