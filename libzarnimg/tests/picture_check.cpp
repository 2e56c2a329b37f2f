/*
 * Provides helpers for the image tests. They decode JPEG bytes to packed RGB through libjpeg and
 * split JPEG files into marker segments and PNG files into chunks. They also read and write whole
 * files, run a shell command and capture its output, name scratch files after the running test,
 * and build RGB image records. The two bomb builders write a flat picture through the library,
 * make it progressive with jpegtran through run_tool, and then either rewrite its frame header or
 * repeat its last scan. libjpeg's fatal errors are turned into a longjmp back to decode_jpeg.
 */
#include "libzarnimg/tests/picture_check.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

// manager must stay the first member: cinfo->err points at it, and it is cast back to the whole
// trap to reach resume.
struct decode_trap {
    jpeg_error_mgr manager;
    std::jmp_buf resume;
};

// Replaces libjpeg's default error_exit, which must not return, with a jump to decode_jpeg's
// setjmp.
void decode_failed(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<decode_trap*>(cinfo->err)->resume, 1);
}

void quiet(j_common_ptr) {}

} // namespace

// Returns false on any fatal libjpeg error, after destroying the decompressor; out may then be
// partly filled. Rows are packed as width*3 bytes each.
bool decode_jpeg(const std::vector<uint8_t>& bytes, decoded_jpeg* out) {
    jpeg_decompress_struct cinfo;
    decode_trap trap;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = decode_failed;
    trap.manager.output_message = quiet;
    if (setjmp(trap.resume) != 0) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Forces three components per pixel so the width*3 row stride below matches what libjpeg
    // writes.
    cinfo.out_color_space = JCS_RGB;
    // Plain chroma replication: the smoothing filter is not mirror-symmetric,
    // so it would blur the comparison of turned pictures.
    cinfo.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&cinfo);
    out->width = static_cast<int>(cinfo.output_width);
    out->height = static_cast<int>(cinfo.output_height);
    // Output dimensions are known only after jpeg_start_decompress, so the buffer is sized here.
    out->rgb.assign(static_cast<size_t>(out->width) * out->height * 3, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row =
            out->rgb.data() + static_cast<size_t>(cinfo.output_scanline) * out->width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Walks the marker segments after SOI and stores each segment's bytes without its marker and
// length; FF E0 00 10 yields marker 0xE0 with 14 bytes. It stops at the first SOS (0xDA), because
// entropy data follows that segment, and at any length that is too short or overruns. A file not
// starting with FF D8 gives an empty list.
std::vector<jpeg_segment> jpeg_segments(const std::vector<uint8_t>& bytes) {
    std::vector<jpeg_segment> segments;
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) {
        return segments;
    }
    segments.push_back({0xD8, {}});
    size_t pos = 2;
    while (pos + 4 <= bytes.size() && bytes[pos] == 0xFF) {
        const int marker = bytes[pos + 1];
        const size_t length = (size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        if (length < 2 || pos + 2 + length > bytes.size()) {
            break;
        }
        segments.push_back({marker, std::vector<uint8_t>(bytes.begin() + pos + 4,
                                                         bytes.begin() + pos + 2 + length)});
        if (marker == 0xDA) {
            break;
        }
        pos += 2 + length;
    }
    return segments;
}

// Each chunk is a 4-byte big-endian length, a 4-byte type, the data and a 4-byte CRC, hence 12
// bytes of overhead. The signature is skipped unchecked, the CRC is not kept, and a truncated
// chunk ends the walk.
std::vector<png_chunk> png_chunks(const std::vector<uint8_t>& bytes) {
    std::vector<png_chunk> chunks;
    size_t pos = 8; // signature
    while (pos + 12 <= bytes.size()) {
        const size_t length = (size_t(bytes[pos]) << 24) | (size_t(bytes[pos + 1]) << 16) |
                              (size_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        if (pos + 12 + length > bytes.size()) {
            break;
        }
        chunks.push_back(
            {std::string(bytes.begin() + pos + 4, bytes.begin() + pos + 8),
             std::vector<uint8_t>(bytes.begin() + pos + 8, bytes.begin() + pos + 8 + length)});
        pos += 12 + length;
    }
    return chunks;
}

// A file that cannot be opened yields an empty vector.
std::vector<uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Only standard output is captured. status becomes the exit code, or -1 when popen fails or the
// command did not exit normally.
std::string run_tool(const std::string& command, int* status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, pipe)) > 0) {
        output.append(block, got);
    }
    const int raw = pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return output;
}

// The test suite and test name keep scratch files of different tests apart. A '/' from a
// parameterized name is replaced so the result stays a single file name.
std::string scratch_path(const std::string& name) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string prefix = test != nullptr ? std::string(test->test_suite_name()) + "_" + test->name()
                                         : std::string("scratch");
    for (char& c : prefix) {
        if (c == '/') {
            c = '_';
        }
    }
    return prefix + "_" + name;
}

// Returns null if creating or allocating the record fails. The colour callback fills pixels
// row-major at y*width + x.
image_buffer* make_rgb_image(uint32_t width, uint32_t height,
                             uint32_t (*colour)(uint32_t x, uint32_t y)) {
    image_buffer* img = image_create();
    if (img == nullptr || image_alloc(img, width, height, 0, 0) == 0) {
        image_free(img);
        return nullptr;
    }
    img->type = IMAGE_RGB;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            img->pixels[size_t(y) * width + x] = colour(x, y);
        }
    }
    return img;
}

namespace {

// A flat side x side picture, written by the library and made progressive by
// jpegtran.
std::vector<uint8_t> flat_progressive(uint32_t side) {
    image_buffer* img = make_rgb_image(side, side, [](uint32_t, uint32_t) { return 0x5A78C8u; });
    const std::string baseline = scratch_path("flat-baseline.jpg");
    const std::string progressive = scratch_path("flat-progressive.jpg");
    EXPECT_EQ(write(baseline.c_str(), img), 1);
    image_free(img);
    int status = 0;
    // Paths are single-quoted for the shell, and -copy none drops extra markers from the output.
    run_tool("jpegtran -progressive -copy none -outfile '" + progressive + "' '" + baseline + "'",
             &status);
    EXPECT_EQ(status, 0);
    std::vector<uint8_t> bytes = read_file(progressive);
    std::remove(baseline.c_str());
    std::remove(progressive.c_str());
    return bytes;
}

} // namespace

// Rewrites the first SOF2 header in a 16x16 file. i+5..i+8 hold height and width big-endian after
// the length and precision, i+11 holds the first component's sampling, and i+14 and i+17 hold the
// other two. The scan data still covers only 16x16, so the file stays small while claiming any
// size. The bound i + 18 keeps i+17 in range.
std::vector<uint8_t> jpeg_size_bomb(uint16_t width, uint16_t height, uint8_t luma_sampling) {
    std::vector<uint8_t> bytes = flat_progressive(16);
    for (size_t i = 0; i + 18 < bytes.size(); i++) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0xC2) {
            bytes[i + 5] = static_cast<uint8_t>(height >> 8);
            bytes[i + 6] = static_cast<uint8_t>(height);
            bytes[i + 7] = static_cast<uint8_t>(width >> 8);
            bytes[i + 8] = static_cast<uint8_t>(width);
            bytes[i + 11] = luma_sampling; // Cb and Cr 1 x 1
            bytes[i + 14] = 0x11;
            bytes[i + 17] = 0x11;
            break;
        }
    }
    return bytes;
}

std::vector<uint8_t> jpeg_scan_bomb(uint32_t side, int extra_scans) {
    std::vector<uint8_t> bytes = flat_progressive(side);
    // The file ends with FF D9, so the backward search for the last SOS starts at the EOI's
    // position.
    size_t last_scan = bytes.size() - 2;
    while (last_scan > 0 && !(bytes[last_scan] == 0xFF && bytes[last_scan + 1] == 0xDA)) {
        --last_scan;
    }
    const std::vector<uint8_t> scan(bytes.begin() + static_cast<std::ptrdiff_t>(last_scan),
                                    bytes.end() - 2);
    bytes.resize(bytes.size() - 2); // EOI
    // Every appended copy of the last scan is one more scan to libjpeg before the EOI is put back.
    for (int i = 0; i < extra_scans; i++) {
        bytes.insert(bytes.end(), scan.begin(), scan.end());
    }
    bytes.push_back(0xFF);
    bytes.push_back(0xD9);
    return bytes;
}
