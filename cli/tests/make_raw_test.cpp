// imageharbor-cli make-raw, run as a user runs it, and the permissions of
// the files the tool makes.
#include "camera/samples/sample_scenes.h"
#include "camera/samples/tests/temp_folder.h"
#include "cli/tests/cli_run.h"
#include "libzarnimg/zarnimg.h"
#include "libzarnraw/zarnraw.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test starts in a temporary folder holding chart.png, a 64 x 48 colour chart drawn in memory
// and written with libpng's simplified API.
class MakeRawTest : public TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        RgbPicture chart = DrawSampleScene(SampleScene::ColourChart, 64, 48);
        png_image image;
        // The simplified API needs a zeroed png_image with its version set before any other use.
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = chart.width;
        image.height = chart.height;
        image.format = PNG_FORMAT_RGB;
        // A row stride of 0 lets libpng take packed rows, three bytes per pixel for
        // PNG_FORMAT_RGB.
        ASSERT_TRUE(png_image_write_to_file(&image, Path("chart.png").c_str(), 0, chart.rgb.data(),
                                            0, nullptr));
    }
    static mode_t FileMode(const std::string& path) {
        struct stat info = {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        // Only the permission bits (07777) are kept, so the file-type bits of st_mode take no part
        // in comparisons.
        return info.st_mode & 07777;
    }
    // Runs the tool with the umask `mask`, which it inherits.
    static CliResult RunWithUmask(mode_t mask, const std::vector<std::string>& args) {
        // umask returns the mask it replaces. The child spawned by RunCli inherits the mask set
        // here, and restoring it afterwards leaves the test process's own new files as before.
        const mode_t before = umask(mask);
        CliResult run = RunCli(args);
        umask(before);
        return run;
    }
    static std::string Text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
};

TEST_F(MakeRawTest, WritesARawFileTheDecoderReads) {
    // --version 4 and --compressed choose the raw header's version and the compressed form, which
    // the checks below read back.
    CliResult run = RunCli(
        {"make-raw", Path("chart.png"), Path("IMG0001.RAW"), "--version", "4", "--compressed"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    const std::string raw = Text(Path("IMG0001.RAW"));
    ASSERT_GT(raw.size(), 40u);
    EXPECT_EQ(raw[2], 4); // header version
    image_buffer* img = image_create();
    // The library decoder must accept the bytes (decode answers 1) and give the chart's 64 x 48
    // size.
    ASSERT_EQ(decode(img, reinterpret_cast<const uint8_t*>(raw.data()), raw.size()), 1);
    EXPECT_EQ(img->width, 64u);
    EXPECT_EQ(img->height, 48u);
    int32_t compression[2] = {0, 0};
    // A file made with --compressed must carry a positive compression percentage in its metadata.
    EXPECT_EQ(kvpl_get(img->metadata, COMPRESSIONPERCENTAGE, compression), 1);
    EXPECT_GT(compression[0], 0);
    image_free(img);
    // Only the output appeared: no scratch file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 2);
}

TEST_F(MakeRawTest, FailsWithOneLineAndKeepsAnExistingOutput) {
    // These two files must outlast every failing run: old.RAW as an existing output, notes.txt as
    // an input that is no picture.
    std::ofstream(Path("old.RAW")) << "keep me";
    std::ofstream(Path("notes.txt")) << "not a picture";
    // A wrong command line ends with status 2, a failed one with 1.
    const struct {
        std::vector<std::string> args;
        int status;
        // A part of the one-line message the run must print.
        const char* says;
    } cases[] = {
        {{"make-raw"}, 2, "needs an input picture and an output file"},
        {{"make-raw", Path("chart.png")}, 2, "needs an input picture and an output file"},
        {{"make-raw", Path("chart.png"), Path("old.RAW"), "--version", "7"}, 2, "from 2 to 6"},
        {{"make-raw", Path("chart.png"), Path("old.RAW"), "--version"}, 2, "from 2 to 6"},
        {{"make-raw", Path("chart.png"), Path("old.RAW"), "--fast"}, 2, "unknown option '--fast'"},
        {{"make-raw", Path("missing.png"), Path("old.RAW")}, 1, "cannot read"},
        {{"make-raw", Path("notes.txt"), Path("old.RAW")}, 1, "neither a PNG nor a JPEG"},
        {{"make-raw", Path("chart.png"), Path("no/such/folder/IMG0001.RAW")}, 1, "cannot write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        CliResult run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        // rfind with position 0 answers 0 only when err begins with the tool's prefix.
        EXPECT_EQ(run.err.rfind("imageharbor-cli: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The first newline must be the last character, so the message is a single line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_EQ(Text(Path("old.RAW")), "keep me");
    // Only chart.png, old.RAW and notes.txt remain, so no failing run left a partial or scratch
    // file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 3);
}

// Files made for the user get the permissions the user's umask gives any new
// file; a file replaced in place keeps its own.
TEST_F(MakeRawTest, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
    // With 022 a new file gets 0666 & ~022 = 0644, with 077 it gets 0600, and with 002 it gets
    // 0664.
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(testing::Message() << std::oct << mask);
        // The names carry the mask in decimal (022 gives IMG18.RAW), so each round makes new files
        // instead of replacing the last round's.
        const std::string raw = Path("IMG" + std::to_string(mask) + ".RAW");
        const std::string jpeg = Path("picture" + std::to_string(mask) + ".jpg");
        CliResult run = RunWithUmask(mask, {"make-raw", Path("chart.png"), raw});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FileMode(raw), 0666 & ~mask);
        // convert reads the raw file just made; its JPEG is also a new file and must follow the
        // mask.
        run = RunWithUmask(mask, {"convert", raw, jpeg});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(FileMode(jpeg), 0666 & ~mask);

        // A raw file made again and a picture turned in place keep what the
        // user gave them.
        ASSERT_EQ(chmod(raw.c_str(), 0640), 0);
        ASSERT_EQ(chmod(jpeg.c_str(), 0604), 0);
        // 0640 and 0604 differ from every 0666 & ~mask above, so a mode reset by the mask would be
        // caught here.
        ASSERT_EQ(RunWithUmask(mask, {"make-raw", Path("chart.png"), raw}).status, 0);
        ASSERT_EQ(RunWithUmask(mask, {"rotate", "90", jpeg}).status, 0);
        EXPECT_EQ(FileMode(raw), 0640);
        EXPECT_EQ(FileMode(jpeg), 0604);
    }
}

} // namespace
