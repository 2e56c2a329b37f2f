// imageharbor-cli: downloads and converts the camera's pictures from the shell.
#include "cli/commands.h"
#include "cli/help.h"
#include "cli/i18n.h"
#include "cli/verbosity.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool is_help(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// -q/--quiet or -v/--verbose: sets *level and answers true.
bool verbosity_option(const char* arg, Verbosity* level) {
    if (std::strcmp(arg, "--quiet") == 0 || std::strcmp(arg, "-q") == 0) {
        *level = Verbosity::quiet;
        return true;
    }
    if (std::strcmp(arg, "--verbose") == 0 || std::strcmp(arg, "-v") == 0) {
        *level = Verbosity::verbose;
        return true;
    }
    return false;
}

// What is wrong with the global options, or an empty text.
std::string apply_verbosity(const std::vector<Verbosity>& chosen) {
    // Every chosen level must equal the first, so "-q -q" is accepted and "-q -v" is refused; with
    // none chosen the default level stays in place.
    for (Verbosity level : chosen) {
        if (level != chosen.front()) {
            return _("--quiet and --verbose exclude each other; choose one");
        }
    }
    if (!chosen.empty()) {
        set_verbosity(chosen.front());
    }
    return std::string();
}

int usage_error(const std::string& message) {
    std::fprintf(stderr, "imageharbor-cli: %s; %s\n", message.c_str(),
                 _("run 'imageharbor-cli --help' for the list of commands"));
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    init_message_catalog();
    std::vector<Verbosity> chosen;
    int at = 1;
    // Global options are read only before the command name: the first argument not starting with
    // '-' is the command, and a lone "-" is reported as an unknown option.
    for (; at < argc && argv[at][0] == '-'; ++at) {
        Verbosity level = Verbosity::normal;
        if (is_help(argv[at])) {
            print_overview(stdout);
            return kExitSuccess;
        }
        if (std::strcmp(argv[at], "--version") == 0) {
            std::printf("imageharbor-cli %s\n", IMAGEHARBOR_VERSION);
            return kExitSuccess;
        }
        if (!verbosity_option(argv[at], &level)) {
            return usage_error(std::string(_("unknown option")) + " '" + argv[at] + "'");
        }
        chosen.push_back(level);
    }
    // With no command the overview goes to stderr with the usage status, unlike --help, which
    // prints it on stdout and succeeds.
    if (at >= argc) {
        print_overview(stderr);
        return kExitUsage;
    }
    const CliCommand* command = find_cli_command(argv[at]);
    if (command == nullptr) {
        return usage_error(std::string(_("unknown command")) + " '" + argv[at] + "'");
    }
    // The command's own arguments, without the options every command shares.
    std::vector<char*> args = {argv[at]};
    for (int i = at + 1; i < argc; ++i) {
        Verbosity level = Verbosity::normal;
        if (is_help(argv[i])) {
            print_command_help(stdout, *command);
            return kExitSuccess;
        }
        // After the command, -q and -v count as global only if the command lists that option;
        // otherwise they, like every other argument, reach the command unchanged. --help anywhere
        // after the command prints that command's help, since nothing in this loop can fail first.
        if (verbosity_option(argv[i], &level) &&
            command_takes_option(*command, level == Verbosity::quiet ? "--quiet" : "--verbose")) {
            chosen.push_back(level);
        } else {
            args.push_back(argv[i]);
        }
    }
    // A -q/-v clash is reported only after the whole line is read, and through the command's own
    // usage error.
    if (std::string problem = apply_verbosity(chosen); !problem.empty()) {
        return cli_usage_error(command->name, problem);
    }
    // The command gets an argv that ends with a null pointer like the real one, argc excludes it,
    // and args[0] is the command's name.
    args.push_back(nullptr);
    return command->run(static_cast<int>(args.size()) - 1, args.data());
}
