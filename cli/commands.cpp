/*
 * Holds the table of sub-commands with their synopses, help texts, options, examples and run
 * functions, and the helpers the commands share to look a command up, report failures on stderr
 * with a fixed exit status, warn about a processing parameter file and remove scratch files when a
 * signal ends the program. The table is built once, on the first call to cli_commands, and lives
 * until exit, so pointers handed out by find_cli_command stay valid. Options used by several
 * commands are defined once so their help reads the same everywhere. The signal cleanup is only
 * active after remove_scratch_files_on_signals has run.
 */
#include "cli/commands.h"

#include "cli/help.h"
#include "cli/i18n.h"
#include "cli/terminal_text.h"
#include "convert/parameter_file.h"
#include "download/download_texts.h"

#include "download/file_placement.h"

#include <csignal>
#include <cstdio>
#include <cstring>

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

namespace {

// Shared option records: every command that lists one shows the same name, argument and help. N_
// only marks the text for translation; it is translated when help is shown.
const CliOption kCameraOption = {
    nullptr, "--camera", "CAMERA",
    N_("the camera to use: 'usb' (the first USB camera), 'demo' (the demo camera), "
       "'sim:DIR' (the simulated camera in DIR) or 'driver:DIR' (that camera through the "
       "camera's driver); the default is $IMAGEHARBOR_CAMERA, else 'usb'")};
const CliOption kJsonOption = {
    nullptr, "--json", nullptr,
    N_("print one JSON object instead of text, for scripts (keys in imageharbor-cli(1))")};
const CliOption kParamsOption = {
    nullptr, "--params", "FILE",
    N_("processing parameters (a \"correction.dat\" file) loaded over the defaults")};
const CliOption kAttachRawOption = {
    nullptr, "--attach-raw", nullptr,
    N_("embed the raw file in the JPEG picture, so that 'convert' can develop it again "
       "later")};
// -q and -v are the only options in this table with a short form.
const CliOption kQuietOption = {"-q", "--quiet", nullptr,
                                N_("print nothing but warnings and errors")};
const CliOption kVerboseOption = {"-v", "--verbose", nullptr,
                                  N_("say what is done with every file")};

} // namespace

const std::vector<CliCommand>& cli_commands() {
    // A function-local static is built on the first call, with thread-safe initialisation, and
    // kept until the program exits, so references and pointers into it never dangle.
    static const std::vector<CliCommand> commands = {
        {"convert",
         "[--params FILE] [--attach-raw] [--no-process] INPUT OUTPUT | [--jobs N] INPUT... "
         "--to DIR [--format jpg|png|bmp|ppm]",
         N_("convert raw files to JPEG, PNG, BMP or PPM pictures"),
         N_("Converts a raw file of the camera as a download does. INPUT may also be a JPEG "
            "or PNG picture that carries its raw file (downloaded or converted with "
            "--attach-raw): its raw file is developed again, for example with other "
            "parameters. The name of "
            "OUTPUT picks the format: .jpg, .png, .bmp or .ppm. With --to, every INPUT is "
            "converted into the folder DIR, several at once, each named like its input with "
            "the format's extension; a name that exists already is never replaced "
            "(IMG0001-2.jpg when IMG0001.jpg is there). A file that cannot be converted is "
            "named with the reason at the end, and the others are converted all the same."),
         {kParamsOption,
          kAttachRawOption,
          {nullptr, "--no-process", nullptr,
           N_("write the decoded sensor data as it is (.ppm or .png)")},
          {nullptr, "--to", "DIR", N_("convert every INPUT into the folder DIR")},
          {nullptr, "--format", "jpg|png|bmp|ppm",
           N_("the format of the pictures in DIR: jpg (the default), png or bmp; with "
              "--no-process png (the default) or ppm")},
          {nullptr, "--jobs", "N",
           N_("how many pictures are converted at once, 1 to 64 (default: one per processor)")},
          kVerboseOption},
         {"imageharbor-cli convert IMG0001.RAW IMG0001.JPG",
          "imageharbor-cli convert --params new.dat IMG0001.JPG AGAIN.JPG",
          "imageharbor-cli convert *.RAW --to converted"},
         cmd_convert},
        {"rotate",
         "90|180|270 FILE.JPG",
         N_("turn a JPEG picture clockwise without loss"),
         N_("Turns the picture in place by the angle, clockwise, without recompressing it; "
            "its EXIF block, comments and attached raw file are kept. A picture that cannot "
            "be turned is left unchanged."),
         {},
         {"imageharbor-cli rotate 90 IMG0001.JPG"},
         cmd_rotate},
        {"info",
         "[--camera CAMERA] [--json]",
         N_("show the camera's model, versions, battery, storage and settings"),
         N_("Shows what the camera tells about itself: model, vendor, versions, firmware "
            "mode, battery, memory and card, and its settings."),
         {kCameraOption, kJsonOption},
         {"imageharbor-cli info --camera demo", "imageharbor-cli info --json"},
         cmd_info},
        {"set",
         "[--camera CAMERA] beep|resolution|lowlight|shutoff|counter VALUE",
         N_("change a camera setting"),
         N_("Changes one setting of the camera: beep on|off, resolution high|low, lowlight "
            "on|off (the low-light lockout), shutoff short|long (the automatic shut-off) or "
            "counter NUMBER (the picture counter; a first-generation camera can only reset "
            "it to 0). A plain number is also taken as the setting's value."),
         {kCameraOption},
         {"imageharbor-cli set beep off", "imageharbor-cli set --camera demo resolution high"},
         cmd_set},
        {"list",
         "[--camera CAMERA] [--json]",
         N_("list the camera's files with their numbers"),
         N_("Lists the files of the camera's internal memory and card, one per line: its "
            "number (for 'delete'), medium, kind, size in bytes and path. A folder or "
            "medium that cannot be read is named in a warning and the status is 1."),
         {kCameraOption, kJsonOption},
         {"imageharbor-cli list", "imageharbor-cli list --json"},
         cmd_list},
        {"download",
         "[--camera CAMERA] [--to DIR] [--params FILE] [--delete | --keep] [--internal] "
         "[--card-raw] [--card-jpeg] [--attach-raw] [--quiet | --verbose]",
         N_("fetch the camera's pictures as JPEG pictures into a new dated folder of DIR"),
         N_("Fetches the camera's pictures, converts every raw picture to a JPEG picture and "
            "stores them in a new folder of DIR named by the date (\"2026-12-14 - 001\"). "
            "Without a choice of media all raw pictures are fetched. A raw picture on the "
            "card is then replaced there by its JPEG picture, unless --delete or --keep is "
            "given. A download never replaces a file: a second picture of the same name is "
            "stored as IMG0002-2.JPG."),
         {kCameraOption,
          {nullptr, "--to", "DIR",
           N_("the picture folder (default: the current folder); made with its parents when "
              "it is missing")},
          {nullptr, "--params", "FILE",
           N_("processing parameters (default: \"correction.dat\" in DIR, else the "
              "defaults)")},
          {nullptr, "--delete", nullptr,
           N_("delete every picture from the camera once its JPEG picture is safely stored")},
          {nullptr, "--keep", nullptr, N_("leave the camera as it was")},
          {nullptr, "--internal", nullptr, N_("fetch the raw pictures of internal memory")},
          {nullptr, "--card-raw", nullptr, N_("fetch the raw pictures of the card")},
          {nullptr, "--card-jpeg", nullptr, N_("fetch the JPEG pictures of the card")},
          kAttachRawOption,
          kQuietOption,
          kVerboseOption},
         {"imageharbor-cli download --to ~/Pictures",
          "imageharbor-cli download --camera demo --keep --to demo-pictures"},
         cmd_download},
        {"delete",
         "[--camera CAMERA] NUMBER",
         N_("delete one file from the camera"),
         N_("Deletes the file of that number from the camera; 'list' shows the numbers."),
         {kCameraOption},
         {"imageharbor-cli delete 7"},
         cmd_delete},
        {"delete-all",
         "[--camera CAMERA] internal|card",
         N_("delete every picture of a medium"),
         N_("Deletes every picture of the camera's internal memory or of its card."),
         {kCameraOption},
         {"imageharbor-cli delete-all card"},
         cmd_delete_all},
        {"format",
         "[--camera CAMERA] internal|card",
         N_("format a medium of the camera"),
         N_("Formats the camera's internal memory or its card: every file on it is lost."),
         {kCameraOption},
         {"imageharbor-cli format card"},
         cmd_format},
        {"make-raw",
         "[--version N] [--compressed] INPUT.(png|jpg) OUTPUT.RAW",
         N_("make a camera raw picture from a PNG or JPEG picture"),
         N_("Makes a raw file of the camera from any PNG or JPEG picture (Bayer mosaic, "
            "companded samples, dark columns and a fixed-pattern row), for trying out the "
            "conversion without a camera."),
         {{nullptr, "--version", "N", N_("the raw header version, 2 to 6 (default: 6)")},
          {nullptr, "--compressed", nullptr, N_("compress the pixel data as the camera does")}},
         {"imageharbor-cli make-raw --compressed photo.jpg IMG0001.RAW"},
         cmd_make_raw},
        {"tables",
         "",
         N_("print the sensors' decompression tables"),
         N_("Prints the decompression tables of every sensor, one table per line: sensor "
            "group, gain code, gamma code and the 256 values."),
         {},
         {"imageharbor-cli tables"},
         cmd_tables},
        {"help",
         "[COMMAND]",
         N_("show the commands, or what a command does and its options"),
         N_("Shows the list of commands, or the usage, options and examples of one command, "
            "as 'imageharbor-cli COMMAND --help' does."),
         {},
         {"imageharbor-cli help download"},
         cmd_help},
    };
    // Every call returns the same object, which is what lets find_cli_command return pointers to
    // its entries.
    return commands;
}

// Linear, case-sensitive search for the exact name; a prefix such as "dl" finds nothing and gives
// null.
const CliCommand* find_cli_command(const std::string& name) {
    for (const CliCommand& command : cli_commands()) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// Compares long names only, so a short form such as "-q" never matches; an option counts only if
// its record is in that command's own list, e.g. --json for list but not for set. Each record in
// the table has a long name, which strcmp needs.
bool command_takes_option(const CliCommand& command, const char* long_name) {
    for (const CliOption& option : command.options) {
        if (std::strcmp(option.long_name, long_name) == 0) {
            return true;
        }
    }
    return false;
}

// Gives every failure message the same program prefix and a newline; callers write "return
// cli_fail(...)" so their exit status is kExitFailure.
int cli_fail(const char* message) {
    std::fprintf(stderr, "imageharbor-cli: %s\n", message);
    return kExitFailure;
}

// The hint names the failing command's own --help, and the translated hint goes through FormatText
// so a translation can place the quoted command anywhere in its sentence. kExitUsage is kept apart
// from kExitFailure so scripts can tell a wrong command line from failed work.
int cli_usage_error(const char* command, const std::string& message) {
    const std::string help = std::string("imageharbor-cli ") + command + " --help";
    std::fprintf(stderr, "imageharbor-cli: %s; %s\n", message.c_str(),
                 FormatText(_("run '%s' for its usage"), help).c_str());
    return kExitUsage;
}

// parameter_file_problem gives null for a usable file; a missing file is silent only when
// optional, and any other problem is reported even for an optional file.
void warn_about_parameter_file(const std::string& path, bool optional) {
    const char* problem = parameter_file_problem(path);
    // The check compares pointers, so only the exact PARAMETER_FILE_MISSING constant counts as a
    // missing file.
    if (problem == nullptr || (optional && problem == PARAMETER_FILE_MISSING)) {
        return;
    }
    // The lambda adapts gettext to the translation callback parameter_file_warning takes, and the
    // path goes through TerminalText before printing. cli_fail's status is dropped because this is
    // only a warning and the caller carries on.
    const auto translate = [](const char* text) -> const char* { return gettext(text); };
    cli_fail(parameter_file_warning(TerminalText(path), problem, translate).c_str());
}

namespace {

// Runs as a signal handler: removes the scratch files the conversion workers announced, restores
// the default action and raises the same signal again, so the process still ends as killed by that
// signal and its parent sees the usual status.
void remove_scratch_files_and_stop(int signal_number) {
    RemoveAnnouncedScratchFiles();
    // Without the reset the raised signal would come back to this handler instead of ending the
    // process.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

} // namespace

// Installs the cleanup for interrupt (Ctrl-C), terminate and hangup; every other signal keeps its
// default action. It must run before work that announces scratch files, or a signal arriving
// earlier ends the program without removing them.
void remove_scratch_files_on_signals() {
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, remove_scratch_files_and_stop);
    }
}
