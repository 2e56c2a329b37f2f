// The fetch loop on simulated cameras: what counts as downloaded, when it
// stops, when a picture leaves the camera, and the stored files' permissions.
#include "camera/camera_status.h"
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "connect/pipeline_converter.h"
#include "connect/simulated_transport.h"
#include "download/download_job.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string english(const char* text) {
    return text;
}

class FetchPicturesTest : public testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("fetch-pictures-" + std::to_string(getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "pictures");
        std::vector<uint8_t> raw;
        ASSERT_TRUE(SynthesizeRaw(DrawSampleScene(SampleScene::ColourChart, 64, 48),
                                  RawSynthesisOptions{}, &raw));
        for (const char* name : {"IMG0001.RAW", "IMG0002.RAW", "IMG0003.RAW"}) {
            fs::path path = dir_ / "camera/card/DCIM/100_NOVA" / name;
            fs::create_directories(path.parent_path());
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(raw.data()),
                       static_cast<std::streamsize>(raw.size()));
        }
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::unique_ptr<HollinCamera> Open(const std::string& lines) {
        std::ofstream(dir_ / "camera/camera.conf")
            << "# zarnstuff Configuration File\ncamera.card.size_kib = 2048\n"
            << "camera.internal.present = 0\n"
            << lines;
        std::string error;
        std::unique_ptr<SimulatedTransport> transport =
            SimulatedTransport::Open((dir_ / "camera").string(), &error);
        EXPECT_TRUE(transport) << error;
        return std::make_unique<HollinCamera>(std::move(transport), ConvertWithPipeline);
    }
    bool OnCamera(const char* name) const {
        return fs::exists(dir_ / "camera/card/DCIM/100_NOVA" / name);
    }
    DownloadOptions Deleting() const {
        DownloadOptions options;
        options.picture_dir = (dir_ / "pictures").string();
        options.after = AfterDownload::Delete;
        return options;
    }

    fs::path dir_;
};

// A picture the camera refuses is not downloaded: the fetch goes on with the
// next one, the summary counts only what was stored, nothing is deleted.
TEST_F(FetchPicturesTest, RefusedPicturesAreNotCountedAsDownloaded) {
    auto camera = Open("camera.fault.refuse = 0x54\n");
    DownloadResult result;
    EXPECT_FALSE(RunDownload(*camera, Deleting(), std::time(nullptr), english, nullptr, &result));
    EXPECT_EQ(result.stored, 0);
    EXPECT_EQ(result.total, 3);
    ASSERT_EQ(result.messages.size(), 4u);
    const std::string refused = "\": the camera refused the operation";
    EXPECT_EQ(result.messages[0],
              "Error downloading \"" + result.folder + "/IMG0001.JPG" + refused);
    EXPECT_EQ(result.messages[2],
              "Error downloading \"" + result.folder + "/IMG0003.JPG" + refused);
    EXPECT_EQ(result.messages[3], "Error: Only 0 of 3 images downloaded");
    EXPECT_TRUE(OnCamera("IMG0001.RAW") && OnCamera("IMG0002.RAW") && OnCamera("IMG0003.RAW"));
    EXPECT_TRUE(fs::is_empty(result.folder));
}

// Asked to stop, the fetch ends after the picture in hand; that picture is
// stored whole and only then deleted from the camera.
TEST_F(FetchPicturesTest, StopsAfterThePictureInHand) {
    auto camera = Open("");
    ASSERT_EQ(CheckCamera(*camera, kCheckConnected | kCheckProductionFirmware), nullptr);
    FetchRequest request;
    request.folder = (dir_ / "pictures").string();
    request.choice.card_raw = true;
    request.after = AfterDownload::Delete;
    request.total = CountPictures(*camera).Chosen(request.choice);
    std::vector<FetchedPicture> seen;
    FetchObserver observer;
    observer.picture = [&](const FetchedPicture& picture) { seen.push_back(picture); };
    observer.stop_requested = [&] { return true; };
    FetchSummary summary = FetchPictures(*camera, request, observer);
    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(summary.stored, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].target, request.folder + "/IMG0001.JPG");
    EXPECT_TRUE(seen[0].deleted);
    EXPECT_EQ(seen[0].total, 3);
    EXPECT_TRUE(fs::file_size(seen[0].target) > 0);
    EXPECT_FALSE(OnCamera("IMG0001.RAW"));
    EXPECT_TRUE(OnCamera("IMG0002.RAW"));
}

// A picture that cannot be stored stays on the camera, and the fetch ends.
TEST_F(FetchPicturesTest, KeepsPicturesThatCouldNotBeStored) {
    auto camera = Open("");
    camera->Refresh();
    FetchRequest request;
    request.folder = (dir_ / "pictures/missing").string();
    request.choice.card_raw = true;
    request.after = AfterDownload::Delete;
    request.total = 3;
    FetchSummary summary = FetchPictures(*camera, request, FetchObserver{});
    EXPECT_EQ(summary.handled, 1);
    EXPECT_EQ(summary.stored, 0);
    EXPECT_TRUE(OnCamera("IMG0001.RAW"));
}

// The camera going away in the middle ends the fetch with what was stored.
TEST_F(FetchPicturesTest, UnpluggedCameraEndsTheDownload) {
    for (int generation : {1, 2}) {
        SCOPED_TRACE(generation);
        fs::remove_all(dir_ / "pictures");
        fs::create_directories(dir_ / "pictures");
        // Enough transfers for the checks, the file list and one picture.
        auto camera =
            Open("camera.generation = " + std::to_string(generation) +
                 "\ncamera.fault.unplug_after = " + (generation == 1 ? "7" : "40") + "\n");
        DownloadOptions options = Deleting();
        options.after = AfterDownload::Keep;
        DownloadResult result;
        EXPECT_FALSE(RunDownload(*camera, options, std::time(nullptr), english, nullptr, &result));
        // The reason depends on where the camera went: within a command or between two.
        ASSERT_EQ(result.messages.size(), 2u);
        EXPECT_EQ(result.messages[0].rfind(
                      "Error downloading \"" + result.folder + "/IMG0002.JPG\": ", 0),
                  0u)
            << result.messages[0];
        EXPECT_EQ(result.messages[1], "Error: Only 1 of 3 images downloaded");
        EXPECT_EQ(std::distance(fs::directory_iterator(result.folder), fs::directory_iterator()),
                  1);
    }
}

// Stored pictures get the permissions the user's umask gives, like any file
// the user makes.
TEST_F(FetchPicturesTest, StoredPicturesFollowTheUmask) {
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
        auto camera = Open("");
        mode_t old_mask = umask(mask);
        DownloadOptions options = Deleting();
        options.after = AfterDownload::Keep;
        DownloadResult result;
        bool ok = RunDownload(*camera, options, std::time(nullptr), english, nullptr, &result);
        umask(old_mask);
        ASSERT_TRUE(ok);
        ASSERT_EQ(result.stored_paths.size(), 3u);
        struct stat info {};
        ASSERT_EQ(stat(result.stored_paths[0].c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask) << std::oct << mask;
    }
}

// A camera unplugged while the file list is read is reported as gone, not
// as empty.
TEST_F(FetchPicturesTest, UnpluggedWhileListingIsNotAnEmptyCamera) {
    auto camera = Open("camera.fault.unplug_after = 5\n");
    EXPECT_STREQ(CheckCamera(*camera, kCheckConnected), download_text::kCameraNotDetected);
}

// A picture directory that does not exist yet is made with its parents; one
// that cannot be made stops the download before the camera is touched.
TEST_F(FetchPicturesTest, MissingPictureDirectoryIsMade) {
    auto camera = Open("");
    DownloadOptions options = Deleting();
    options.after = AfterDownload::Keep;
    options.picture_dir = (dir_ / "new" / "pictures").string();
    DownloadResult result;
    ASSERT_TRUE(RunDownload(*camera, options, std::time(nullptr), english, nullptr, &result));
    EXPECT_TRUE(result.made_picture_dir);
    EXPECT_EQ(fs::path(result.folder).parent_path(), dir_ / "new" / "pictures");
    EXPECT_EQ(result.stored, 3);

    camera = Open("");
    std::ofstream(dir_ / "file") << "in the way";
    options.picture_dir = (dir_ / "file" / "pictures").string();
    EXPECT_FALSE(RunDownload(*camera, options, std::time(nullptr), english, nullptr, &result));
    EXPECT_FALSE(result.made_picture_dir);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].rfind(
                  "Directory '" + options.picture_dir + "' couldn't be created: ", 0),
              0u)
        << result.messages[0];
}

} // namespace
