// A fresh folder under the system's temporary folder for one test, removed
// with everything in it when the test ends.
#ifndef CAMERA_SAMPLES_TESTS_TEMP_FOLDER_H
#define CAMERA_SAMPLES_TESTS_TEMP_FOLDER_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

class TempFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "samples-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string Path(const std::string& name) const { return (dir_ / name).string(); }

    std::filesystem::path dir_;
};

#endif
