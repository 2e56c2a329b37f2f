// Pictures of the same name (internal memory and card, or two picture
// folders) all reach the download folder, on simulated cameras of both
// generations, and only pictures that were stored leave the camera.
#include "camera/samples/picture_reader.h"
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "camera/sim/tests/camera_folder.h"
#include "connect/pipeline_converter.h"
#include "connect/simulated_transport.h"
#include "download/download_job.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string english(const char* text) {
    return text;
}

struct Clash {
    const char* name;
    int generation;
    AfterDownload after;
    const char* first; // camera folder relative paths of the two pictures
    const char* second;
};

std::ostream& operator<<(std::ostream& out, const Clash& clash) {
    return out << clash.name;
}

void WriteRaw(const fs::path& path, uint32_t width, uint32_t height) {
    std::vector<uint8_t> raw;
    ASSERT_TRUE(SynthesizeRaw(DrawSampleScene(SampleScene::ColourChart, width, height),
                              RawSynthesisOptions{}, &raw));
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
}

uint32_t PictureWidth(const fs::path& path) {
    RgbPicture picture;
    EXPECT_EQ(ReadPictureFile(path.string(), &picture), PictureReadStatus::Ok) << path;
    return picture.width;
}

class DownloadClashTest : public testing::TestWithParam<Clash> {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("download-clash-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "pictures");
        fs::create_directories(dir_ / "camera");
        std::ofstream(dir_ / "camera/camera.conf")
            << "# zarnstuff Configuration File\ncamera.generation = " << GetParam().generation
            << "\ncamera.card.size_kib = 2048\ncamera.internal.size_kib = 1024\n";
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path dir_;
};

// The two pictures differ in width (scenes of 64 and 80 pixels, developed to
// 62 and 78), which tells them apart in the download folder.
TEST_P(DownloadClashTest, StoresBothPicturesUnderFreeNames) {
    const Clash& clash = GetParam();
    fs::path camera_dir = dir_ / "camera";
    WriteRaw(camera_dir / clash.first, 64, 48);
    WriteRaw(camera_dir / clash.second, 80, 48);
    std::string error;
    std::unique_ptr<SimulatedTransport> transport =
        SimulatedTransport::Open(camera_dir.string(), &error);
    ASSERT_TRUE(transport) << error;
    HollinCamera camera(std::move(transport), ConvertWithPipeline);

    DownloadOptions options;
    options.picture_dir = (dir_ / "pictures").string();
    options.after = clash.after;
    DownloadResult result;
    EXPECT_TRUE(RunDownload(camera, options, std::time(nullptr), english, nullptr, &result));
    EXPECT_EQ(result.stored, 2);
    ASSERT_EQ(result.stored_paths.size(), 2u);
    EXPECT_EQ(camera.GetFilePath(2).empty(), clash.generation == 1); // no paths in generation 1
    fs::path folder = result.folder;
    std::vector<fs::path> stored{folder / "IMG0002.JPG", folder / "IMG0002-2.JPG"};
    EXPECT_EQ(std::vector<fs::path>(result.stored_paths.begin(), result.stored_paths.end()),
              stored);
    std::vector<uint32_t> widths{PictureWidth(stored[0]), PictureWidth(stored[1])};
    std::sort(widths.begin(), widths.end());
    EXPECT_EQ(widths, (std::vector<uint32_t>{62, 78}));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

    bool first_kept = fs::exists(camera_dir / clash.first);
    bool second_kept = fs::exists(camera_dir / clash.second);
    if (clash.after == AfterDownload::Delete) {
        EXPECT_FALSE(first_kept || second_kept);
    } else {
        // One card picture becomes \DCIM\100_NOVA\IMG0002.JPG; the other one,
        // whose JPEG name is then taken, stays raw.
        EXPECT_TRUE(first_kept != second_kept);
        fs::path jpeg = camera_dir / "card/DCIM/100_NOVA/IMG0002.JPG";
        uint32_t replaced_width = first_kept ? 78 : 62;
        EXPECT_EQ(PictureWidth(jpeg), replaced_width);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Clashes, DownloadClashTest,
    testing::Values(Clash{"gen1_internal_and_card", 1, AfterDownload::Delete,
                          "internal/DCIM/100_NOVA/IMG0002.RAW", "card/DCIM/100_NOVA/IMG0002.RAW"},
                    Clash{"gen2_internal_and_card", 2, AfterDownload::Delete,
                          "internal/DCIM/100_NOVA/IMG0002.RAW", "card/DCIM/100_NOVA/IMG0002.RAW"},
                    Clash{"gen2_two_folders", 2, AfterDownload::Delete,
                          "card/DCIM/100_NOVA/IMG0002.RAW", "card/DCIM/101_NOVA/IMG0002.RAW"},
                    Clash{"gen2_two_folders_copy_back", 2, AfterDownload::CopyBack,
                          "card/DCIM/100_NOVA/IMG0002.RAW", "card/DCIM/101_NOVA/IMG0002.RAW"}),
    [](const testing::TestParamInfo<Clash>& param) { return std::string(param.param.name); });

} // namespace

namespace {

// A card-only camera whose camera.conf adds `lines`; its folder also holds
// the picture directory.
class CardCamera : public CameraFolder {
  public:
    explicit CardCamera(std::vector<std::string> lines)
        : CameraFolder(CardOnly(std::move(lines))) {}

    // Downloads every raw picture; whether the download reported success.
    bool Download(AfterDownload after, DownloadResult* result) const {
        std::string error;
        std::unique_ptr<SimulatedTransport> transport =
            SimulatedTransport::Open(path().string(), &error);
        EXPECT_TRUE(transport) << error;
        if (!transport) {
            return false;
        }
        HollinCamera camera(std::move(transport), ConvertWithPipeline);
        DownloadOptions options;
        options.picture_dir = (path() / "pictures").string();
        options.after = after;
        fs::create_directories(options.picture_dir);
        return RunDownload(camera, options, std::time(nullptr), english, nullptr, result);
    }

  private:
    static std::vector<std::string> CardOnly(std::vector<std::string> lines) {
        lines.insert(lines.begin(), {"camera.internal.present = 0", "camera.card.size_kib = 2048"});
        return lines;
    }
};

// A failed picture says why: the camera's refusal, a damaged raw file.
TEST(DownloadFailureTest, MessagesSayWhy) {
    const struct {
        std::vector<std::string> conf;
        bool damaged;
        const char* reason;
    } cases[] = {
        {{"camera.fault.refuse = 0x54"}, false, ": the camera refused the operation"},
        {{}, true, ": the raw picture could not be decoded"},
    };
    for (const auto& c : cases) {
        CardCamera camera(c.conf);
        const fs::path picture = camera.path() / "card/DCIM/100_NOVA/IMG0001.RAW";
        if (c.damaged) {
            WriteFile(picture, std::vector<uint8_t>(17, 'x')); // not a raw picture
        } else {
            WriteRaw(picture, 64, 48);
        }
        DownloadResult result;
        EXPECT_FALSE(camera.Download(AfterDownload::Keep, &result));
        ASSERT_FALSE(result.messages.empty());
        const std::string& message = result.messages.front();
        EXPECT_EQ(message.find("Error downloading \""), 0u) << message;
        EXPECT_NE(message.find("IMG0001.JPG\"" + std::string(c.reason)), std::string::npos)
            << message;
    }
}

// The copy back deletes the raw picture before it writes the JPEG to
// \DCIM\100_NOVA; when that folder cannot be made, the downloaded picture
// is the only copy left and must be kept.
TEST(DownloadFailureTest, FailedCopyBackKeepsTheOnlyCopy) {
    CardCamera camera({"camera.fault.refuse = 0x57"});
    const fs::path picture = camera.path() / "card/DCIM/101_NOVA/IMG0001.RAW";
    WriteRaw(picture, 64, 48);
    DownloadResult result;
    EXPECT_FALSE(camera.Download(AfterDownload::CopyBack, &result));
    EXPECT_FALSE(fs::exists(picture));
    ASSERT_EQ(result.stored, 1);
    EXPECT_EQ(PictureWidth(fs::path(result.folder) / "IMG0001.JPG"), 62u);
    ASSERT_FALSE(result.messages.empty());
    EXPECT_NE(result.messages.front().find("the camera refused the operation"), std::string::npos)
        << result.messages.front();
}

} // namespace
