/*
 * Tests load_params, which reads a property file over a processing_params struct. Each test starts
 * from init_processing_params defaults and an empty error list, writes its lines after the magic
 * header into a temporary file and loads it. Failures are read back as error records tagged
 * zarnprocess and load_params. The cases cover accepted version texts, rejected and missing
 * versions, a missing file, and how each value syntax is parsed or left alone.
 */
#include "libzarnerror/zarnerror.h"
#include "libzarnprocess/zarnprocess.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

namespace {

class LoadParams : public testing::Test {
  protected:
    void SetUp() override {
        error_list_reset();
        init_processing_params(&params);
    }
    // Writes a property file with the given lines after the magic line and
    // loads it over params.
    int load(const std::string& lines) {
        // A name of its own, as the tests run side by side.
        std::string path = testing::TempDir() + "zarnprocess_params_" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + ".dat";
        // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
        // closed before load_params opens it.
        std::ofstream(path) << "# zarnstuff Configuration File\n" << lines;
        return load_params(path.c_str(), &params);
    }
    // True if any entry in the error list carries this message from load_params.
    bool recorded(const char* message) const {
        for (int i = 0; i < error_count(); ++i) {
            error_record r = error_at(i);
            if (std::strcmp(r.tag, "zarnprocess") == 0 &&
                std::strcmp(r.operation, "load_params") == 0 &&
                std::strcmp(r.message, message) == 0) {
                return true;
            }
        }
        return false;
    }
    processing_params params{};
};

TEST_F(LoadParams, VersionTextsOfFour) {
    for (const char* version : {"4", "4.0", "4."}) {
        // Reset on each pass, so hdr = 1 must come from this version's file and not the previous
        // one.
        init_processing_params(&params);
        EXPECT_EQ(load(std::string("processing.version=") + version + "\nprocessing.hdr=1\n"), 1)
            << version;
        EXPECT_EQ(params.hdr, 1) << version;
    }
}

TEST_F(LoadParams, OtherVersionsLeaveEveryField) {
    processing_params before = params;
    // Version 4.1 is well formed but not 4: load returns 0, no byte of params changes, and no
    // version error is recorded.
    EXPECT_EQ(load("processing.version=4.1\nprocessing.hdr=1\n"), 0);
    EXPECT_EQ(std::memcmp(&before, &params, sizeof params), 0);
    EXPECT_FALSE(recorded("Invalid processing version"));

    // Malformed and empty versions, like the missing version line below, record the error and
    // leave hdr at 0.
    for (const char* version : {"4.0,1", "four", ""}) {
        error_list_reset();
        EXPECT_EQ(load(std::string("processing.version=") + version + "\nprocessing.hdr=1\n"), 0);
        EXPECT_TRUE(recorded("Invalid processing version")) << version;
        EXPECT_EQ(params.hdr, 0);
    }
    error_list_reset();
    EXPECT_EQ(load("processing.hdr=1\n"), 0);
    EXPECT_TRUE(recorded("Invalid processing version"));
}

TEST_F(LoadParams, MissingFileIsReported) {
    EXPECT_EQ(load_params((testing::TempDir() + "no such dir/correction.dat").c_str(), &params), 0);
    EXPECT_TRUE(recorded("Couldn't load parameters"));
}

TEST_F(LoadParams, ValuesInTheirPropertySyntax) {
    // Spaces around '=' and mixed-case keys are accepted. removefpn reads "abc" as 2748, the value
    // of hex ABC; "0x20" gives 32, and "2,1" gives its leading 2 for an integer field.
    ASSERT_EQ(load("processing.version = 4.0\n"
                   "processing.noise.removefpn = abc\n"
                   "processing.remap.blackpoint.manual.value=0x20\n"
                   "processing.rgb.interpolation=2,1\n"
                   "Processing.Remap.WhiteBalance.Manual.R = 1.25\n"
                   "processing.ycbcr.sharpen.value = 2.5\n"
                   "processing.ycbcr.resize.upsample = 7\n"),
              1);
    EXPECT_EQ(params.removefpn, 2748);
    EXPECT_EQ(params.blackpoint_value, 32);
    EXPECT_EQ(params.interpolation, 2);
    EXPECT_EQ(params.manual_gains[WB_R], 1.25);
    EXPECT_EQ(params.sharpen_value, 2.5);
    EXPECT_EQ(params.upsample, 7);
    EXPECT_EQ(params.downsample, 4); // absent: default kept
}

TEST_F(LoadParams, MalformedValuesLeaveTheirFields) {
    params.matrix = 3;
    // Each of these values is rejected and its field keeps what it had: -1 for matrix, "1,2" and
    // "2e1" for doubles, a bare "0x", and an empty value.
    ASSERT_EQ(load("processing.version=4\n"
                   "processing.rgb.matrix=-1\n"
                   "processing.ycbcr.sharpen.value=1,2\n"
                   "processing.rgb.gamma.manual.value=2e1\n"
                   "processing.remap.whitepoint.manual.value=0x\n"
                   "processing.remap.crosstalk=\n"),
              1);
    // matrix was set to 3 before loading, so any change made by the -1 line would show.
    EXPECT_EQ(params.matrix, 3);
    EXPECT_EQ(params.sharpen_value, 1.5);
    EXPECT_EQ(params.gamma_value, 1.0);
    EXPECT_EQ(params.whitepoint_value, 0);
    EXPECT_EQ(params.crosstalk, 1);
}

} // namespace
