#include "cli/commands.h"

#include <cstdio>

int cmd_info(int argc, char** argv);
int cmd_set(int argc, char** argv);
int cmd_make_raw(int argc, char** argv);
int cmd_tables(int argc, char** argv);

const std::vector<CliCommand>& cli_commands() {
    static const std::vector<CliCommand> commands = {
        {"info", "[--camera SPEC]",
         "show the camera's model, versions, battery, storage and settings", cmd_info},
        {"set", "[--camera SPEC] beep|resolution|lowlight|shutoff|counter VALUE",
         "change a camera setting", cmd_set},
        {"make-raw", "INPUT.(png|jpg) OUTPUT.RAW [--version N] [--compressed]",
         "make a camera raw picture from a PNG or JPEG picture", cmd_make_raw},
        {"tables", "", "print the sensors' decompression tables", cmd_tables},
    };
    return commands;
}

int cli_fail(const char* message) {
    std::fprintf(stderr, "imageharbor-cli: %s\n", message);
    return 1;
}
