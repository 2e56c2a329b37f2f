/*
 * Bounds libjpeg decompressors and judges JPEG headers against the limits in jpeg_limits.h.
 * jpeg_limit_decompress caps the library's working memory and installs a progress hook that raises
 * a libjpeg error once the scan counter passes JPEG_MAX_SCANS. jpeg_header_refusal runs after the
 * header is read and checks the pixel count and the coefficient memory that whole-picture
 * buffering would need. jpeg_bytes_refusal puts both around a short-lived decompressor whose
 * errors jump back instead of exiting, so bad or oversized bytes come back as a refusal text.
 */
#include "libzarnimg/jpeg_limits.h"

#include <csetjmp>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

const char* const TOO_LARGE = "picture too large";
const char* const DAMAGED = "corrupt or unsupported JPEG data";

// libjpeg calls this through cinfo->progress; the common signature serves compressors too, so only
// a decompressor's scan number is checked, and an excess goes out through error_exit.
void stop_after_too_many_scans(j_common_ptr cinfo) {
    if (cinfo->is_decompressor) {
        auto dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
        if (dinfo->input_scan_number > JPEG_MAX_SCANS) {
            ERREXIT(cinfo, JERR_BAD_PROGRESSION);
        }
    }
}

// base must stay the first member: cinfo->err points at it, and escape casts that pointer back to
// the whole struct.
struct escape_manager {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

// Replaces error_exit, which libjpeg does not allow to return; control resumes at the setjmp in
// jpeg_bytes_refusal with the value 1.
[[noreturn]] void escape(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<escape_manager*>(cinfo->err)->escape, 1);
}

void quiet(j_common_ptr) {}

} // namespace

void jpeg_limit_decompress(j_decompress_ptr cinfo) {
    // 1 GiB fits even a 32-bit long, so the cast keeps the value.
    cinfo->mem->max_memory_to_use = static_cast<long>(JPEG_MAX_MEMORY);
    // Allocated in the decompressor's own pool, so it goes with it.
    auto monitor = static_cast<jpeg_progress_mgr*>((*cinfo->mem->alloc_small)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(jpeg_progress_mgr)));
    *monitor = jpeg_progress_mgr{};
    monitor->progress_monitor = stop_after_too_many_scans;
    cinfo->progress = monitor;
}

const char* jpeg_header_refusal(j_decompress_ptr cinfo, int coefficient_copies) {
    // Example: 12,000 x 9,000 = 108,000,000 pixels, over the 100,000,000 bound, so it is refused.
    uint64_t pixels = uint64_t{cinfo->image_width} * cinfo->image_height;
    if (pixels > JPEG_MAX_PIXELS) {
        return TOO_LARGE;
    }
    // The block counts libjpeg itself computed from the sampling factors.
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo->num_components; ++i) {
        blocks +=
            uint64_t{cinfo->comp_info[i].width_in_blocks} * cinfo->comp_info[i].height_in_blocks;
    }
    // A single-scan picture read once streams and needs no whole-picture buffer, so copies is 0
    // and only the pixel bound applies. Example: a 10,000 x 10,000 progressive picture with 4:2:0
    // sampling has 1,562,500 + 2 x 390,625 = 2,343,750 blocks of 128 bytes, 300,000,000 bytes a
    // copy; two copies stay under 1 GiB.
    bool whole_picture = coefficient_copies > 1 || jpeg_has_multiple_scans(cinfo);
    uint64_t copies = whole_picture ? static_cast<uint64_t>(coefficient_copies) : 0;
    if (copies * blocks * sizeof(JBLOCK) > JPEG_MAX_MEMORY) {
        return TOO_LARGE;
    }
    return nullptr;
}

namespace {

// Kept free of objects with destructors: a libjpeg error leaves by longjmp.
const char* read_header_refusal(j_decompress_ptr cinfo, const uint8_t* data, size_t size,
                                int coefficient_copies) {
    // size is at most 256 MiB here, so the cast keeps it.
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    // TRUE makes a stream without a picture a libjpeg error, which jumps back.
    jpeg_read_header(cinfo, TRUE);
    return jpeg_header_refusal(cinfo, coefficient_copies);
}

} // namespace

const char* jpeg_bytes_refusal(const uint8_t* data, size_t size, int coefficient_copies) {
    if (data == nullptr || size == 0) {
        return DAMAGED;
    }
    if (size > JPEG_MAX_FILE_BYTES) {
        return TOO_LARGE;
    }
    jpeg_decompress_struct cinfo;
    escape_manager errors;
    cinfo.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = escape;
    errors.base.output_message = quiet;
    // Written only after a normal return, so well defined after a jump back here.
    const char* refusal = DAMAGED;
    // After an escape, setjmp returns 1, the block is skipped and refusal is still DAMAGED.
    if (setjmp(errors.escape) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_limit_decompress(&cinfo);
        refusal = read_header_refusal(&cinfo, data, size, coefficient_copies);
    }
    // Runs on the normal and the escaped path alike.
    jpeg_destroy_decompress(&cinfo);
    return refusal;
}
