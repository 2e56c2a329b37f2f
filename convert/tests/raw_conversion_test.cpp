// The one raw conversion: what it reports when a step fails.
#include "convert/raw_conversion.h"
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/tests/picture_check.h"
#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/tests/test_pictures.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

RawConversion request_for(const std::vector<uint8_t>& raw, const std::string& output) {
    RawConversion request;
    request.raw = raw.data();
    request.raw_size = raw.size();
    request.output_path = output.c_str();
    return request;
}

// Many failures in one process (a batch, a long session): the process-wide
// error list fills after eight, yet every failure still names its reason,
// and the library itself prints nothing.
TEST(RawConversion, EveryFailureReportsItsOwnReasonWithoutPrinting) {
    const std::vector<uint8_t> samples = smooth_picture(64, 48, 7);
    const std::vector<uint8_t> good = raw_file_of(sensor_raw_picture(64, 48, samples.data(), 90));
    const std::vector<uint8_t> damaged(good.begin(), good.begin() + 40);
    const std::string picture = scratch_path("picture.jpg");
    const std::string unwritable = scratch_path("no-such-folder/picture.jpg");
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const ConversionResult decoded = convert_raw(request_for(damaged, picture));
        EXPECT_EQ(decoded.status, ConversionStatus::decode_failed);
        EXPECT_STREQ(decoded.message, "the raw file cannot be decoded");
        EXPECT_FALSE(decoded.detail.empty());
        const ConversionResult written = convert_raw(request_for(good, unwritable));
        EXPECT_EQ(written.status, ConversionStatus::write_failed);
        EXPECT_EQ(written.detail, "No such file or directory");
    }
    EXPECT_EQ(error_count(), ERROR_LIST_CAPACITY);
    const ConversionResult converted = convert_raw(request_for(good, picture));
    EXPECT_EQ(converted.status, ConversionStatus::ok);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    decoded_jpeg jpeg;
    ASSERT_TRUE(decode_jpeg(read_file(picture), &jpeg));
    EXPECT_EQ(jpeg.width, 64);
}

// The copy that goes back to the camera carries the stored picture's dates:
// the moment of the conversion, or the dates the request gives (read by
// exiv2).
TEST(RawConversion, CopyBackCarriesTheStoredDates) {
    const std::vector<uint8_t> samples = smooth_picture(64, 48, 3);
    const std::vector<uint8_t> raw = raw_file_of(sensor_raw_picture(64, 48, samples.data(), 90));
    const std::string stored = scratch_path("stored.jpg");
    const std::string copy = scratch_path("copy-back.jpg");
    RawConversion request = request_for(raw, stored);
    request.second_output_path = copy.c_str();
    const auto dates = [](const std::string& path) {
        int status = 0;
        const std::string text =
            run_tool("exiv2 -q -Pv -K Exif.Image.DateTime -K Exif.Photo.DateTimeOriginal "
                     "-K Exif.Photo.DateTimeDigitized '" +
                         path + "'",
                     &status);
        EXPECT_EQ(status, 0);
        return text;
    };
    ASSERT_EQ(convert_raw(request).status, ConversionStatus::ok);
    EXPECT_EQ(dates(copy), dates(stored));

    request.date_time = "2004:03:18 09:00:00";
    request.date_time_original = "2004:03:18 08:59:22";
    request.date_time_digitized = "2004:03:18 08:59:23";
    ASSERT_EQ(convert_raw(request).status, ConversionStatus::ok);
    EXPECT_EQ(dates(stored), "2004:03:18 09:00:00\n2004:03:18 08:59:22\n2004:03:18 08:59:23\n");
    EXPECT_EQ(dates(copy), dates(stored));
    std::remove(stored.c_str());
    std::remove(copy.c_str());
}

// On two cores the first raw stages of a compressed picture follow its
// decoder on a second thread: the picture file is the one a single thread
// writes, byte for byte, for a whole stream and for one that ends early.
TEST(RawConversion, CompressedPictureOnTwoThreadsIsTheOneThreadFile) {
    const std::vector<uint8_t> samples = smooth_picture(203, 151, 5);
    raw_picture coded = sensor_raw_picture(203, 151, samples.data(), 90);
    coded.compressed = true;
    const std::vector<uint8_t> whole = raw_file_of(coded);
    const std::vector<uint8_t> cut = [&whole] {
        std::vector<uint8_t> file = whole;
        file[8] = 0, file[9] = 1, file[10] = 0, file[11] = 0; // the stream ends after 256 bytes
        return file;
    }();
    const std::string path = scratch_path("threads.jpg");
    for (const std::vector<uint8_t>* raw : {&whole, &cut}) {
        std::vector<uint8_t> files[2];
        for (int threads : {1, 2}) {
            set_processing_threads(threads);
            RawConversion request = request_for(*raw, path);
            request.date_time = request.date_time_original = request.date_time_digitized =
                "2004:03:18 09:00:00";
            ASSERT_EQ(convert_raw(request).status, ConversionStatus::ok);
            files[threads - 1] = read_file(path);
        }
        set_processing_threads(0);
        EXPECT_FALSE(files[0].empty());
        EXPECT_EQ(files[0], files[1]) << (raw == &cut ? "cut stream" : "whole stream");
    }
    std::remove(path.c_str());
}

} // namespace
