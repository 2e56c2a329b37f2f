// imageharbor-cli make-raw: makes a realistic raw picture of the camera from
// an ordinary PNG or JPEG picture, for trying out the conversion.
#include "camera/samples/picture_reader.h"
#include "camera/samples/raw_synthesis.h"
#include "cli/commands.h"
#include "cli/i18n.h"
#include "download/user_file_mode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Measures the length with a null buffer, sizes the string to it and formats again; the extra byte
// given to the second snprintf is the string's own terminator slot. A negative length gives an
// empty string. Example: "cannot write '%s'" with "x.raw" gives "cannot write 'x.raw'".
std::string Format(const char* format, const std::string& argument) {
    int length = std::snprintf(nullptr, 0, format, argument.c_str());
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    std::snprintf(text.data(), text.size() + 1, format, argument.c_str());
    return text;
}

// Each failure status maps to a translated message with one %s for the input path; Ok falls
// through to a bare "%s", which Format turns into just the path.
const char* ReadFailure(PictureReadStatus status) {
    switch (status) {
    case PictureReadStatus::CannotOpen:
        return _("cannot read '%s'; check that the file exists and can be read");
    case PictureReadStatus::NotAPicture:
        return _("'%s' is neither a PNG nor a JPEG picture");
    case PictureReadStatus::Damaged:
        return _("'%s' is damaged or cut short; use an intact copy");
    case PictureReadStatus::TooLarge:
        return _("'%s' is too large (at most 40 million pixels); scale it down first");
    case PictureReadStatus::Unsupported:
        return _("'%s' is a CMYK JPEG picture; save it as an RGB picture first");
    case PictureReadStatus::Ok:
        break;
    }
    return "%s";
}

// The permissions the finished file gets: those of the file it replaces,
// else what the user's umask gives a new file.
mode_t FinishedFileMode(const std::string& path) {
    struct stat existing = {};
    if (stat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        // Only a regular file's mode is copied, masked to the permission bits including setuid,
        // setgid and sticky; a missing path, a folder or a device falls back to UserFileMode.
        return existing.st_mode & 07777;
    }
    return UserFileMode();
}

// Writes a private file beside the target and renames it, so a failure never
// leaves a partial file and never spoils an existing one, and nobody reads
// the file before it is whole. Returns 0 or an errno value.
int WriteWhole(const std::string& path, const std::vector<uint8_t>& bytes) {
    // mkstemp replaces the six X with a unique suffix and creates the file exclusively, so the
    // partial name never collides with another file.
    std::string partial = path + ".partial-XXXXXX";
    int fd = mkstemp(partial.data());
    if (fd < 0) {
        return errno;
    }
    int error = 0;
    size_t done = 0;
    // write may store fewer bytes than asked, so the loop resumes at done; an EINTR interruption
    // just retries.
    while (error == 0 && done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) {
            error = errno;
        } else if (n > 0) {
            done += size_t(n);
        }
    }
    // Mode and fsync come before the rename, so the target name only ever points at whole, synced
    // data with its final permissions.
    if (error == 0 && fchmod(fd, FinishedFileMode(path)) != 0) {
        error = errno;
    }
    if (error == 0 && fsync(fd) != 0) {
        error = errno;
    }
    // A close failure is recorded only when nothing failed earlier, so the first errno is the one
    // returned.
    if (close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && std::rename(partial.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    // After a successful rename the partial name is gone; on any failure it is removed and the
    // target is left as it was.
    if (error != 0) {
        unlink(partial.c_str());
    }
    return error;
}

} // namespace

int cmd_make_raw(int argc, char** argv) {
    RawSynthesisOptions options;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--compressed") {
            options.compressed = true;
        } else if (arg == "--version" || arg.rfind("--version=", 0) == 0) {
            std::string value;
            if (arg == "--version") {
                value = i + 1 < argc ? argv[++i] : "";
            } else {
                value = arg.substr(std::strlen("--version="));
            }
            // The value must be one digit that IsRawVersion accepts: "--version=4" gives 4, while
            // "12", or the empty value of a trailing --version, is refused.
            if (value.size() != 1 || !IsRawVersion(value[0] - '0')) {
                return cli_usage_error("make-raw",
                                       _("--version takes a raw header version from 2 to 6"));
            }
            options.version = value[0] - '0';
        } else if (arg.size() > 1 && arg[0] == '-') {
            return cli_usage_error("make-raw", Format(_("unknown option '%s'"), arg));
        } else {
            paths.push_back(arg);
        }
    }
    // The first non-option argument is the input picture, the second the output file.
    if (paths.size() != 2) {
        return cli_usage_error("make-raw", _("make-raw needs an input picture and an output file"));
    }
    RgbPicture picture;
    PictureReadStatus status = ReadPictureFile(paths[0], &picture);
    if (status != PictureReadStatus::Ok) {
        return cli_fail(Format(ReadFailure(status), paths[0]).c_str());
    }
    std::vector<uint8_t> raw;
    if (!SynthesizeRaw(picture, options, &raw)) {
        return cli_fail(Format(_("cannot make a raw picture of '%s'"), paths[0]).c_str());
    }
    if (int error = WriteWhole(paths[1], raw); error != 0) {
        std::string message = Format(_("cannot write '%s'"), paths[1]) + ": " +
                              std::strerror(error) + "; " +
                              _("check the folder, its permissions and the free space");
        return cli_fail(message.c_str());
    }
    return 0;
}
