// Text form of the metadata list, and the names of its keys and values.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// One formatted line goes here first; snprintf cuts a longer line to fit.
constexpr size_t kLineScratch = 128;

// Writes "key kind value" and a newline, with the value's form chosen by kind.
void format_entry(char* line, size_t capacity, const kvpl_entry& e) {
    // The unsigned and byte forms read the same 32 bits as unsigned.
    const auto u = static_cast<uint32_t>(e.value);
    switch (e.kind) {
    case KVPL_KIND_UNSIGNED:
        std::snprintf(line, capacity, "%u %u %u\n", e.key, unsigned{e.kind}, u);
        break;
    case KVPL_KIND_REAL: {
        // value holds the low 32 bits and value2 the high 32 bits of a double's bit pattern, put
        // together and copied with memcpy.
        const uint64_t bits = uint64_t{u} | uint64_t{static_cast<uint32_t>(e.value2)} << 32;
        double real;
        std::memcpy(&real, &bits, sizeof real);
        std::snprintf(line, capacity, "%d %d %.3f\n", int(e.key), int{e.kind}, real);
        break;
    }
    case KVPL_KIND_BYTES:
    case KVPL_KIND_BYTES_ALT:
        // Bits 16-23, 8-15 and 0-7 come first and the top byte last. Example: 0x11223344 prints
        // [34,51,68,17].
        std::snprintf(line, capacity, "%d %d [%u,%u,%u,%u]\n", int(e.key), int{e.kind},
                      (u >> 16) & 0xFF, (u >> 8) & 0xFF, u & 0xFF, u >> 24);
        break;
    default:
        // Any other kind prints value as signed decimal.
        std::snprintf(line, capacity, "%d %d %d\n", int(e.key), int{e.kind}, e.value);
        break;
    }
}

} // namespace

// Appends after whatever text already holds, so calls can add to one buffer.
int kvpl_print(char* text, size_t size, const kvpl* list) {
    // A size of 0 leaves no room even for the terminator.
    if (size == 0) {
        record_error(TAG_ZARNKVPL, "snprintf", "len=0");
        return 0;
    }
    if (text == nullptr || list == nullptr) {
        record_error(TAG_ZARNKVPL, "snprintf", ERR_NULL_POINTER);
        return 0;
    }
    char* line = static_cast<char*>(std::malloc(kLineScratch));
    if (line == nullptr) {
        record_error(TAG_ZARNKVPL, "snprintf", ERR_NO_MEMORY);
        return 0;
    }
    // The present text is measured at most to size - 1 and terminated there, so text without a
    // terminator is cut to fit.
    size_t used = strnlen(text, size - 1);
    text[used] = '\0';
    // Stops once only the terminator's byte is left.
    for (uint32_t i = 0; i < list->count && used + 1 < size; ++i) {
        // A line that does not fit what is left is cut at the end of the text.
        format_entry(line, kLineScratch, list->entries[i]);
        const size_t length = std::strlen(line);
        // Example: size 20 and used 15 leave room for 4, so a 10-character line contributes its
        // first 4.
        const size_t room = size - 1 - used;
        const size_t taken = length < room ? length : room;
        std::memcpy(text + used, line, taken);
        used += taken;
        text[used] = '\0';
    }
    std::free(line);
    // Returns 1 even when lines were cut or left out.
    return 1;
}

// Names only IMGR_TYPE and HW_TYPE entries; a null entry or another key gives null, and a value
// out of range gives "unknown".
const char* hardware_type_name(const kvpl_entry* entry) {
    static const char* const kSensors[] = {"ZS-110 CIF imager", "ZS-210 VGA imager",
                                           "ZS-220 VGA imager", "ZS-310 SXGA imager",
                                           "ZS-320 SXGA imager"};
    static const char* const kGenerations[] = {"Zarn Pocket", "Zarn Pocket II", "Zarn Pocket III"};
    static const char* const kVariants[] = {"Board A", "Board B", "Board C", "Board D"};
    if (entry == nullptr) {
        return nullptr;
    }
    const int32_t v = entry->value;
    if (entry->key == IMGR_TYPE) {
        // Values 1 to 5 map to indexes 0 to 4.
        return v >= 1 && v <= 5 ? kSensors[v - 1] : "unknown";
    }
    if (entry->key == HW_TYPE) {
        // HW_TYPE has two ranges: 0 to 2 for the generations and 101 to 104 for the boards.
        if (v >= 0 && v <= 2) {
            return kGenerations[v];
        }
        return v >= 101 && v <= 104 ? kVariants[v - 101] : "unknown";
    }
    return nullptr;
}

// Searched in order; a key without a label gives null.
const char* kvpl_key_label(uint32_t key) {
    struct Label {
        uint32_t key;
        const char* label;
    };
    static const Label kLabels[] = {
        {IMGR_TYPE, "sensor_type"},
        {IMAGER_VERSION, "imager_version"},
        {NUMDARKCOLS, "num_dark_columns"},
        {NUMFPNROWS, "num_fpn_rows"},
        {COMPRESSIONPERCENTAGE, "compression_per"},
        {INTERPBORDERTOP, "interpBorderTop"},
        {INTERPBORDERBOT, "interpBorderBot"},
        {INTERPBORDERLEFT, "interpBorderLeft"},
        {INTERPBORDERRIGHT, "interpBorderRight"},
        {NUMDROPPEDBITS, "numDroppedBits"},
        {GAMMACODE, "gammaCode"},
        {FRAMERATE, "frame_rate"},
        {TINT, "Tint"},
        {GAINCODE, "shift log2(gain)"},
        {IMAGEAVERAGE, "image_average"},
        {SATURATIONCOUNT, "saturation_count"},
        {TOPBINCOUNT, "top_bin_count"},
        {HW_TYPE, "hardware_type"},
        {HW_VERSION, "hardware_version"},
        {HW_SERNUM, "serial_number"},
        {HW_FIRMWAREVER, "firmware_version"},
        {ENV_LIGHTING, "lighting"},
    };
    for (const Label& l : kLabels) {
        if (l.key == key) {
            return l.label;
        }
    }
    return nullptr;
}
