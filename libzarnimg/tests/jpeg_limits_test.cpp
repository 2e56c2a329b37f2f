// The bound shared by every JPEG reader: sizes from the header, libjpeg's
// memory, and the number of progressive scans.
#include "libzarnimg/jpeg_limits.h"
#include "libzarnimg/tests/picture_check.h"

#include <gtest/gtest.h>

#include <csetjmp>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace {

const char* const TOO_LARGE = "picture too large";

TEST(JpegLimits, HeadersAreJudgedBeforeAnythingLargeIsAllocated) {
    const std::vector<uint8_t> bomb = jpeg_size_bomb(25443, 25443);
    EXPECT_LT(bomb.size(), 1000u);
    EXPECT_STREQ(jpeg_bytes_refusal(bomb.data(), bomb.size(), 1), TOO_LARGE);
    const std::vector<uint8_t> small = jpeg_size_bomb(16, 16);
    EXPECT_EQ(jpeg_bytes_refusal(small.data(), small.size(), 2), nullptr);
    // 100 M pixels of 4:4:4: 600 MB of coefficients may be decoded, but not
    // held twice to be turned.
    const std::vector<uint8_t> full = jpeg_size_bomb(10000, 10000, 0x11);
    EXPECT_EQ(jpeg_bytes_refusal(full.data(), full.size(), 1), nullptr);
    EXPECT_STREQ(jpeg_bytes_refusal(full.data(), full.size(), 2), TOO_LARGE);
    const std::vector<uint8_t> garbage(300, 0x5A);
    EXPECT_STREQ(jpeg_bytes_refusal(garbage.data(), garbage.size(), 1),
                 "corrupt or unsupported JPEG data");
    EXPECT_STREQ(jpeg_bytes_refusal(nullptr, 0, 1), "corrupt or unsupported JPEG data");
}

struct scan_trap {
    jpeg_error_mgr base;
    std::jmp_buf escape;
};

[[noreturn]] void leave(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<scan_trap*>(cinfo->err)->escape, 1);
}

void quiet(j_common_ptr) {}

// Decodes with the limits; the libjpeg error code that stopped it, 0 when
// none did, and the scan it was reading then.
int decode_limited(const std::vector<uint8_t>& bytes, int* scan) {
    jpeg_decompress_struct cinfo;
    scan_trap trap;
    cinfo.err = jpeg_std_error(&trap.base);
    trap.base.error_exit = leave;
    trap.base.output_message = quiet;
    int code = 0;
    if (setjmp(trap.escape) == 0) {
        jpeg_create_decompress(&cinfo);
        jpeg_limit_decompress(&cinfo);
        jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
        jpeg_read_header(&cinfo, TRUE);
        jpeg_start_decompress(&cinfo);
    } else {
        code = trap.base.msg_code;
    }
    *scan = cinfo.input_scan_number;
    jpeg_destroy_decompress(&cinfo);
    return code;
}

// Repeated scans are only warnings to libjpeg, so without the limit each
// one would cost a pass over the whole picture.
TEST(JpegLimits, ScansBeyondTheLimitStopTheDecoder) {
    int scan = 0;
    EXPECT_EQ(decode_limited(jpeg_scan_bomb(64, 300), &scan), 0);
    EXPECT_EQ(decode_limited(jpeg_scan_bomb(64, 2000), &scan), JERR_BAD_PROGRESSION);
    EXPECT_EQ(scan, JPEG_MAX_SCANS + 1);
}

} // namespace
