// Files made for the user get the permissions the user's umask gives any
// new file; a file replaced in place keeps its own.
#include "camera/samples/sample_scenes.h"
#include "camera/samples/tests/temp_folder.h"
#include "cli/tests/cli_run.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

class FileModeTest : public TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        RgbPicture chart = DrawSampleScene(SampleScene::ColourChart, 64, 48);
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = chart.width;
        image.height = chart.height;
        image.format = PNG_FORMAT_RGB;
        ASSERT_TRUE(png_image_write_to_file(&image, Path("chart.png").c_str(), 0, chart.rgb.data(),
                                            0, nullptr));
    }
    static mode_t Mode(const std::string& path) {
        struct stat info = {};
        EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    }
    // Runs the tool with the umask `mask`, which it inherits.
    static CliResult RunWithUmask(mode_t mask, const std::vector<std::string>& args) {
        const mode_t before = umask(mask);
        CliResult run = RunCli(args);
        umask(before);
        return run;
    }
};

TEST_F(FileModeTest, NewFilesFollowTheUmaskAndReplacedOnesKeepTheirMode) {
    for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{002}}) {
        SCOPED_TRACE(testing::Message() << std::oct << mask);
        const std::string raw = Path("IMG" + std::to_string(mask) + ".RAW");
        const std::string jpeg = Path("picture" + std::to_string(mask) + ".jpg");
        CliResult run = RunWithUmask(mask, {"make-raw", Path("chart.png"), raw});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Mode(raw), 0666 & ~mask);
        run = RunWithUmask(mask, {"convert", raw, jpeg});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(Mode(jpeg), 0666 & ~mask);

        // A raw file made again and a picture turned in place keep what the
        // user gave them.
        ASSERT_EQ(chmod(raw.c_str(), 0640), 0);
        ASSERT_EQ(chmod(jpeg.c_str(), 0604), 0);
        ASSERT_EQ(RunWithUmask(mask, {"make-raw", Path("chart.png"), raw}).status, 0);
        ASSERT_EQ(RunWithUmask(mask, {"rotate", "90", jpeg}).status, 0);
        EXPECT_EQ(Mode(raw), 0640);
        EXPECT_EQ(Mode(jpeg), 0604);
    }
}

} // namespace
