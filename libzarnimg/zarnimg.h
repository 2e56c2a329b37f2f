// libzarnimg: the picture record shared by the maker's libraries, its
// metadata list, and the picture writers.
#ifndef ZARNIMG_H
#define ZARNIMG_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <vector>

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


// ---------------------------------------------------------------------------
// Picture writers

// The maker's name, as the PPM comment and the default EXIF make carry it.
extern const char* const ZARN_MAKER_NAME;

// The format that write() picks from a path: the first of ".ppm"/".PPM",
// ".png"/".PNG", ".jpg"/".JPG", ".bmp"/".BMP" found anywhere in it.
enum picture_format : int {
    PICTURE_NONE = 0,
    PICTURE_PPM,
    PICTURE_PNG,
    PICTURE_JPG,
    PICTURE_BMP,
};
picture_format picture_format_for_path(const char* path);

// Writes img to path in the format its name picks; 1 on success, else 0.
// A writer that fails part-way leaves its partial file.
int write(const char* path, image_buffer* img);

// The writers proper, on an open stream (the caller closes it).
int writePPM(FILE* file, const image_buffer* img); // ASCII grey PPM of Bayer data
int writePNG(FILE* file, const image_buffer* img); // side data in text and private chunks
// JPEG with EXIF, the raw attachment in APP2 chunks and the text in a COM
// marker. Sets the attachment kind to RAW_ATTACHMENT_RAWFILE when it embeds
// one and appends "\r\n" to img->text, which must be a malloc'd block (it is
// grown with realloc when needed, never below IMAGE_TEXT_CAPACITY bytes).
int writeJPG(FILE* file, image_buffer* img);
int writeBMP(FILE* file, const image_buffer* img); // 24-bit, IMAGE_RGB only

// A picture's JPEG data compressed on a thread of its own while its rows are
// still being made (process_raw_image_observed tells when they are final),
// into memory; the markers are added when the picture is written.
struct jpeg_stream;
// Starts compressing the width x height words at pixels, each row once it
// is reported final; null when memory or a thread is lacking.
jpeg_stream* jpeg_stream_start(const uint32_t* pixels, uint32_t width, uint32_t height);
// Rows 0 .. rows - 1 are final and stay as they are.
void jpeg_stream_rows_final(jpeg_stream* stream, uint32_t rows);
// No more rows come: waits for the compression; 1 when every row came and
// the data is complete, else 0.
int jpeg_stream_finish(jpeg_stream* stream);
// Ends the compression as jpeg_stream_finish does and frees the stream.
void jpeg_stream_free(jpeg_stream* stream);
// write() for a JPEG path, taking the pixel data from a finished stream of
// img's size: the same file, byte for byte; any other stream or path is
// written by write() itself.
int write_with_jpeg_stream(const char* path, image_buffer* img, const jpeg_stream* stream);

// The size of the processing-log text that the conversion allocates.
constexpr size_t IMAGE_TEXT_CAPACITY = 2048;

// ---------------------------------------------------------------------------
// EXIF block and thumbnail

constexpr size_t EXIF_IDENTITY_SIZE = 100; // 99 characters and the NUL

// Identity texts of every EXIF block the calling thread writes: each thread
// has its own, so pictures of different cameras can be written at once.
extern thread_local char exif_make[EXIF_IDENTITY_SIZE];
extern thread_local char exif_model[EXIF_IDENTITY_SIZE];
extern thread_local char exif_software[EXIF_IDENTITY_SIZE];

// Copies the three texts into the calling thread's identity (a null text leaves its string as it is), each cut to
// 99 characters. Returns 1.
int set_exif_identity(const char* make, const char* model, const char* software);

// Date texts ("%Y:%m:%d %H:%M:%S", 19 characters) of the DateTime,
// DateTimeOriginal and DateTimeDigitized entries of every EXIF block the
// calling thread writes; an empty one is the local time when the block is
// built.
constexpr size_t EXIF_DATE_SIZE = 20;
extern thread_local char exif_date_time[EXIF_DATE_SIZE];
extern thread_local char exif_date_time_original[EXIF_DATE_SIZE];
extern thread_local char exif_date_time_digitized[EXIF_DATE_SIZE];

// Copies the three dates into the calling thread's, each cut to 19
// characters; a null text makes that entry the time of writing again.
// Returns 1.
int set_exif_dates(const char* date_time, const char* original, const char* digitized);

// The local time of `when` as an EXIF date text.
void format_exif_date(std::time_t when, char text[EXIF_DATE_SIZE]);

// Gives the calling thread's identity and dates their first values again,
// so that a thread converting one picture after another carries nothing
// over.
void reset_exif_identity();

// TIFF field types used in the IFDs.
enum : uint16_t {
    TIFF_BYTE = 1,
    TIFF_ASCII = 2,
    TIFF_SHORT = 3,
    TIFF_LONG = 4,
    TIFF_RATIONAL = 5,
    TIFF_SBYTE = 6,
    TIFF_UNDEFINED = 7,
    TIFF_SSHORT = 8,
    TIFF_SLONG = 9,
    TIFF_SRATIONAL = 10,
    TIFF_FLOAT = 11,
    TIFF_DOUBLE = 12,
};

// Bytes of one value of a TIFF type; 0 for an unknown type.
uint32_t tiff_type_size(uint16_t type);

struct ifd_entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;             // values of the type
    std::vector<uint8_t> value; // type size * count bytes, little-endian
};

struct ifd_list {
    std::vector<ifd_entry> entries; // in the order added
};

enum : int { EXIF_IFD0 = 0, EXIF_IFD_EXIF = 1, EXIF_IFD_INTEROP = 2, EXIF_IFD1 = 3 };

struct exif_workspace {
    ifd_list ifd[4];
    std::vector<uint8_t> thumbnail; // JPEG bytes, empty when none was made
};

constexpr uint32_t EXIF_THUMBNAIL_WIDTH = 160;
constexpr uint32_t EXIF_THUMBNAIL_HEIGHT = 120;
constexpr size_t EXIF_THUMBNAIL_CAPACITY = 65536;

// Builds the APP1 payload ("Exif", TIFF header, IFD0, EXIF, Interoperability,
// IFD1, thumbnail) for img. On success *out_block is a malloc'd block the
// caller frees. Needs img's metadata list.
int createEXIFbuf(const image_buffer* img, uint8_t** out_block, size_t* out_length);

// Compresses a 160 x 120 copy of img (IMAGE_RGB) into workspace->thumbnail.
int createEXIF_thumbnail(exif_workspace* workspace, const image_buffer* img);

#endif
