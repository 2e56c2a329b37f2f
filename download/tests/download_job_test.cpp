// Target names, folder naming and the remaining-time estimate of the download.
#include "download/download_folder.h"
#include "download/download_job.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

// Stands in for the catalog, so every message stays in English and the tests can search for
// English phrases.
std::string english(const char* text) {
    return text;
}

TEST(DownloadTargetNameTest, FollowsTheCameraNameAndStaysInItsFolder) {
    struct Case {
        const char* camera;
        const char* host;
    };
    for (const Case& c :
         {Case{"IMG0007.RAW", "IMG0007.JPG"}, Case{"IMG0003.JPG", "IMG0003.JPG"},
          Case{"NOEXT", "NOEXT.JPG"}, Case{"A.B.RAW", "A.B.JPG"}, Case{"..", "_..JPG"},
          Case{"...RAW", "_...JPG"}, Case{"", "_.JPG"}, Case{".RAW", "_.JPG"},
          Case{"../../X.RAW", ".._.._X.JPG"}, Case{"..\\EVIL.RAW", ".._EVIL.JPG"},
          Case{"/etc/passwd", "_etc_passwd.JPG"}, Case{"A:B*C?.RAW", "A_B_C_.JPG"},
          Case{"TAB\tNL\n.RAW", "TAB_NL_.JPG"}}) {
        std::string name = DownloadTargetName(c.camera);
        EXPECT_EQ(name, c.host) << c.camera;
        // Joining each name to a folder and normalizing the result must leave that folder as the
        // parent, so no name can climb out through '..' or a separator.
        std::filesystem::path joined = std::filesystem::path("/pictures/folder") / name;
        EXPECT_EQ(joined.lexically_normal().parent_path(), "/pictures/folder") << c.camera;
    }
    // The explicit length of 7 keeps the embedded null, which must be replaced like other control
    // characters.
    EXPECT_EQ(DownloadTargetName(std::string("A\0B.RAW", 7)), "A_B.JPG");
}

TEST(MakeDownloadFolderTest, NumbersTheFoldersOfADay) {
    std::filesystem::path base = std::filesystem::temp_directory_path() / "dlfolder-test";
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(base / "2004-03-17 - 001");
    // Noon local time on 18 March 2004: tm_year counts from 1900 and tm_mon from 0. Only the 17th
    // has a folder, so the 18th starts at 001 and the next call takes 002.
    std::tm day{};
    day.tm_year = 104;
    day.tm_mon = 2;
    day.tm_mday = 18;
    day.tm_hour = 12;
    std::time_t now = std::mktime(&day);
    std::string error;
    EXPECT_EQ(MakeDownloadFolder(base.string(), now, english, &error),
              (base / "2004-03-18 - 001").string());
    EXPECT_EQ(MakeDownloadFolder(base.string(), now, english, &error),
              (base / "2004-03-18 - 002").string());
    EXPECT_TRUE(std::filesystem::is_directory(base / "2004-03-18 - 002"));
    // A base whose parent is missing gives an empty path and the catalog's message in error.
    EXPECT_EQ(MakeDownloadFolder((base / "missing" / "deeper").string(), now, english, &error), "");
    EXPECT_NE(error.find("couldn't be created"), std::string::npos) << error;
    std::filesystem::remove_all(base);
}

TEST(RemainingTimeTest, ScalesTheAverageByWhatIsLeft) {
    // 30000 ms for 2 pictures is 15000 ms each, and 8 left gives 120000; nothing left or nothing
    // done yet gives 0.
    EXPECT_EQ(RemainingMilliseconds(30000, 2, 8), 120000);
    EXPECT_EQ(RemainingMilliseconds(1000, 3, 0), 0);
    EXPECT_EQ(RemainingMilliseconds(1000, 0, 5), 0);
}

} // namespace
