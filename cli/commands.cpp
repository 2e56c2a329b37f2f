#include "cli/commands.h"

#include <cstdio>

int cmd_tables(int argc, char** argv);

const std::vector<CliCommand>& cli_commands() {
    static const std::vector<CliCommand> commands = {
        {"tables", "", "print the sensors' decompression tables", cmd_tables},
    };
    return commands;
}

int cli_fail(const char* message) {
    std::fprintf(stderr, "imageharbor-cli: %s\n", message);
    return 1;
}
