/*
 * Encodes a picture through libjpeg's stdio destination, asking the caller's sample function for
 * each channel of each pixel, one row at a time, at quality 90 and progressive on request.
 */
#include "app/tests/jpeg_writer.h"

#include <vector>

bool write_jpeg_picture(const std::string& path, int width, int height, J_COLOR_SPACE space,
                        const SampleAt& sample, bool progressive) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // Grey has one channel, CMYK four and every other space three. A 2x1 CMYK picture therefore
    // has an 8-byte row buffer.
    cinfo.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    cinfo.in_color_space = space;
    // jpeg_set_defaults reads in_color_space, so it has to come after that field is set.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    const int channels = cinfo.input_components;
    std::vector<unsigned char> row(static_cast<size_t>(width) * channels);
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                row[static_cast<size_t>(x) * channels + c] = sample(x, y, c);
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The result reflects only opening and closing the file. libjpeg's standard error manager
    // exits the process on an encode error rather than returning.
    return std::fclose(file) == 0;
}
