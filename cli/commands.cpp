#include "cli/commands.h"

#include "cli/i18n.h"
#include "cli/terminal_text.h"
#include "convert/parameter_file.h"

#include "download/file_placement.h"

#include <csignal>
#include <cstdio>

int cmd_convert(int argc, char** argv);
int cmd_rotate(int argc, char** argv);
int cmd_info(int argc, char** argv);
int cmd_set(int argc, char** argv);
int cmd_make_raw(int argc, char** argv);
int cmd_list(int argc, char** argv);
int cmd_download(int argc, char** argv);
int cmd_delete(int argc, char** argv);
int cmd_delete_all(int argc, char** argv);
int cmd_format(int argc, char** argv);
int cmd_tables(int argc, char** argv);

const std::vector<CliCommand>& cli_commands() {
    static const std::vector<CliCommand> commands = {
        {"convert", "[OPTIONS] INPUT.RAW OUTPUT | INPUT.RAW... --to DIR",
         "convert raw files to JPEG, PNG, BMP or PPM pictures", cmd_convert},
        {"rotate", "90|180|270 FILE.JPG", "turn a JPEG picture clockwise without loss", cmd_rotate},
        {"info", "[--camera CAMERA]",
         "show the camera's model, versions, battery, storage and settings", cmd_info},
        {"set", "[--camera CAMERA] beep|resolution|lowlight|shutoff|counter VALUE",
         "change a camera setting", cmd_set},
        {"list", "[--camera CAMERA]", "list the camera's files with their numbers", cmd_list},
        {"download",
         "[--camera CAMERA] [--to DIR] [--params FILE] [--delete | --keep] [--internal] "
         "[--card-raw] [--card-jpeg] [--attach-raw]",
         "fetch the camera's pictures as JPEG pictures into a new dated folder of DIR",
         cmd_download},
        {"delete", "[--camera CAMERA] INDEX", "delete one file from the camera", cmd_delete},
        {"delete-all", "[--camera CAMERA] internal|card", "delete every picture of a medium",
         cmd_delete_all},
        {"format", "[--camera CAMERA] internal|card", "format a medium of the camera", cmd_format},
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

void warn_about_parameter_file(const std::string& path, bool optional) {
    const char* problem = parameter_file_problem(path);
    if (problem == nullptr || (optional && problem == PARAMETER_FILE_MISSING)) {
        return;
    }
    const auto translate = [](const char* text) -> const char* { return gettext(text); };
    cli_fail(parameter_file_warning(TerminalText(path), problem, translate).c_str());
}

namespace {

void remove_scratch_files_and_stop(int signal_number) {
    RemoveAnnouncedScratchFiles();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

void remove_scratch_files_on_signals() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, remove_scratch_files_and_stop);
    }
}
