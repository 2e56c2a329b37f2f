#include "app/jpeg_display_decoder.h"

#include "libzarnimg/jpeg_limits.h"

#include <wx/translation.h>

#include <csetjmp>
#include <cstdint>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

const char kPictureUnreadable[] = wxTRANSLATE("the file is damaged or not a picture");

namespace {

const char kPictureTooLarge[] = wxTRANSLATE("the picture is too large");
const char kNoMemory[] = wxTRANSLATE("not enough memory for the picture");

struct EscapingErrors {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

[[noreturn]] void escape(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<EscapingErrors*>(cinfo->err)->escape, 1);
}

// Damaged data that libjpeg can read past (missing rows come out grey) is
// shown as far as it goes, without messages.
void quiet(j_common_ptr) {}

// Everything libjpeg's error exit may jump over lives here, outside the
// frame that calls setjmp, and holds no object with a destructor.
struct Decoding {
    jpeg_decompress_struct cinfo;
    EscapingErrors errors;
    std::FILE* file;
    int reduction;
    unsigned char* rgb;           // the image's pixels, width x height x 3
    unsigned char* cmyk_row;      // one row of four-channel output, or null
};

// Under the project's one bound for outside JPEG pictures: libjpeg's
// memory and scan count here, the picture's size once the header is read.
void read_header(Decoding* d) {
    jpeg_limit_decompress(&d->cinfo);
    jpeg_stdio_src(&d->cinfo, d->file);
    jpeg_read_header(&d->cinfo, TRUE);
}

void start_reduced(Decoding* d) {
    jpeg_decompress_struct& cinfo = d->cinfo;
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned int>(d->reduction);
    // libjpeg converts grey and YCbCr to RGB; CMYK and YCCK come out as CMYK.
    const bool four_channels =
        cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    cinfo.out_color_space = four_channels ? JCS_CMYK : JCS_RGB;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
}

// Adobe's CMYK JPEG pictures store the channels inverted.
void cmyk_row_to_rgb(const unsigned char* cmyk, unsigned char* rgb, unsigned width,
                     bool inverted) {
    for (unsigned x = 0; x < width; ++x, cmyk += 4, rgb += 3) {
        const unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
        for (int channel = 0; channel < 3; ++channel) {
            const unsigned ink = inverted ? cmyk[channel] : 255u - cmyk[channel];
            rgb[channel] = static_cast<unsigned char>(ink * k / 255u);
        }
    }
}

void read_rows(Decoding* d) {
    jpeg_decompress_struct& cinfo = d->cinfo;
    const size_t row_bytes = static_cast<size_t>(cinfo.output_width) * 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        unsigned char* target = d->rgb + cinfo.output_scanline * row_bytes;
        JSAMPROW row = d->cmyk_row != nullptr ? d->cmyk_row : target;
        jpeg_read_scanlines(&cinfo, &row, 1);
        if (d->cmyk_row != nullptr) {
            cmyk_row_to_rgb(d->cmyk_row, target, cinfo.output_width, cinfo.saw_Adobe_marker);
        }
    }
    jpeg_finish_decompress(&cinfo);
}

// Runs one step of the decoding; false when libjpeg gave up on the data.
bool run_step(Decoding* d, void (*step)(Decoding*)) {
    if (setjmp(d->errors.escape) != 0) {
        return false;
    }
    step(d);
    return true;
}

} // namespace

int jpeg_reduction(const wxSize& file_size, const wxSize& shown) {
    int reduction = 1;
    for (int candidate : {2, 4, 8}) {
        const int width = (file_size.x + candidate - 1) / candidate;
        const int height = (file_size.y + candidate - 1) / candidate;
        if (width < shown.x || height < shown.y) {
            break;
        }
        reduction = candidate;
    }
    return reduction;
}

bool looks_like_jpeg(std::FILE* file) {
    unsigned char start[3] = {};
    const long position = std::ftell(file);
    const size_t count = std::fread(start, 1, sizeof start, file);
    std::fseek(file, position, SEEK_SET);
    return count == sizeof start && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF;
}

namespace {

JpegDisplayPicture decode(Decoding* d, const std::function<wxSize(wxSize)>& shown_size) {
    JpegDisplayPicture result;
    result.error = kPictureUnreadable;
    if (!run_step(d, read_header)) {
        return result;
    }
    if (jpeg_header_refusal(&d->cinfo, 1) != nullptr) {
        result.error = kPictureTooLarge;
        return result;
    }
    result.file_size =
        wxSize(static_cast<int>(d->cinfo.image_width), static_cast<int>(d->cinfo.image_height));
    d->reduction = jpeg_reduction(result.file_size, shown_size(result.file_size));
    if (!run_step(d, start_reduced)) {
        return result;
    }
    const int width = static_cast<int>(d->cinfo.output_width);
    const int height = static_cast<int>(d->cinfo.output_height);
    std::vector<unsigned char> cmyk_row;
    if (d->cinfo.out_color_space == JCS_CMYK) {
        cmyk_row.resize(static_cast<size_t>(width) * 4);
        d->cmyk_row = cmyk_row.data();
    }
    wxImage image;
    if (!image.Create(width, height, false)) {
        result.error = kNoMemory;
        return result;
    }
    d->rgb = image.GetData();
    if (!run_step(d, read_rows)) {
        return result;
    }
    result.image = image;
    result.reduction = d->reduction;
    result.error = nullptr;
    return result;
}

} // namespace

JpegDisplayPicture decode_jpeg_for_display(std::FILE* file,
                                           const std::function<wxSize(wxSize)>& shown_size) {
    Decoding d{};
    d.file = file;
    d.cinfo.err = jpeg_std_error(&d.errors.base);
    d.errors.base.error_exit = escape;
    d.errors.base.output_message = quiet;
    jpeg_create_decompress(&d.cinfo);
    JpegDisplayPicture result = decode(&d, shown_size);
    jpeg_destroy_decompress(&d.cinfo);
    return result;
}
