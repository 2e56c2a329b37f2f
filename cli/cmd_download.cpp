// imageharbor-cli download: the camera's pictures as JPEG pictures in a new
// dated folder, through the shared download job (RunDownload), so a picture
// is stored, named and deleted from the camera by one set of rules.
#include "cli/camera_command.h"
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "cli/terminal_text.h"
#include "cli/verbosity.h"
#include "download/download_job.h"
#include "download/picture_store.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <unistd.h>

namespace {

// Whether the progress bar's line is still open, waiting for its end.
bool bar_line_open = false;

// "[#####     ]  3/10  00:42" on one terminal line.
void ShowProgressBar(const DownloadProgress& progress) {
    constexpr int kWidth = 30;
    int filled = progress.total > 0 ? progress.done * kWidth / progress.total : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, ' ');
    int64_t seconds = progress.remaining_ms / 1000;
    std::fprintf(stderr, "\r[%s] %4d/%-4d  %s %02d:%02d", bar.c_str(), progress.done,
                 progress.total, _("remaining"), static_cast<int>(seconds / 60),
                 static_cast<int>(seconds % 60));
    bar_line_open = progress.done != progress.total;
    if (!bar_line_open) {
        std::fputc('\n', stderr);
    }
    std::fflush(stderr);
}

// A download stopped by the user leaves no scratch file in the folder.
void RemoveScratchAndStop(int signal_number) {
    const char* scratch = DownloadScratchFile();
    if (scratch[0] != '\0') {
        unlink(scratch);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// One line per picture with --verbose.
void ShowPicture(const DownloadProgress& progress) {
    if (!progress.stored_path.empty()) {
        cli_detail(TerminalText(progress.camera_name) + " -> " +
                   TerminalText(progress.stored_path));
    }
}

// Where the pictures went and how many, once the download has ended.
void ShowSummary(const DownloadOptions& options, const DownloadResult& result) {
    if (bar_line_open) {
        std::fputc('\n', stderr); // a download that ended early leaves its bar behind
    }
    if (result.made_picture_dir) {
        cli_note(FormatText(_("Created the folder \"%s\"."), TerminalText(options.picture_dir)));
    }
    if (result.stored > 0) {
        // TRANSLATORS: the number of pictures and the folder they are in.
        const char* stored =
            ngettext("%s picture stored in \"%s\".", "%s pictures stored in \"%s\".",
                     static_cast<unsigned long>(result.stored));
        cli_note(FormatText(stored, std::to_string(result.stored), TerminalText(result.folder)));
    }
}

} // namespace

int cmd_download(int argc, char** argv) {
    CameraArguments arguments;
    if (!parse_camera_arguments(argc, argv, &arguments)) {
        return kExitUsage;
    }
    DownloadOptions options;
    std::string params;
    bool keep = false;
    bool remove = false;
    const std::vector<std::string>& args = arguments.other;
    for (size_t i = 0; i < args.size(); ++i) {
        const char* arg = args[i].c_str();
        if ((std::strcmp(arg, "--to") == 0 || std::strcmp(arg, "--params") == 0) &&
            i + 1 < args.size()) {
            (arg[2] == 't' ? options.picture_dir : params) = args[++i];
        } else if (std::strcmp(arg, "--delete") == 0) {
            remove = true;
        } else if (std::strcmp(arg, "--keep") == 0) {
            keep = true;
        } else if (std::strcmp(arg, "--internal") == 0) {
            options.choice.internal_raw = true;
        } else if (std::strcmp(arg, "--card-raw") == 0) {
            options.choice.card_raw = true;
        } else if (std::strcmp(arg, "--card-jpeg") == 0) {
            options.choice.card_jpeg = true;
        } else if (std::strcmp(arg, "--attach-raw") == 0) {
            options.attach_raw = true;
        } else {
            return cli_usage_error("download", std::string(_("unknown option or missing value")) +
                                                   " '" + arg + "'");
        }
    }
    if (keep && remove) {
        return cli_usage_error("download", _("--delete and --keep exclude each other; choose one"));
    }
    options.after = keep     ? AfterDownload::Keep
                    : remove ? AfterDownload::Delete
                             : AfterDownload::CopyBack;

    std::unique_ptr<HollinCamera> camera = OpenCamera(arguments.camera_name);
    if (!camera) {
        return 1;
    }
    // The program reads its processing parameters from the picture directory.
    camera->SetParameterFile(params.empty() ? options.picture_dir + "/correction.dat" : params);
    warn_about_parameter_file(params.empty() ? options.picture_dir + "/correction.dat" : params,
                              params.empty());
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(signal_number, RemoveScratchAndStop);
    }
    DownloadResult result;
    std::function<void(const DownloadProgress&)> progress;
    if (verbosity() == Verbosity::verbose) {
        progress = ShowPicture;
    } else if (verbosity() == Verbosity::normal && isatty(STDERR_FILENO)) {
        progress = ShowProgressBar;
    }
    bool ok = RunDownload(*camera, options, std::time(nullptr), translate_text, progress, &result);
    ShowSummary(options, result);
    // Messages carry the camera's file names.
    for (const std::string& message : result.messages) {
        cli_fail(TerminalText(message).c_str());
    }
    return ok ? 0 : 1;
}
