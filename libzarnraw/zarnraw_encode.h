// libzarnraw's writing side: the arithmetic encoder that is the exact inverse
// of decoder_decode, and the raw file writer that is the inverse of decode.
// The camera never needs these; the simulated camera, the tools, the tests
// and the benchmarks make raw files with them.
#ifndef ZARNRAW_ENCODE_H
#define ZARNRAW_ENCODE_H

#include <cstddef>
#include <cstdint>
#include <vector>

// Compresses count 8-bit samples (count <= DECODER_OUTPUT_SIZE) into stream,
// replacing its contents: decoder_decode(dec, count, stream.size()) on it
// gives back the same samples. Returns 1, or 0 after recording the failure
// under "zarnraw"/"encode_samples", also when the coded samples would be
// longer than the DECODER_OUTPUT_SIZE bytes the decoder reads (noise close
// to that many samples).
int encode_samples(const uint8_t* samples, size_t count, std::vector<uint8_t>& stream);

// Everything a raw file holds. The defaults describe an empty version-6
// picture; set at least width, height and pixels.
struct raw_picture {
    int version = 6;             // header version 2 to 6
    uint8_t size_code = 255;     // 1 (642 x 482), 2 (322 x 242), 6 (642 x 150) or 255
    uint32_t width = 0;          // sensor width with the dark columns; 255: up to 1288
    uint32_t height = 0;         // 255: up to 1028
    uint32_t dark_columns = 0;   // the last columns of every row; versions 2, 3: 0 or 2
    bool compressed = true;      // arithmetic-coded pixel data
    uint16_t pixel_offset = 0;   // versions 3 to 6; 0 puts the data right after the header
                                 // (and the FPN row in versions 5 and 6)
    uint8_t exposure_record = 2; // version 2: the 9-byte record holding the exposure values
                                 // (0 and 1 share bytes with the length and size fields)

    // Versions 3 to 6 (version 2 files decode with fixed values).
    uint8_t dropped_bits = 0; // 0..3
    uint16_t firmware_version = 0;
    uint8_t hardware_version = 0;
    uint8_t serial_number = 0;
    uint8_t sensor_type = 0;

    // Exposure values, every version.
    uint16_t tint = 0;      // 0..511
    uint8_t gamma_code = 0; // 0..31
    uint8_t gain_code = 0;  // 0..7
    uint8_t frame_rate_divider = 0;
    uint8_t image_average = 0;
    uint8_t top_bin_count = 0;
    uint16_t saturation_count = 0;

    // Version 6: lighting and the crop borders (0..15 each).
    uint8_t lighting = 0;
    uint8_t border_top = 0;
    uint8_t border_bottom = 0;
    uint8_t border_left = 0;
    uint8_t border_right = 0;

    // 8-bit sensor samples; decode scales them by 16.
    const uint8_t* pixels = nullptr; // (width - dark_columns) x height, row by row
    const uint8_t* dark = nullptr;   // dark_columns x height, row by row
    const uint8_t* fpn = nullptr;    // width samples; null writes no FPN row
};

// Lays the picture out as a raw file in file (contents replaced). Returns 1,
// or 0 after recording why the picture cannot be written under
// "zarnraw"/"write_raw_file".
int write_raw_file(const raw_picture& picture, std::vector<uint8_t>& file);

#endif
