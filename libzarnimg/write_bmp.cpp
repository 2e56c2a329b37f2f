// writeBMP(): 24-bit bottom-up BMP with the metadata listing and the log
// stored between the headers and the pixels.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"

#include <cstring>

namespace {

constexpr size_t AUX_TEXT_CAPACITY = 2048;
constexpr uint32_t HEADERS_SIZE = 54; // file header 14 + info header 40

void put16(FILE* file, uint32_t value) {
    std::fputc(static_cast<int>(value & 0xFF), file);
    std::fputc(static_cast<int>((value >> 8) & 0xFF), file);
}

void put32(FILE* file, uint32_t value) {
    put16(file, value & 0xFFFF);
    put16(file, value >> 16);
}

// Appends as much of text as fits, keeping the NUL.
void append_cut(char* aux, const char* text) {
    const size_t used = std::strlen(aux);
    std::strncat(aux, text, AUX_TEXT_CAPACITY - 1 - used);
}

} // namespace

int writeBMP(FILE* file, const image_buffer* img) {
    if (file == nullptr || img == nullptr || img->type != IMAGE_RGB) {
        return 0;
    }
    char aux[AUX_TEXT_CAPACITY] = {};
    if (img->metadata != nullptr && kvpl_print(aux, sizeof aux, img->metadata) == 0) {
        record_error(TAG_ZARNIMG, "writeBMP", "couldn't write auxdata");
        return 0;
    }
    append_cut(aux, "#");
    if (img->text != nullptr) {
        append_cut(aux, img->text);
    }
    const uint32_t aux_length = static_cast<uint32_t>(std::strlen(aux));
    const uint32_t padding = (4 - (3 * img->width) % 4) % 4;
    const uint32_t row_size = 3 * img->width + padding;

    std::fputs("BM", file);
    put32(file, HEADERS_SIZE + aux_length + 1 + img->height * row_size);
    put32(file, 0); // two reserved words
    put32(file, HEADERS_SIZE + aux_length + 1);

    put32(file, 40);
    put32(file, img->width);
    put32(file, img->height); // positive: rows bottom-up
    put16(file, 1);           // planes
    put16(file, 24);          // bits per pixel
    for (int i = 0; i < 6; i++) {
        put32(file, 0); // no compression, image size, resolutions, colours
    }
    std::fwrite(aux, 1, aux_length + 1, file);

    for (uint32_t y = img->height; y-- > 0;) {
        const uint32_t* row = img->pixels + static_cast<size_t>(y) * img->width;
        for (uint32_t x = 0; x < img->width; x++) {
            std::fputc(static_cast<int>(row[x] & 0xFF), file);
            std::fputc(static_cast<int>((row[x] >> 8) & 0xFF), file);
            std::fputc(static_cast<int>((row[x] >> 16) & 0xFF), file);
        }
        for (uint32_t i = 0; i < padding; i++) {
            std::fputc(0, file);
        }
    }
    return 1;
}
