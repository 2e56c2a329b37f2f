/*
 * Reads one input file whole, takes from it the raw data to develop, and asks convert_raw to write
 * the output picture. When the input is itself a developed picture, its camera make, model and
 * dates are read before the raw is taken out, and then passed on, so the new picture keeps them.
 * The request only points into local buffers and settings, which all live until convert_raw
 * returns. Every failure becomes a translated message naming the input.
 */
#include "cli/convert_file.h"

#include "cli/i18n.h"
#include "cli/terminal_text.h"
#include "cli/verbosity.h"
#include "convert/embedded_raw.h"
#include "convert/picture_identity.h"
#include "convert/raw_conversion.h"
#include "download/download_texts.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Far above any raw file the cameras write (at most about 1.3 MB).
constexpr long MAX_RAW_FILE_SIZE = 64L * 1024 * 1024;

// The whole file, or false with the reason in *error.
bool read_raw_file(const std::string& path, std::vector<uint8_t>* bytes, std::string* error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = std::string(_("cannot open")) + " " + path + ": " + std::strerror(errno);
        return false;
    }
    // Seeking to the end and reading the position gives the size; when the seek fails, size stays
    // -1, so files such as pipes are refused with the same message as oversized ones.
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    if (size < 0 || size > MAX_RAW_FILE_SIZE) {
        *error = path + ": " + _("not a raw picture file (too large or not a regular file)");
        std::fclose(file);
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
    // The size probe left the position at the end, so reading without the rewind would get
    // nothing.
    std::rewind(file);
    ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    std::fclose(file);
    if (!ok) {
        *error = std::string(_("cannot read")) + " " + path;
    }
    return ok;
}

} // namespace

bool convert_picture_file(const ConvertSettings& settings, const std::string& input,
                          const std::string& output, std::string* error) {
    std::vector<uint8_t> raw;
    if (!read_raw_file(input, &raw, error)) {
        return false;
    }
    // Decided on the bytes as read, because take_raw_from_input below may leave other bytes in
    // raw.
    const bool from_picture = looks_like_picture(raw.data(), raw.size());
    // A picture developed again keeps the name of the camera that took it.
    const PictureIdentity identity =
        from_picture ? read_picture_identity(raw.data(), raw.size()) : PictureIdentity{};
    // raw is passed by pointer so the call can leave in it the bytes to convert; the size logged
    // below is read after it.
    if (const EmbeddedRawStatus status = take_raw_from_input(&raw);
        status != EmbeddedRawStatus::found) {
        *error = std::string(_("cannot convert")) + " " + input + ": " +
                 _(embedded_raw_problem(status));
        return false;
    }
    if (from_picture) {
        cli_detail(FormatText(_("%s carries a raw file of %s bytes"), TerminalText(input),
                              std::to_string(raw.size())));
    }
    RawConversion request;
    request.raw = raw.data();
    request.raw_size = raw.size();
    request.parameter_file = settings.parameter_file;
    request.attach_raw = settings.attach_raw;
    request.process = settings.process;
    request.software = settings.software.c_str();
    if (!identity.make.empty()) {
        request.make = identity.make.c_str();
    }
    if (!identity.model.empty()) {
        request.model = identity.model.c_str();
    }
    // It keeps the dates it was taken as well.
    const auto date = [](const std::string& text) { return text.empty() ? nullptr : text.c_str(); };
    request.date_time = date(identity.date_time);
    request.date_time_original = date(identity.date_time_original);
    request.date_time_digitized = date(identity.date_time_digitized);
    request.output_path = output.c_str();
    const ConversionResult result = convert_raw(request);
    if (result.status == ConversionStatus::ok) {
        return true;
    }
    *error = std::string(_("cannot convert")) + " " + input + ": " + _(result.message);
    if (!result.detail.empty()) {
        *error += std::string(": ") + result.detail;
    }
    return false;
}
