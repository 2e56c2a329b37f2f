#include "cli/convert_file.h"

#include "convert/raw_conversion.h"
#include "cli/i18n.h"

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
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    if (size < 0 || size > MAX_RAW_FILE_SIZE) {
        *error = path + ": " + _("not a raw picture file (too large or not a regular file)");
        std::fclose(file);
        return false;
    }
    bytes->resize(static_cast<size_t>(size));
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
    RawConversion request;
    request.raw = raw.data();
    request.raw_size = raw.size();
    request.parameter_file = settings.parameter_file;
    request.attach_raw = settings.attach_raw;
    request.process = settings.process;
    request.software = settings.software.c_str();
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
