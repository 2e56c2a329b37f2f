// The properties that a raw file's header carries, by header version.
#include "libzarnraw/raw_format.h"
#include "libzarnraw/raw_properties.h"

using namespace raw_format;

namespace {

struct exposure {
    int32_t gamma_code;
    int32_t tint;
    int32_t average;
    int32_t gain_code;
    int32_t frame_divider;
    int32_t saturation;
    int32_t top_bin;
};

// The tint takes bit 0 of tint_high as bit 8, so 1 and 0x20 give 288; gamma_gain 0xA3 gives gamma
// code 3 and gain code 5.
exposure read_exposure(const uint8_t* bytes, const exposure_layout& at) {
    return {bytes[at.gamma_gain] & 0x1F,
            (bytes[at.tint_high] & 1) << 8 | bytes[at.tint_low],
            bytes[at.average],
            bytes[at.gamma_gain] >> 5,
            bytes[at.frame_divider],
            int32_t(read_be16(bytes + at.saturation)),
            bytes[at.top_bin]};
}

// The divider is a byte, so the sum is 1 to 256; the result truncates, so divider 0 gives 488 and
// divider 3 gives 122.
int32_t frame_rate_from_clock(int32_t divider) {
    return int32_t(488.28125 / (divider + 1));
}

bool add_exposure_properties(image_buffer* img, const exposure& values, int32_t frame_rate) {
    return add_raw_properties(img, {{GAMMACODE, values.gamma_code},
                                    {TINT, values.tint},
                                    {IMAGEAVERAGE, values.average},
                                    {GAINCODE, values.gain_code},
                                    {FRAMERATE, frame_rate},
                                    {SATURATIONCOUNT, values.saturation},
                                    {TOPBINCOUNT, values.top_bin}});
}

} // namespace

// Cameras whose HW_TYPE entry in img's metadata starts with 1 use the clock formula; others, or a
// missing entry, use 486.38 / (4d + 4), so divider 1 gives 60.
bool add_header_properties_v3(image_buffer* img, const uint8_t* bytes, int version) {
    const exposure values = read_exposure(bytes, EXPOSURE_V3);
    int32_t hardware[2] = {0, 0};
    const bool first_generation =
        kvpl_get(img->metadata, HW_TYPE, hardware) == 1 && hardware[0] == 1;
    const int32_t frame_rate = first_generation ? frame_rate_from_clock(values.frame_divider)
                                                : int32_t(486.38 / (4 * values.frame_divider + 4));
    // The && chain stops at the first failed addition, and that failure is returned.
    const bool added =
        add_raw_properties(img, {{NUMDROPPEDBITS, bytes[AT_BYTE1] & 3},
                                 {HW_FIRMWAREVER, int32_t(read_le16(bytes + AT_FIRMWARE_VERSION))},
                                 {HW_VERSION, bytes[AT_HARDWARE_VERSION]},
                                 {HW_SERNUM, bytes[AT_SERIAL_NUMBER]},
                                 {IMGR_TYPE, bytes[AT_SENSOR_TYPE]}}) &&
        add_exposure_properties(img, values, frame_rate);
    // Only version 6 headers carry lighting and interpolation borders.
    if (!added || version != 6) {
        return added;
    }
    // Each border byte packs two values in nibbles: 0x32 gives 3 for the first and 2 for the
    // second.
    return add_raw_properties(img, {{ENV_LIGHTING, bytes[AT_LIGHTING]}}) &&
           set_raw_property(img, {INTERPBORDERTOP, bytes[AT_BORDERS_TOP_BOT] >> 4}) &&
           add_raw_properties(img, {{INTERPBORDERBOT, bytes[AT_BORDERS_TOP_BOT] & 0xF},
                                    {INTERPBORDERLEFT, bytes[AT_BORDERS_LEFT_RIGHT] >> 4},
                                    {INTERPBORDERRIGHT, bytes[AT_BORDERS_LEFT_RIGHT] & 0xF}});
}

// Byte 1 selects which 9-byte exposure record to read; record n starts at 4 + 9n, so record 1 puts
// gamma_gain at 16 and the saturation at 19 and 20. Frame rate always uses the clock formula here.
bool add_header_properties_v2(image_buffer* img, const uint8_t* bytes) {
    // Version 2 files predate these fields; the camera of that time had
    // firmware 4096 and hardware version 2.
    const exposure values = read_exposure(bytes, exposure_v2(bytes[AT_BYTE1]));
    return add_raw_properties(
               img,
               {{NUMDROPPEDBITS, 0}, {HW_FIRMWAREVER, 4096}, {HW_VERSION, 2}, {HW_SERNUM, 0}}) &&
           add_exposure_properties(img, values, frame_rate_from_clock(values.frame_divider));
}
