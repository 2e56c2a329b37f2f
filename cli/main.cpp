// imageharbor-cli: downloads and converts the camera's pictures from the shell.
#include "cli/commands.h"
#include "cli/i18n.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void print_usage(FILE* out) {
    std::fprintf(out, "%s\n",
                 _("Usage: imageharbor-cli [--help] [--version] <command> [arguments]"));
    if (cli_commands().empty()) {
        return;
    }
    std::fprintf(out, "\n%s\n", _("Commands:"));
    for (const CliCommand& c : cli_commands()) {
        std::string head = std::string(c.name) + " " + c.synopsis;
        std::fprintf(out, "  %-36s %s\n", head.c_str(), _(c.summary));
    }
}

const CliCommand* find_command(const char* name) {
    for (const CliCommand& c : cli_commands()) {
        if (std::strcmp(c.name, name) == 0) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace

int main(int argc, char** argv) {
    init_message_catalog();
    if (argc < 2) {
        print_usage(stderr);
        return 2;
    }
    const char* first = argv[1];
    if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
        print_usage(stdout);
        return 0;
    }
    if (std::strcmp(first, "--version") == 0) {
        std::printf("imageharbor-cli %s\n", IMAGEHARBOR_VERSION);
        return 0;
    }
    const CliCommand* command = find_command(first);
    if (command == nullptr) {
        std::string message = std::string(_("unknown command")) + " '" + first + "'; " +
                              _("run 'imageharbor-cli --help' for the list of commands");
        return cli_fail(message.c_str());
    }
    return command->run(argc - 1, argv + 1);
}
