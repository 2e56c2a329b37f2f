// libzarnimg: the picture record shared by the maker's libraries, its
// metadata list, and the picture writers.
#ifndef ZARNIMG_H
#define ZARNIMG_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Metadata list

// Value kinds of a metadata entry.
enum : uint8_t {
    KVPL_KIND_UNSIGNED = 0,
    KVPL_KIND_SIGNED = 3, // every header property of a raw file
    KVPL_KIND_REAL = 7,   // a double held in value (low word) and value2 (high word)
    KVPL_KIND_BYTES = 51, // four packed bytes
    KVPL_KIND_BYTES_ALT = 52,
};

// Metadata keys.
enum : uint32_t {
    IMGR_TYPE = 101,
    IMAGER_VERSION = 102,
    NUMDARKCOLS = 110,
    NUMFPNROWS = 111,
    COMPRESSIONPERCENTAGE = 112,
    INTERPBORDERTOP = 113,
    INTERPBORDERBOT = 114,
    INTERPBORDERLEFT = 115,
    INTERPBORDERRIGHT = 116,
    NUMDROPPEDBITS = 117,
    GAMMACODE = 150,
    FRAMERATE = 151,
    TINT = 152,
    GAINCODE = 153,
    IMAGEAVERAGE = 154,
    SATURATIONCOUNT = 155,
    TOPBINCOUNT = 156,
    HW_TYPE = 1000,
    HW_VERSION = 1001,
    HW_SERNUM = 1002,
    HW_FIRMWAREVER = 1003,
    ENV_LIGHTING = 2000,
};

struct kvpl_entry {
    uint32_t key;
    uint8_t kind;
    int32_t value;
    int32_t value2;
};

// A growable array of entries in insertion order; keys may repeat and
// lookups find the first.
struct kvpl {
    uint32_t count;      // entries in use
    int32_t free;        // allocated entries not yet in use
    kvpl_entry* entries; // count + free entries
};

kvpl* kvpl_create(int capacity);
kvpl* kvpl_copy(const kvpl* list);
int kvpl_realloc(kvpl* list, int capacity);
int kvpl_add(kvpl* list, uint32_t key, uint8_t kind, int32_t value, int32_t value2);
int kvpl_find(const kvpl* list, uint32_t key);                // index or -1
int kvpl_get(const kvpl* list, uint32_t key, int32_t out[2]); // 1 found, 0 absent
int kvpl_set(kvpl* list, uint32_t key, int32_t value, int32_t value2);
void kvpl_free(kvpl* list);
// Appends one line per entry to the NUL-terminated text of capacity size.
int kvpl_print(char* text, size_t size, const kvpl* list);

// The product or sensor name of an IMGR_TYPE or HW_TYPE entry, "unknown" for
// other values of these keys, null for any other key.
const char* hardware_type_name(const kvpl_entry* entry);

// Label of a key as the PPM header dump prints it, or null for an unknown key.
const char* kvpl_key_label(uint32_t key);

// ---------------------------------------------------------------------------
// Image records

enum : int32_t {
    IMAGE_RGB = 10,     // bits 16-23 red, 8-15 green, 0-7 blue
    IMAGE_YCBCR = 20,   // bits 16-23 Y, 8-15 Cb, 0-7 Cr
    IMAGE_BAYER8 = 30,  // one 8-bit sample
    IMAGE_BAYER12 = 40, // one 12-bit sample
};

enum : uint32_t {
    RAW_ATTACHMENT_NONE = 0,
    RAW_ATTACHMENT_RAWFILE = 31,
};

struct image_buffer {
    int32_t type;
    uint32_t width;
    uint32_t height;
    uint32_t* pixels; // width * height words, row-major, top row first

    uint32_t raw_kind;  // RAW_ATTACHMENT_*
    int32_t raw_xsize;  // attachment length in 32-bit words
    int32_t raw_ysize;  // 1 for a raw file
    uint8_t* raw_bytes; // freed with the record while still set

    int32_t dark_count; // dark columns per row
    int32_t* dark;      // dark_count * height samples, row by row
    int32_t fpn_count;  // 0 or 1 rows of fixed-pattern-noise samples
    int32_t* fpn;       // fpn_count * width samples

    kvpl* metadata;
    char* text; // processing log, may be null; allocated with malloc, freed with the record
};

image_buffer* image_create();
int image_alloc(image_buffer* img, uint32_t width, uint32_t height, int32_t dark_count,
                int32_t fpn_count);
image_buffer* image_copy(const image_buffer* src);
int image_free(image_buffer* img);

const char* zarnimg_version(); // "libzarnimg 1.0.0"

#endif
