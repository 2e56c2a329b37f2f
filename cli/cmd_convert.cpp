// imageharbor-cli convert: a raw file, or the raw file a JPEG picture carries,
// to a picture file, as a download converts it.
#include "cli/commands.h"
#include "cli/i18n.h"
#include "cli/verbosity.h"
#include "convert/embedded_raw.h"
#include "convert/picture_identity.h"
#include "convert/raw_conversion.h"
#include "download/download_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Far above any raw file the cameras write (at most about 1.3 MB).
constexpr long MAX_RAW_FILE_SIZE = 64L * 1024 * 1024;

// The whole file, or false with the reason in *error.
bool read_raw_file(const char* path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        *error = std::string(_("cannot open")) + " " + path + ": " + std::strerror(errno);
        return false;
    }
    // The size comes from seeking to the end. A failed seek or ftell gives -1, which is rejected
    // like a file over 64 MiB.
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    if (size < 0 || size > MAX_RAW_FILE_SIZE) {
        *error = std::string(path) + ": " +
                 _("not a raw picture file (too large or not a regular file)");
        std::fclose(file);
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    std::rewind(file);
    // A short read fails. A zero-byte file reads 0 of 0 and passes here.
    ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    std::fclose(file);
    if (!ok) {
        *error = std::string(_("cannot read")) + " " + path;
    }
    return ok;
}

// Whether both names are the same existing file: converting a picture onto
// itself would lose the raw file it carries if the conversion failed.
bool same_file(const char* first, const char* second) {
    // When the output does not exist yet, stat fails and the answer is false. Comparing device and
    // inode also catches hard links and other spellings of the same path.
    struct stat a = {};
    struct stat b = {};
    return stat(first, &a) == 0 && stat(second, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

} // namespace

int cmd_convert(int argc, char** argv) {
    RawConversion request;
    std::vector<const char*> operands;
    for (int i = 1; i < argc; i++) {
        const char* arg = argv[i];
        if (std::strcmp(arg, "--params") == 0) {
            if (i + 1 >= argc) {
                return cli_usage_error("convert", _("--params needs a file name"));
            }
            request.parameter_file = argv[++i];
        } else if (std::strcmp(arg, "--attach-raw") == 0) {
            request.attach_raw = true;
        } else if (std::strcmp(arg, "--no-process") == 0) {
            request.process = false;
        } else if (arg[0] == '-' && arg[1] != '\0') {
            return cli_usage_error("convert", std::string(_("unknown option")) + " '" + arg + "'");
        } else {
            operands.push_back(arg);
        }
    }
    if (operands.size() != 2) {
        return cli_usage_error("convert", _("convert needs an input file and an output name"));
    }
    // The warning is given only when the parameters will be used; --no-process makes them
    // irrelevant.
    if (request.parameter_file != nullptr && request.process) {
        warn_about_parameter_file(request.parameter_file, false);
    }
    // Checked before anything is read or written, so the input is never overwritten.
    if (same_file(operands[0], operands[1])) {
        return cli_fail(
            FormatText(_("cannot convert %s onto itself; choose another output name"), operands[0])
                .c_str());
    }
    std::vector<uint8_t> raw;
    std::string error;
    if (!read_raw_file(operands[0], &raw, &error)) {
        return cli_fail(error.c_str());
    }
    // Read before take_raw_from_input, which may replace the buffer with the raw file the picture
    // carries; afterwards raw.size() is that raw file's size.
    const bool from_picture = looks_like_jpeg(raw.data(), raw.size());
    // A picture developed again keeps the name of the camera that took it.
    const PictureIdentity identity =
        from_picture ? read_picture_identity(raw.data(), raw.size()) : PictureIdentity{};
    // Any status other than found stops the conversion, with the status's text as the reason.
    if (const EmbeddedRawStatus status = take_raw_from_input(&raw);
        status != EmbeddedRawStatus::found) {
        return cli_fail((std::string(_("cannot convert")) + " " + operands[0] + ": " +
                         _(embedded_raw_problem(status)))
                            .c_str());
    }
    if (from_picture) {
        cli_detail(FormatText(_("%s carries a raw file of %s bytes"), operands[0],
                              std::to_string(raw.size())));
    }
    // The request keeps only pointers, so software, identity and raw must outlive convert_raw.
    const std::string software = std::string("imageharbor-cli ") + IMAGEHARBOR_VERSION;
    request.raw = raw.data();
    request.raw_size = raw.size();
    request.software = software.c_str();
    // An empty make or model leaves the request's own value in place.
    if (!identity.make.empty()) {
        request.make = identity.make.c_str();
    }
    if (!identity.model.empty()) {
        request.model = identity.model.c_str();
    }
    request.output_path = operands[1];
    const ConversionResult result = convert_raw(request);
    if (result.status != ConversionStatus::ok) {
        std::string message =
            std::string(_("cannot convert")) + " " + operands[0] + ": " + _(result.message);
        // The detail, when there is one, follows the translated message after a colon.
        if (!result.detail.empty()) {
            message += std::string(": ") + result.detail;
        }
        return cli_fail(message.c_str());
    }
    cli_detail(std::string(operands[0]) + " -> " + operands[1]);
    return kExitSuccess;
}
