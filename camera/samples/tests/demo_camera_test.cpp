// The demo camera's folder: where it lives, what it holds, made once.
#include "camera/samples/demo_camera.h"
#include "camera/samples/tests/temp_folder.h"
#include "camera/sim/simulated_camera.h"

#include "libzarnimg/zarnimg.h"
#include "libzarnraw/zarnraw.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// SetUp saves HOME and XDG_CACHE_HOME, so each test can set or unset them freely; TearDown puts
// back the earlier state.
class DemoCameraTest : public TempFolderTest {
  protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        SaveVariable("XDG_CACHE_HOME");
        SaveVariable("HOME");
    }
    // Variables are restored before the base TearDown. A variable that was unset before is unset
    // again, not set to an empty string.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value.has_value) {
                setenv(name.c_str(), value.text.c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        TempFolderTest::TearDown();
    }

    // has_value is kept apart from text because getenv returns null for an unset variable, which
    // an empty text alone could not tell from one set to "".
    void SaveVariable(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.push_back({name, {value != nullptr, value != nullptr ? value : ""}});
    }

    struct Saved {
        bool has_value;
        std::string text;
    };
    std::vector<std::pair<std::string, Saved>> saved_;
};

std::vector<uint8_t> Bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(DemoCameraTest, LivesInTheUsersCacheFolder) {
    // An absolute XDG_CACHE_HOME takes precedence over HOME. A relative one, or none, falls back
    // to HOME/.cache. With neither variable there is no folder, and PrepareDemoCamera fails with
    // an error that names HOME.
    setenv("HOME", "/home/someone", 1);
    setenv("XDG_CACHE_HOME", "/var/cache/someone", 1);
    EXPECT_EQ(DemoCameraFolder(), "/var/cache/someone/imageharbor/demo-camera");
    // A relative cache folder is not valid and is ignored.
    setenv("XDG_CACHE_HOME", "cache", 1);
    EXPECT_EQ(DemoCameraFolder(), "/home/someone/.cache/imageharbor/demo-camera");
    unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(DemoCameraFolder(), "/home/someone/.cache/imageharbor/demo-camera");
    unsetenv("HOME");
    EXPECT_EQ(DemoCameraFolder(), "");
    std::string folder;
    std::string error;
    EXPECT_FALSE(PrepareDemoCamera(&folder, &error));
    EXPECT_NE(error.find("HOME"), std::string::npos) << error;
}

TEST_F(DemoCameraTest, IsMadeOnceWithRawPicturesOnBothMedia) {
    // Pointing the cache into the temporary folder keeps the test out of the real user cache.
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    const fs::path camera = dir_ / "cache" / "imageharbor" / "demo-camera";
    std::string folder;
    std::string error;
    ASSERT_TRUE(PrepareDemoCamera(&folder, &error)) << error;
    EXPECT_EQ(folder, camera.string());

    const std::string conf = [&] {
        std::vector<uint8_t> bytes = Bytes(camera / "camera.conf");
        return std::string(bytes.begin(), bytes.end());
    }();
    // rfind with position 0 can only match at the start, so comparing the result with 0 is a
    // prefix test.
    EXPECT_EQ(conf.rfind("# zarnstuff Configuration File\n", 0), 0u);
    EXPECT_NE(conf.find("camera.generation = 2\n"), std::string::npos);
    // The simulated camera takes the folder as its own.
    EXPECT_NE(sim::SimulatedCamera::Open(folder, &error), nullptr) << error;

    int pictures = 0;
    for (const char* medium : {"internal", "card"}) {
        const fs::path folder = camera / medium / "DCIM" / "100_NOVA";
        ASSERT_TRUE(fs::is_directory(folder)) << folder;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
            SCOPED_TRACE(entry.path().string());
            const std::string name = entry.path().filename().string();
            // Names like IMG0001.RAW: 11 characters, starting with "IMG", with the extension from
            // index 7.
            EXPECT_EQ(name.size(), 11u);
            EXPECT_EQ(name.rfind("IMG", 0), 0u);
            EXPECT_EQ(name.substr(7), ".RAW");
            std::vector<uint8_t> raw = Bytes(entry.path());
            image_buffer* img = image_create();
            // decode returns 1 on success, and the decoded picture must have a nonzero width.
            EXPECT_EQ(decode(img, raw.data(), raw.size()), 1);
            EXPECT_GT(img->width, 0u);
            image_free(img);
            ++pictures;
        }
    }
    EXPECT_GE(pictures, 4);
    // Nothing is left beside the camera's folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(camera.parent_path()), fs::directory_iterator()),
              1);

    // Made once: a second call keeps what the first made, changes included.
    const fs::path first = camera / "internal" / "DCIM" / "100_NOVA" / "IMG0001.RAW";
    ASSERT_TRUE(fs::exists(first));
    // Deleting a picture and calling again shows that the second call does not rebuild the
    // folder's contents.
    fs::remove(first);
    ASSERT_TRUE(PrepareDemoCamera(&folder, &error)) << error;
    EXPECT_FALSE(fs::exists(first));
}

TEST_F(DemoCameraTest, ReportsAFolderItCannotMake) {
    // The parent is a file, so nothing can be made below it.
    std::ofstream(dir_ / "file") << "x";
    std::string error;
    // The target lies below a regular file, so creating it must fail, and the error must name the
    // path.
    EXPECT_FALSE(EnsureDemoCamera((dir_ / "file" / "demo-camera").string(), &error));
    EXPECT_NE(error.find("file"), std::string::npos) << error;
}

} // namespace
