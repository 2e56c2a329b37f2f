// imageharbor-cli download: the camera's pictures as JPEG pictures in a new
// dated folder, through the shared download job (RunDownload), so a picture
// is stored, named and deleted from the camera by one set of rules.
#include "cli/camera_command.h"
#include "cli/camera_option.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "cli/terminal_text.h"
#include "download/download_job.h"
#include "download/picture_store.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

namespace {

const char kUsage[] = "download [--camera CAMERA] [--to DIR] [--params FILE] [--delete | --keep] "
                      "[--internal] [--card-raw] [--card-jpeg] [--attach-raw]";

// "[#####     ]  3/10  00:42" on one terminal line.
void ShowProgress(const DownloadProgress& progress) {
    constexpr int kWidth = 30;
    int filled = progress.total > 0 ? progress.done * kWidth / progress.total : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, ' ');
    int64_t seconds = progress.remaining_ms / 1000;
    std::fprintf(stderr, "\r[%s] %4d/%-4d  %s %02d:%02d", bar.c_str(), progress.done,
                 progress.total, _("remaining"), static_cast<int>(seconds / 60),
                 static_cast<int>(seconds % 60));
    if (progress.done == progress.total) {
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

} // namespace

int cmd_download(int argc, char** argv) {
    CameraArguments arguments;
    if (!parse_camera_arguments(argc, argv, &arguments)) {
        return 1;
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
            return cli_fail((std::string(_("usage:")) + " imageharbor-cli " + kUsage).c_str());
        }
    }
    if (keep && remove) {
        return cli_fail(_("--delete and --keep exclude each other; choose one"));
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
    bool ok = RunDownload(*camera, options, std::time(nullptr), translate_text,
                          isatty(STDERR_FILENO) ? ShowProgress : nullptr, &result);
    // Messages carry the camera's file names.
    for (const std::string& message : result.messages) {
        cli_fail(TerminalText(message).c_str());
    }
    return ok ? 0 : 1;
}
