// imageharbor-cli convert: raw files, or the raw files JPEG pictures carry,
// to picture files, as a download converts them; one file to a named output,
// or many into a folder on every core.
#include "cli/commands.h"
#include "cli/convert_batch.h"
#include "cli/convert_file.h"
#include "cli/i18n.h"
#include "cli/progress_bar.h"
#include "cli/terminal_text.h"
#include "cli/verbosity.h"
#include "download/download_texts.h"
#include "download/file_placement.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

struct ConvertArguments {
    ConvertSettings settings;
    std::vector<std::string> inputs;
    const char* folder = nullptr;
    const char* format = nullptr;
    int jobs = 0; // 0: one per processor
};

bool parse_jobs(const char* text, int* jobs) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > kScratchSlots) {
        return false;
    }
    *jobs = static_cast<int>(value);
    return true;
}

// The extension for a format name, or null when the pictures cannot be
// written in it (a processed picture is never PPM, a sensor picture only
// PPM or PNG).
const char* extension_for(const char* format, bool process) {
    if (std::strcmp(format, "png") == 0) {
        return ".png";
    }
    if (std::strcmp(format, "ppm") == 0) {
        return process ? nullptr : ".ppm";
    }
    if (std::strcmp(format, "jpg") == 0) {
        return process ? ".jpg" : nullptr;
    }
    if (std::strcmp(format, "bmp") == 0) {
        return process ? ".bmp" : nullptr;
    }
    return nullptr;
}

// Whether both names are the same existing file: converting a picture onto
// itself would lose the raw file it carries if the conversion failed.
bool same_file(const char* first, const char* second) {
    struct stat a = {};
    struct stat b = {};
    return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

int convert_one_file(const ConvertArguments& arguments) {
    const std::string& input = arguments.inputs[0];
    const std::string& output = arguments.inputs[1];
    if (same_file(input.c_str(), output.c_str())) {
        return cli_fail(FormatText(_("cannot convert %s onto itself; choose another output name"),
                                   TerminalText(input))
                            .c_str());
    }
    std::string error;
    if (!convert_picture_file(arguments.settings, input, output, &error)) {
        return cli_fail(TerminalText(error).c_str());
    }
    cli_detail(TerminalText(input + " -> " + output));
    return kExitSuccess;
}

void show_progress(int done, int total, int64_t remaining_ms) {
    draw_progress_bar(stdout, done, total, remaining_ms);
}

int convert_into_folder(const ConvertArguments& arguments) {
    ConvertBatch batch;
    batch.inputs = arguments.inputs;
    batch.folder = arguments.folder;
    batch.settings = arguments.settings;
    const char* format = arguments.format != nullptr     ? arguments.format
                         : arguments.settings.process ? "jpg"
                                                      : "png";
    const char* extension = extension_for(format, arguments.settings.process);
    if (extension == nullptr) {
        return cli_usage_error(
            "convert",
            std::string(_("--format must be jpg, png or bmp, or with --no-process png or ppm; "
                          "not")) +
                " '" + TerminalText(format) + "'");
    }
    batch.extension = extension;
    struct stat folder {};
    // A folder that cannot take the pictures is said once, not for every picture.
    const int folder_error = stat(batch.folder.c_str(), &folder) != 0 ? errno
                             : !S_ISDIR(folder.st_mode)                ? ENOTDIR
                             : access(batch.folder.c_str(), W_OK | X_OK) != 0 ? errno
                                                                              : 0;
    if (folder_error != 0) {
        const std::string message = std::string(_("cannot convert into")) + " " +
                                    TerminalText(batch.folder) + ": " +
                                    std::strerror(folder_error);
        return cli_fail(message.c_str());
    }
    batch.jobs = arguments.jobs > 0 ? arguments.jobs
                                    : static_cast<int>(std::thread::hardware_concurrency());
    remove_scratch_files_on_signals();
    // --verbose names every picture instead.
    const bool bar = verbosity() == Verbosity::normal && isatty(STDOUT_FILENO);
    const std::vector<BatchOutcome> outcomes =
        run_convert_batch(batch, bar ? show_progress : nullptr);
    std::vector<std::string> failures;
    for (const BatchOutcome& outcome : outcomes) {
        if (!outcome.error.empty()) {
            failures.push_back(outcome.error);
        }
    }
    if (failures.empty()) {
        return kExitSuccess;
    }
    cli_fail(FormatText(_("%s of %s files could not be converted:"),
                        std::to_string(failures.size()), std::to_string(outcomes.size()))
                 .c_str());
    for (const std::string& failure : failures) {
        std::fprintf(stderr, "  %s\n", TerminalText(failure).c_str());
    }
    return kExitFailure;
}

} // namespace

int cmd_convert(int argc, char** argv) {
    ConvertArguments arguments;
    arguments.settings.software = std::string("imageharbor-cli ") + IMAGEHARBOR_VERSION;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (std::strcmp(arg, "--params") == 0) {
            if (!has_value) {
                return cli_usage_error("convert", _("--params needs a file name"));
            }
            arguments.settings.parameter_file = argv[++i];
        } else if (std::strcmp(arg, "--to") == 0) {
            if (!has_value) {
                return cli_usage_error("convert", _("--to needs a folder"));
            }
            arguments.folder = argv[++i];
        } else if (std::strcmp(arg, "--format") == 0) {
            if (!has_value) {
                return cli_usage_error("convert", _("--format needs jpg, png, bmp or ppm"));
            }
            arguments.format = argv[++i];
        } else if (std::strcmp(arg, "--jobs") == 0) {
            if (!has_value || !parse_jobs(argv[++i], &arguments.jobs)) {
                return cli_usage_error("convert", _("--jobs needs a number from 1 to 64"));
            }
        } else if (std::strcmp(arg, "--attach-raw") == 0) {
            arguments.settings.attach_raw = true;
        } else if (std::strcmp(arg, "--no-process") == 0) {
            arguments.settings.process = false;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return cli_usage_error("convert", std::string(_("unknown option")) + " '" +
                                                  TerminalText(arg) + "'");
        } else {
            arguments.inputs.emplace_back(arg);
        }
    }
    const bool into_folder = arguments.folder != nullptr;
    if (into_folder && arguments.inputs.empty()) {
        return cli_usage_error("convert", _("convert --to needs at least one input file"));
    }
    if (!into_folder && (arguments.format != nullptr || arguments.jobs != 0)) {
        return cli_usage_error("convert", _("--format and --jobs go with --to DIR"));
    }
    if (!into_folder && arguments.inputs.size() != 2) {
        return cli_usage_error("convert", _("convert needs an input file and an output name"));
    }
    if (arguments.settings.parameter_file != nullptr && arguments.settings.process) {
        warn_about_parameter_file(arguments.settings.parameter_file, false);
    }
    return into_folder ? convert_into_folder(arguments) : convert_one_file(arguments);
}
