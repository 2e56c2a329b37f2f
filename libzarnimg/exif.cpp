// The EXIF block: identity texts, the four IFDs and their little-endian
// serialisation behind the "Exif" identifier.
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/maker.h"
#include "libzarnimg/zarnimg.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#define DEFAULT_EXIF_MAKE ZARN_MAKER " "
#define DEFAULT_EXIF_MODEL "prototype"
#define DEFAULT_EXIF_SOFTWARE "zarnimg-io-jpg-exif"

// Each thread has its own identity texts, so set_exif_identity() on one thread never changes the
// EXIF that another thread writes.
thread_local char exif_make[EXIF_IDENTITY_SIZE] = DEFAULT_EXIF_MAKE;
thread_local char exif_model[EXIF_IDENTITY_SIZE] = DEFAULT_EXIF_MODEL;
thread_local char exif_software[EXIF_IDENTITY_SIZE] = DEFAULT_EXIF_SOFTWARE;
// An empty date means the clock is read when an entry is added, not when the date is set.
thread_local char exif_date_time[EXIF_DATE_SIZE] = "";
thread_local char exif_date_time_original[EXIF_DATE_SIZE] = "";
thread_local char exif_date_time_digitized[EXIF_DATE_SIZE] = "";

namespace {

enum : uint16_t {
    TAG_INTEROP_INDEX = 1,
    TAG_INTEROP_VERSION = 2,
    TAG_COMPRESSION = 259,
    TAG_MAKE = 271,
    TAG_MODEL = 272,
    TAG_X_RESOLUTION = 282,
    TAG_Y_RESOLUTION = 283,
    TAG_RESOLUTION_UNIT = 296,
    TAG_SOFTWARE = 305,
    TAG_DATE_TIME = 306,
    TAG_JPEG_OFFSET = 513,
    TAG_JPEG_LENGTH = 514,
    TAG_YCBCR_POSITIONING = 531,
    TAG_EXIF_IFD = 34665,
    TAG_EXIF_VERSION = 36864,
    TAG_DATE_TIME_ORIGINAL = 36867,
    TAG_DATE_TIME_DIGITIZED = 36868,
    TAG_COMPONENTS_CONFIGURATION = 37121,
    TAG_FLASHPIX_VERSION = 40960,
    TAG_COLOR_SPACE = 40961,
    TAG_PIXEL_X_DIMENSION = 40962,
    TAG_PIXEL_Y_DIMENSION = 40963,
    TAG_INTEROP_IFD = 40965,
};

// TIFF offsets count from this position, the start of the "II" byte-order mark, not from the start
// of the block.
constexpr size_t TIFF_HEADER_POSITION = 6; // after "Exif" and two zero bytes

// Lowest byte first, which matches the "II" (little-endian) header that serialise() writes.
void put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

// Overwrites four bytes already in the block, for offsets known only after later parts have been
// appended.
void set32(std::vector<uint8_t>& out, size_t position, uint32_t value) {
    for (int i = 0; i < 4; i++) {
        out[position + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The value takes type size × count bytes from value; a type that tiff_type_size() does not know
// gives size 0, and so an entry with no value bytes.
void add_entry(ifd_list& list, uint16_t tag, uint16_t type, uint32_t count, const void* value) {
    const uint8_t* bytes = static_cast<const uint8_t*>(value);
    list.entries.push_back(
        {tag, type, count, std::vector<uint8_t>(bytes, bytes + tiff_type_size(type) * count)});
}

// The count includes the terminating zero, as a TIFF ASCII entry needs: "R98" gives count 4.
void add_text(ifd_list& list, uint16_t tag, const char* text) {
    add_entry(list, tag, TIFF_ASCII, static_cast<uint32_t>(std::strlen(text) + 1), text);
}

void add_short(ifd_list& list, uint16_t tag, uint16_t value) {
    std::vector<uint8_t> bytes;
    put16(bytes, value);
    add_entry(list, tag, TIFF_SHORT, 1, bytes.data());
}

void add_long(ifd_list& list, uint16_t tag, uint32_t value) {
    std::vector<uint8_t> bytes;
    put32(bytes, value);
    add_entry(list, tag, TIFF_LONG, 1, bytes.data());
}

void add_rational(ifd_list& list, uint16_t tag, uint32_t numerator, uint32_t denominator) {
    std::vector<uint8_t> bytes;
    put32(bytes, numerator);
    put32(bytes, denominator);
    add_entry(list, tag, TIFF_RATIONAL, 1, bytes.data());
}

// The date set for the entry, else the local time now: every such entry
// reads the clock for itself.
void add_date(ifd_list& list, uint16_t tag, const char* date) {
    char text[EXIF_DATE_SIZE] = {};
    if (date[0] != '\0') {
        // Copying at most size-1 characters keeps a zero at the end; the entry then takes the
        // whole zero-padded buffer as its count, however short the date is.
        std::strncpy(text, date, sizeof text - 1);
    } else {
        format_exif_date(std::time(nullptr), text);
    }
    add_entry(list, tag, TIFF_ASCII, sizeof text, text);
}

// Each rational is 8 bytes, more than the 4 that fit in an entry, so write_ifd() stores both out
// of line in the value area.
void add_resolution(ifd_list& list) {
    add_rational(list, TAG_X_RESOLUTION, 72, 1);
    add_rational(list, TAG_Y_RESOLUTION, 72, 1);
    add_short(list, TAG_RESOLUTION_UNIT, 2); // inches
}

// Only when the hardware type is the list's second entry does it name the model.
const char* model_name(const kvpl* metadata) {
    // When the lookup gives any other position, or the name lookup gives null, the thread's model
    // text is used instead.
    if (kvpl_find(metadata, HW_TYPE) == 1) {
        const char* name = hardware_type_name(&metadata->entries[1]);
        if (name != nullptr) {
            return name;
        }
    }
    return exif_model;
}

// Within each IFD the entries are added in ascending tag order, and the pointer and thumbnail tags
// that write_ifd() appends are each higher than their IFD's other tags, so every IFD lists its
// tags in ascending order.
void add_entries(exif_workspace& ws, const image_buffer* img) {
    ifd_list& ifd0 = ws.ifd[EXIF_IFD0];
    add_text(ifd0, TAG_MAKE, exif_make);
    add_text(ifd0, TAG_MODEL, model_name(img->metadata));
    add_resolution(ifd0);
    add_text(ifd0, TAG_SOFTWARE, exif_software);
    add_date(ifd0, TAG_DATE_TIME, exif_date_time);
    add_short(ifd0, TAG_YCBCR_POSITIONING, 1);

    ifd_list& exif = ws.ifd[EXIF_IFD_EXIF];
    add_entry(exif, TAG_EXIF_VERSION, TIFF_UNDEFINED, 4, "0220");
    add_date(exif, TAG_DATE_TIME_ORIGINAL, exif_date_time_original);
    add_date(exif, TAG_DATE_TIME_DIGITIZED, exif_date_time_digitized);
    const uint8_t components[4] = {1, 2, 3, 0};
    add_entry(exif, TAG_COMPONENTS_CONFIGURATION, TIFF_UNDEFINED, 4, components);
    add_entry(exif, TAG_FLASHPIX_VERSION, TIFF_UNDEFINED, 4, "0100");
    add_short(exif, TAG_COLOR_SPACE, 1); // sRGB
    add_long(exif, TAG_PIXEL_X_DIMENSION, img->width);
    add_long(exif, TAG_PIXEL_Y_DIMENSION, img->height);

    ifd_list& interop = ws.ifd[EXIF_IFD_INTEROP];
    add_text(interop, TAG_INTEROP_INDEX, "R98");
    add_entry(interop, TAG_INTEROP_VERSION, TIFF_UNDEFINED, 4, "0100");

    ifd_list& ifd1 = ws.ifd[EXIF_IFD1];
    add_short(ifd1, TAG_COMPRESSION, 6); // JPEG
    add_resolution(ifd1);
}

// With the block 128 bytes long, for example, the next value lands at TIFF offset 122.
uint32_t tiff_offset(const std::vector<uint8_t>& block) {
    return static_cast<uint32_t>(block.size() - TIFF_HEADER_POSITION);
}

// One IFD: its count, its entries, the extra entries whose values depend on
// where things land, the link, then the value area. Returns the position of
// the link.
struct extra_entry {
    uint16_t tag;
    uint32_t value;     // used as is unless it is the next IFD's offset
    bool offset_of_end; // value = offset of the end of this IFD's value area
};

// For IFD0, with its eight entries and one extra, the count sits at block position 14 (TIFF offset
// 8). The entries run from 16 to 123 and the link from 124 to 127. The first out-of-line value
// then starts at block position 128, written as offset 122.
size_t write_ifd(std::vector<uint8_t>& block, const ifd_list& list, const extra_entry* extras,
                 size_t extra_count) {
    const size_t count = list.entries.size() + extra_count;
    put16(block, static_cast<uint32_t>(count));
    const size_t first_entry = block.size();
    // The zero fill leaves unused inline bytes and the link at zero until set32() rewrites them.
    block.resize(first_entry + 12 * count + 4, 0);
    const size_t link = first_entry + 12 * count;
    size_t position = first_entry;
    for (const ifd_entry& entry : list.entries) {
        std::vector<uint8_t> field;
        put16(field, entry.tag);
        put16(field, entry.type);
        put32(field, entry.count);
        std::copy(field.begin(), field.end(), block.begin() + position);
        // Values of up to four bytes sit left-aligned in the entry's value field; longer ones go
        // to the end of the block and the field holds their offset.
        if (entry.value.size() <= 4) {
            std::copy(entry.value.begin(), entry.value.end(), block.begin() + position + 8);
        } else {
            set32(block, position + 8, tiff_offset(block));
            block.insert(block.end(), entry.value.begin(), entry.value.end());
            // The pad byte keeps every later value and IFD at an even offset.
            if (entry.value.size() % 2 != 0) {
                block.push_back(0);
            }
        }
        position += 12;
    }
    for (size_t i = 0; i < extra_count; i++) {
        std::vector<uint8_t> field;
        put16(field, extras[i].tag);
        put16(field, TIFF_LONG);
        put32(field, 1);
        // The extras are filled in after all of this IFD's values have been appended, so the end
        // offset is where the next IFD or the thumbnail will begin.
        put32(field, extras[i].offset_of_end ? tiff_offset(block) : extras[i].value);
        std::copy(field.begin(), field.end(), block.begin() + position);
        position += 12;
    }
    return link;
}

std::vector<uint8_t> serialise(const exif_workspace& ws) {
    // The block starts with the APP1 identifier and its two zero bytes, then a TIFF header with
    // byte order "II", the number 42, and IFD0 at offset 8, right after the header.
    std::vector<uint8_t> block = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I'};
    put16(block, 42);
    put32(block, 8);

    // The Exif IFD is written directly after IFD0's value area, so the end-of-area offset is
    // exactly where it begins.
    const extra_entry exif_pointer = {TAG_EXIF_IFD, 0, true};
    const size_t ifd0_link = write_ifd(block, ws.ifd[EXIF_IFD0], &exif_pointer, 1);

    const extra_entry interop_pointer = {TAG_INTEROP_IFD, 0, true};
    const bool has_interop = !ws.ifd[EXIF_IFD_INTEROP].entries.empty();
    // The interop pointer is added only when there are interop entries; the interop IFD itself is
    // still written right after the Exif IFD's values.
    write_ifd(block, ws.ifd[EXIF_IFD_EXIF], &interop_pointer, has_interop ? 1 : 0);
    write_ifd(block, ws.ifd[EXIF_IFD_INTEROP], nullptr, 0);

    // IFD0's link is set to point at IFD1 only when IFD1 has entries; otherwise it keeps the zero
    // that ends the chain.
    if (!ws.ifd[EXIF_IFD1].entries.empty()) {
        set32(block, ifd0_link, tiff_offset(block));
    }
    const extra_entry thumbnail_entries[2] = {
        {TAG_JPEG_OFFSET, 0, true},
        {TAG_JPEG_LENGTH, static_cast<uint32_t>(ws.thumbnail.size()), false},
    };
    // The JPEG offset entry takes the end of IFD1's value area, where the thumbnail bytes are
    // appended next; its length entry is the thumbnail's size, zero when there is none.
    write_ifd(block, ws.ifd[EXIF_IFD1], thumbnail_entries, 2);
    block.insert(block.end(), ws.thumbnail.begin(), ws.thumbnail.end());
    return block;
}

// A null text leaves that identity text as it is; longer texts are cut to EXIF_IDENTITY_SIZE - 1
// characters and always end with a zero.
void copy_identity(char* target, const char* text) {
    if (text != nullptr) {
        std::strncpy(target, text, EXIF_IDENTITY_SIZE - 1);
        target[EXIF_IDENTITY_SIZE - 1] = '\0';
    }
}

// Unlike copy_identity(), a null here empties the date, so the entry falls back to reading the
// clock.
void copy_date(char* target, const char* text) {
    std::strncpy(target, text != nullptr ? text : "", EXIF_DATE_SIZE - 1);
    target[EXIF_DATE_SIZE - 1] = '\0';
}

} // namespace

// Gives the bytes per element of a TIFF field type; types it does not know give 0.
uint32_t tiff_type_size(uint16_t type) {
    switch (type) {
    case TIFF_BYTE:
    case TIFF_ASCII:
    case TIFF_SBYTE:
    case TIFF_UNDEFINED:
        return 1;
    case TIFF_SHORT:
    case TIFF_SSHORT:
        return 2;
    case TIFF_LONG:
    case TIFF_SLONG:
    case TIFF_FLOAT:
        return 4;
    case TIFF_RATIONAL:
    case TIFF_SRATIONAL:
    case TIFF_DOUBLE:
        return 8;
    default:
        return 0;
    }
}

int set_exif_identity(const char* make, const char* model, const char* software) {
    copy_identity(exif_make, make);
    copy_identity(exif_model, model);
    copy_identity(exif_software, software);
    return 1;
}

// Setting a date affects only the calling thread; passing null for one date makes that entry use
// the time of writing again.
int set_exif_dates(const char* date_time, const char* original, const char* digitized) {
    copy_date(exif_date_time, date_time);
    copy_date(exif_date_time_original, original);
    copy_date(exif_date_time_digitized, digitized);
    return 1;
}

// Writes the EXIF date form year:month:day hour:minute:second in local time, through the
// thread-safe localtime_r() variant.
void format_exif_date(std::time_t when, char text[EXIF_DATE_SIZE]) {
    std::tm local = {};
    localtime_r(&when, &local);
    std::strftime(text, EXIF_DATE_SIZE, "%Y:%m:%d %H:%M:%S", &local);
}

// Restores the calling thread's compiled-in make, model and software texts, and clears its three
// dates.
void reset_exif_identity() {
    set_exif_identity(DEFAULT_EXIF_MAKE, DEFAULT_EXIF_MODEL, DEFAULT_EXIF_SOFTWARE);
    set_exif_dates(nullptr, nullptr, nullptr);
}

// On success *out_block is a malloc() buffer of *out_length bytes owned by the caller; on failure
// it is null and the reason is on the error list. Allocation failures in building the workspace or
// the block are caught as bad_alloc and reported as no memory.
int createEXIFbuf(const image_buffer* img, uint8_t** out_block, size_t* out_length) {
    if (out_block != nullptr) {
        *out_block = nullptr;
    }
    if (img == nullptr || img->metadata == nullptr || out_block == nullptr ||
        out_length == nullptr) {
        record_error(TAG_ZARNIMG, "createEXIFbuf", ERR_NULL_POINTER);
        return 0;
    }
    try {
        exif_workspace ws;
        add_entries(ws, img);
        // Without a thumbnail the block is still written, with a zero length.
        createEXIF_thumbnail(&ws, img);
        const std::vector<uint8_t> block = serialise(ws);
        uint8_t* copy = static_cast<uint8_t*>(std::malloc(block.size()));
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(copy, block.data(), block.size());
        *out_block = copy;
        *out_length = block.size();
        return 1;
    } catch (const std::bad_alloc&) {
        record_error(TAG_ZARNIMG, "createEXIFbuf", ERR_NO_MEMORY);
        return 0;
    }
}
