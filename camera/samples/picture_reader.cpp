/*
 * Turns PNG or JPEG bytes into packed 8-bit RGB, with ReadPictureBytes choosing the decoder from
 * the leading signature. Both decoders check the header's dimensions against the picture limits
 * before any pixel memory is set aside. libjpeg errors leave through longjmp back into ReadJpeg,
 * which then clears the picture, while a failed PNG read leaves it untouched.
 */
#include "camera/samples/picture_reader.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "libzarnimg/jpeg_limits.h"

#include <png.h>

namespace {

// The product is taken in 64 bits, so 32768 x 32768 cannot wrap. 8000 x 5000 is exactly 40 million
// and is accepted, while 8000 x 6000 is refused.
bool SizeAccepted(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width <= kMaxPictureSide && height <= kMaxPictureSide &&
           width * height <= kMaxPicturePixels;
}

PictureReadStatus ReadPng(const uint8_t* data, size_t size, RgbPicture* picture) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, data, size)) {
        return PictureReadStatus::Damaged;
    }
    if (!SizeAccepted(image.width, image.height)) {
        png_image_free(&image);
        return PictureReadStatus::TooLarge;
    }
    // Asking for RGB makes libpng convert any source layout to three bytes per pixel.
    image.format = PNG_FORMAT_RGB;
    RgbPicture result(image.width, image.height);
    // Transparent parts are shown on white, as a viewer would.
    const png_color white{255, 255, 255};
    // A row stride of 0 tells libpng that the rows lie packed back to back.
    if (!png_image_finish_read(&image, &white, result.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return PictureReadStatus::Damaged;
    }
    *picture = std::move(result);
    return PictureReadStatus::Ok;
}

// base must stay the first member, because JpegFail casts cinfo->err back to the whole struct to
// reach escape.
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

// Replaces libjpeg's default error exit, which would end the process, with a jump back to
// ReadJpeg's setjmp.
[[noreturn]] void JpegFail(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->escape, 1);
}

void JpegQuiet(j_common_ptr) {}

// Kept free of objects with destructors: a libjpeg error leaves by longjmp.
PictureReadStatus DecodeJpeg(jpeg_decompress_struct* cinfo, const uint8_t* data, size_t size,
                             RgbPicture* picture) {
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    // This check runs after the header and before jpeg_start_decompress, so refused sizes never
    // allocate pixel memory.
    if (!SizeAccepted(cinfo->image_width, cinfo->image_height) ||
        jpeg_header_refusal(cinfo, 1) != nullptr) {
        return PictureReadStatus::TooLarge;
    }
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK) {
        return PictureReadStatus::Unsupported;
    }
    cinfo->out_color_space = JCS_RGB;
    jpeg_start_decompress(cinfo);
    picture->width = cinfo->output_width;
    picture->height = cinfo->output_height;
    // The buffer is sized from the output dimensions and filled one scanline at a time.
    picture->rgb.assign(size_t{cinfo->output_width} * cinfo->output_height * 3, 0);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = picture->At(0, cinfo->output_scanline);
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    // Warnings mean damaged data that libjpeg papered over (grey rows for a
    // cut-off file): better refused than made into a wrong raw picture.
    return cinfo->err->num_warnings == 0 ? PictureReadStatus::Ok : PictureReadStatus::Damaged;
}

PictureReadStatus ReadJpeg(const uint8_t* data, size_t size, RgbPicture* picture) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = JpegFail;
    errors.base.output_message = JpegQuiet;
    // status is written only after a normal return, so it is well defined
    // after a jump back here.
    PictureReadStatus status = PictureReadStatus::Damaged;
    // setjmp answers 0 on the direct path and nonzero after JpegFail jumps back, which skips the
    // rest of the decode.
    if (setjmp(errors.escape) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_limit_decompress(&cinfo);
        status = DecodeJpeg(&cinfo, data, size, picture);
    }
    // This runs on both paths, so libjpeg's memory is freed after an error as well.
    jpeg_destroy_decompress(&cinfo);
    if (status != PictureReadStatus::Ok) {
        *picture = RgbPicture();
    }
    return status;
}

} // namespace

PictureReadStatus ReadPictureBytes(const uint8_t* data, size_t size, RgbPicture* picture) {
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // Null or short data falls through to NotAPicture. JPEG is recognised by its start-of-image
    // marker followed by the 0xFF that opens the next marker.
    if (data != nullptr && size >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
        return ReadPng(data, size, picture);
    }
    if (data != nullptr && size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return ReadJpeg(data, size, picture);
    }
    return PictureReadStatus::NotAPicture;
}

PictureReadStatus ReadPictureFile(const std::string& path, RgbPicture* picture) {
    std::error_code ec;
    // Opening at the end makes tellg give the file size. A directory can open on some systems, so
    // it is refused explicitly.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file || std::filesystem::is_directory(path, ec)) {
        return PictureReadStatus::CannotOpen;
    }
    std::streamoff length = file.tellg();
    if (length < 0) {
        return PictureReadStatus::CannotOpen;
    }
    // The size limit is applied before the whole file is read into memory.
    if (static_cast<uint64_t>(length) > kMaxPictureFileBytes) {
        return PictureReadStatus::TooLarge;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(length));
    file.seekg(0);
    if (!file.read(reinterpret_cast<char*>(bytes.data()), length)) {
        return PictureReadStatus::CannotOpen;
    }
    return ReadPictureBytes(bytes.data(), bytes.size(), picture);
}
