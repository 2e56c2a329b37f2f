/*
 * Checks lossless JPEG rotation on files the library writes with EXIF, two APP2 chunks and a
 * comment. Decoded pixels must match the original turned clockwise, the application and comment
 * markers must survive, and permissions must stay. Each failure must leave the file byte for byte
 * as it was, record one error and leave no scratch file. The fixture empties the process-wide
 * error list before each test, since rotateJPEG returns 0 whatever happens and the outcome is read
 * from that list; rotate_jpeg_file is checked through its return value and last_error.
 */
#include "libzarndraw/zarndraw.h"
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/tests/picture_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Flat 16 x 16 tiles: only DC coefficients, so the decoded pixels of a
// rotated file equal the rotated pixels of the decoded original exactly.
uint32_t flat_tiles(uint32_t x, uint32_t y) {
    // A 64 x 48 picture has 4 x 3 tiles numbered 0 to 17, and since 53 is odd, each tile gets a
    // different red value.
    const uint32_t tile = (x / 16) * 5 + (y / 16);
    return (tile * 53 % 256) << 16 | (tile * 101 % 256) << 8 | (tile * 29 % 256);
}

uint32_t busy(uint32_t x, uint32_t y) {
    return ((x * x + y) & 0xFF) << 16 | ((x * y) & 0xFF) << 8 | ((x ^ (y * 3)) & 0xFF);
}

// A JPEG written by the library, with EXIF, two raw-file chunks and a log.
std::string write_picture(const std::string& name, uint32_t width, uint32_t height,
                          uint32_t (*colour)(uint32_t, uint32_t)) {
    image_buffer* img = make_rgb_image(width, height, colour);
    img->text = static_cast<char*>(std::calloc(IMAGE_TEXT_CAPACITY, 1));
    std::strcpy(img->text, "\r\nlog");
    img->raw_xsize = 20000; // 80,000 bytes: two APP2 chunks
    img->raw_ysize = 1;
    img->raw_bytes = static_cast<uint8_t*>(std::calloc(4 * 20000, 1));
    const std::string path = scratch_path(name);
    EXPECT_EQ(write(path.c_str(), img), 1);
    image_free(img);
    return path;
}

decoded_jpeg decode_file(const std::string& path) {
    decoded_jpeg decoded;
    EXPECT_TRUE(decode_jpeg(read_file(path), &decoded)) << path;
    return decoded;
}

// Where pixel (x, y) of the turned picture comes from in the original.
void source_of(int angle, int x, int y, int width, int height, int* sx, int* sy) {
    // For 90 degrees the turned picture is height wide, and its pixel (x, y) comes from (y, height
    // - 1 - x). Its top-left pixel is the original's bottom-left, as a clockwise turn needs.
    switch (angle) {
    case 90:
        *sx = y;
        *sy = height - 1 - x;
        break;
    case 180:
        *sx = width - 1 - x;
        *sy = height - 1 - y;
        break;
    default: // 270
        *sx = width - 1 - y;
        *sy = x;
        break;
    }
}

std::vector<jpeg_segment> application_markers(const std::vector<uint8_t>& bytes) {
    std::vector<jpeg_segment> kept;
    for (const jpeg_segment& s : jpeg_segments(bytes)) {
        // 0xE1 is APP1 (EXIF), 0xE2 is APP2 and 0xFE is COM.
        if (s.marker == 0xE1 || s.marker == 0xE2 || s.marker == 0xFE) {
            kept.push_back(s);
        }
    }
    return kept;
}

class Rotate : public ::testing::Test {
  protected:
    void SetUp() override { error_list_reset(); }
};

TEST_F(Rotate, TurnsThePixelsClockwiseAndKeepsEveryMarker) {
    for (int angle : {90, 180, 270}) {
        const std::string path = write_picture(std::to_string(angle) + ".jpg", 64, 48, flat_tiles);
        const std::vector<uint8_t> before = read_file(path);
        const decoded_jpeg original = decode_file(path);
        // A mode other than the default shows that the rewritten file takes the original's
        // permissions rather than the scratch file's 0600.
        chmod(path.c_str(), 0640);
        EXPECT_EQ(rotateJPEG(path.c_str(), angle), 0);
        EXPECT_EQ(error_count(), 0);
        const decoded_jpeg turned = decode_file(path);
        const bool sideways = angle != 180;
        ASSERT_EQ(turned.width, sideways ? 48 : 64) << angle;
        ASSERT_EQ(turned.height, sideways ? 64 : 48) << angle;
        int differing = 0;
        for (int y = 0; y < turned.height; y++) {
            for (int x = 0; x < turned.width; x++) {
                int sx = 0, sy = 0;
                source_of(angle, x, y, 64, 48, &sx, &sy);
                differing += std::memcmp(&turned.rgb[3 * (y * turned.width + x)],
                                         &original.rgb[3 * (sy * 64 + sx)], 3) != 0;
            }
        }
        EXPECT_EQ(differing, 0) << angle;
        const std::vector<jpeg_segment> kept = application_markers(read_file(path));
        const std::vector<jpeg_segment> had = application_markers(before);
        ASSERT_EQ(kept.size(), 4u); // APP1, two APP2, COM
        // From index 1 on, the APP2 chunks and the comment must be byte-identical; the EXIF block
        // at index 0 is compared below.
        for (size_t i = 1; i < kept.size(); i++) {
            EXPECT_EQ(kept[i].marker, had[i].marker);
            EXPECT_EQ(kept[i].payload, had[i].payload);
        }
        // The EXIF block is kept; the transform only swaps its pixel
        // dimensions (two 32-bit values) when the picture turns sideways.
        ASSERT_EQ(kept[0].payload.size(), had[0].payload.size());
        size_t changed = 0;
        for (size_t i = 0; i < had[0].payload.size(); i++) {
            changed += kept[0].payload[i] != had[0].payload[i];
        }
        EXPECT_EQ(changed, sideways ? 2u : 0u) << angle;
        struct stat info = {};
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0640u);
        EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    }
}

TEST_F(Rotate, FourQuarterTurnsGiveBackTheSamePixels) {
    const std::string path = write_picture("busy.jpg", 64, 48, busy);
    const decoded_jpeg original = decode_file(path);
    // The decoded pixels must come back exactly, not merely closely, after four turns.
    for (int i = 0; i < 4; i++) {
        rotateJPEG(path.c_str(), 90);
    }
    EXPECT_EQ(error_count(), 0);
    const decoded_jpeg back = decode_file(path);
    EXPECT_EQ(back.width, 64);
    EXPECT_EQ(back.height, 48);
    EXPECT_TRUE(back.rgb == original.rgb);
}

TEST_F(Rotate, TheCompanionTellsWhetherThePictureTurnedAfterManyFailures) {
    const std::string path = write_picture("outcome.jpg", 32, 16, busy);
    const std::string missing = scratch_path("no-such-picture.jpg");
    // A long session: the process-wide list fills up after eight failures,
    // yet every later failure still reports its own reason.
    for (int i = 0; i < 9; i++) {
        last_error_reset();
        EXPECT_EQ(rotate_jpeg_file(missing.c_str(), 90), 0) << i;
        EXPECT_STREQ(last_error().operation, "rotateJPEG") << i;
        EXPECT_STREQ(last_error().message, "No such file or directory") << i;
    }
    EXPECT_EQ(error_count(), 8);
    last_error_reset();
    // An unsupported angle is refused before the file is opened.
    EXPECT_EQ(rotate_jpeg_file(path.c_str(), 45), 0);
    EXPECT_STREQ(last_error().message, "Invalid arguments");
    last_error_reset();
    EXPECT_EQ(rotate_jpeg_file(path.c_str(), 90), 1);
    // After the reset, a success leaves last_error empty, and the 32 x 16 picture is now 16 wide.
    EXPECT_EQ(last_error().message, nullptr);
    EXPECT_EQ(decode_file(path).width, 16);
}

// Files beside the picture whose names start with its own.
std::vector<std::string> files_named_after(const std::string& path) {
    std::vector<std::string> names;
    // The whole path is matched as a prefix of each file name in the working directory, so this
    // finds files only for paths that are bare names there.
    for (const auto& entry : std::filesystem::directory_iterator(".")) {
        const std::string name = entry.path().filename().string();
        if (name.compare(0, path.size(), path) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(Rotate, LeavesTheUsersOtherFilesAlone) {
    const std::string path = write_picture("kept.jpg", 32, 16, busy);
    const std::vector<uint8_t> users_file = {'m', 'i', 'n', 'e'};
    write_file(path + ".tmp", users_file);
    EXPECT_EQ(rotate_jpeg_file(path.c_str(), 90), 1);
    EXPECT_EQ(rotate_jpeg_file(path.c_str(), 45), 0);
    write_file(path, std::vector<uint8_t>(300, 0x5A));
    EXPECT_EQ(rotate_jpeg_file(path.c_str(), 180), 0);
    EXPECT_EQ(read_file(path + ".tmp"), users_file);
    // No scratch file is left behind either way.
    EXPECT_EQ(files_named_after(path), (std::vector<std::string>{path, path + ".tmp"}));
}

TEST_F(Rotate, PartialEdgeBlocksAreNotTrimmed) {
    // 50 x 30 is not a whole number of blocks, yet the turned picture keeps every edge pixel: 30
    // wide and 50 high.
    const std::string path = write_picture("odd.jpg", 50, 30, busy);
    rotateJPEG(path.c_str(), 90);
    EXPECT_EQ(error_count(), 0);
    const decoded_jpeg turned = decode_file(path);
    EXPECT_EQ(turned.width, 30);
    EXPECT_EQ(turned.height, 50);
}

TEST_F(Rotate, FailuresLeaveThePictureUntouched) {
    const std::string good = write_picture("good.jpg", 32, 16, busy);
    const std::vector<uint8_t> jpeg = read_file(good);
    // The same picture claiming 60,000 x 60,000 pixels in its frame header
    // (the last frame marker: the first one is the EXIF thumbnail's).
    std::vector<uint8_t> huge = jpeg;
    // Searching backwards from 10 bytes before the end keeps i + 8 inside the data and finds the
    // last baseline frame header (0xFF 0xC0). Its height and width sit at offsets 5-6 and 7-8, and
    // each is set to 0xEA60 = 60,000.
    for (size_t i = huge.size() - 10; i > 0; i--) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0xEA;
            huge[i + 6] = huge[i + 8] = 0x60;
            break;
        }
    }
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        int angle;
        const char* message;
    } cases[] = {
        {"angle.jpg", jpeg, 45, "Invalid arguments"},
        {"truncated.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), 90,
         "corrupt or unsupported JPEG data"},
        {"garbage.jpg", std::vector<uint8_t>(500, 0x5A), 180, "corrupt or unsupported JPEG data"},
        {"empty.jpg", {}, 270, "corrupt or unsupported JPEG data"},
        {"huge.jpg", huge, 90, "picture too large"},
        // A few hundred bytes claiming 25,443 x 25,443 pixels: gigabytes of
        // coefficients, whatever the sampling (1 x 3 is one TurboJPEG's own
        // header reader cannot name).
        {"bomb.jpg", jpeg_size_bomb(25443, 25443), 90, "picture too large"},
        {"bomb13.jpg", jpeg_size_bomb(25443, 25443, 0x13), 180, "picture too large"},
        // Thousands of repeated scans: stopped at the scan limit.
        {"scans.jpg", jpeg_scan_bomb(256, 3000), 270, "corrupt or unsupported JPEG data"},
    };
    // ru_maxrss is the peak resident size, in kilobytes on Linux, so the check after the loop
    // allows all the cases together 200 MB of growth.
    rusage before = {};
    getrusage(RUSAGE_SELF, &before);
    for (const auto& c : cases) {
        error_list_reset();
        const std::string path = scratch_path(c.name);
        write_file(path, c.bytes);
        EXPECT_EQ(rotateJPEG(path.c_str(), c.angle), 0);
        // Every failure, from a bad angle to a refused transform, leaves the file byte for byte as
        // written.
        EXPECT_EQ(read_file(path), c.bytes) << c.name;
        EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0) << c.name;
        // Exactly one error per case: a refusal does not also record a system error.
        ASSERT_EQ(error_count(), 1) << c.name;
        EXPECT_STREQ(error_at(0).tag, "zarndraw");
        EXPECT_STREQ(error_at(0).operation, "rotateJPEG");
        EXPECT_STREQ(error_at(0).message, c.message) << c.name;
    }
    // Refused before anything large was allocated.
    rusage after = {};
    getrusage(RUSAGE_SELF, &after);
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 200 * 1024) << "kB";
    error_list_reset();
    // A missing file reports the system's own message for errno.
    rotateJPEG(scratch_path("missing.jpg").c_str(), 90);
    ASSERT_EQ(error_count(), 1);
    EXPECT_STREQ(error_at(0).message, "No such file or directory");
}

} // namespace
