// The raw stages that follow a picture's rows on a second thread (the mean,
// the star killer and the stages after it up to crosstalk) against the
// same run with every stage after the whole picture: the same samples, log
// and result fields, whatever bands the rows arrive in, and the stages that
// need values of the whole picture left to the run.
#include "libzarnimg/zarnimg.h"
#include "libzarnprocess/stages.h"
#include "libzarnprocess/zarnprocess.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"
#include "followed_decode.h"
#include "test_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// hot_edges: a dark picture whose brightest samples lie on its edges, the
// last row's the brightest, where crosstalk clamps to the maximum.
enum class Content { noise, flat, saturated, scene, hot_edges };

std::vector<uint8_t> codes_of(Content content, uint32_t w, uint32_t h) {
    switch (content) {
    case Content::noise:
        return random_samples(size_t{w} * h, w * 31 + h);
    case Content::flat:
        return std::vector<uint8_t>(size_t{w} * h, 140);
    case Content::saturated:
        return std::vector<uint8_t>(size_t{w} * h, 255);
    case Content::hot_edges: {
        std::vector<uint8_t> codes(size_t{w} * h, 30);
        codes[w / 2] = 200;                         // top row
        codes[size_t{h / 2} * w] = 220;             // left column
        codes[size_t{h / 2 + 1} * w - 1] = 230;     // right column
        codes[size_t{h / 2 + 2} * w - 3] = 230;     // right column, before two dark columns
        codes[size_t{h - 1} * w + w / 2 - 1] = 255; // bottom row
        return codes;
    }
    case Content::scene:
        break;
    }
    return smooth_picture(w, h, w + h);
}

// Header values that choose the stages' tables and branches.
struct Exposure {
    const char* name;
    uint8_t sensor_type, gain_code, gamma_code, lighting;
    uint16_t tint;
    uint32_t dark_columns;
};

const Exposure DAYLIGHT{"daylight", 1, 0, 8, 0, 0, 0};
const Exposure DARK_COLUMNS{"dark columns", 1, 0, 8, 0, 0, 2};
const Exposure EXPOSURES[] = {
    DAYLIGHT,
    DARK_COLUMNS,
    {"indoor", 5, 1, 7, 1, 3, 0},           // no crosstalk
    {"sensor 99", 99, 2, 5, 2, 85, 0},      // a dark level without dark samples
    {"sensor 2", 2, 0, 11, 1, 0, 0},        // lit: the filter's thresholds shift
    {"no tables", 4, 0, 3, 0, 0, 0},        // decompress only clamps
    {"gain 2 sensor 2", 2, 2, 9, 1, 85, 0}, // the 2x tables stand in for 4x
};

std::vector<uint8_t> raw_file(Content content, uint32_t w, uint32_t h, const Exposure& exposure,
                              bool compressed = false) {
    const std::vector<uint8_t> codes = codes_of(content, w, h);
    std::vector<uint8_t> pixels, dark;
    for (uint32_t r = 0; r < h; r++) {
        const uint8_t* row = codes.data() + size_t{r} * w;
        pixels.insert(pixels.end(), row, row + w - exposure.dark_columns);
        // Dark samples well above zero, so that the level lifts the picture.
        for (uint32_t c = 0; c < exposure.dark_columns; c++)
            dark.push_back(uint8_t(20 + (row[w - 1 - c] & 15)));
    }
    raw_picture picture = sensor_raw_picture(w, h, pixels.data(), 90);
    picture.dark_columns = exposure.dark_columns;
    picture.dark = exposure.dark_columns ? dark.data() : nullptr;
    picture.sensor_type = exposure.sensor_type;
    picture.gain_code = exposure.gain_code;
    picture.gamma_code = exposure.gamma_code;
    picture.lighting = exposure.lighting;
    picture.tint = exposure.tint;
    picture.border_top = picture.border_bottom = 1;
    picture.border_left = picture.border_right = 2;
    picture.compressed = compressed;
    return raw_file_of(picture);
}

processing_params parameters(const char* lines) {
    processing_params params;
    init_processing_params(&params);
    const std::string path = testing::TempDir() + "zarn_followed_" + std::to_string(getpid());
    FILE* file = std::fopen(path.c_str(), "w");
    std::fprintf(file, "# zarnstuff Configuration File\nprocessing.version = 4.0\n%s", lines);
    std::fclose(file);
    EXPECT_EQ(load_params(path.c_str(), &params), 1);
    std::remove(path.c_str());
    return params;
}

// What a run leaves: result, picture, log and result fields.
struct Outcome {
    int result = 0;
    uint32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;
    std::string log;
    std::vector<double> fields;

    bool operator==(const Outcome& o) const {
        return result == o.result && width == o.width && height == o.height && pixels == o.pixels &&
               log == o.log && fields == o.fields;
    }
};

Outcome outcome_of(int result, const image_buffer* img, const processing_params& p) {
    Outcome out;
    out.result = result;
    out.width = img->width, out.height = img->height;
    out.pixels.assign(img->pixels, img->pixels + size_t{img->width} * img->height);
    out.log = log_of(img);
    out.fields = {
        double(p.black_point), double(p.white_point), p.exposure,           p.gamma,
        p.matrix_factor,       double(p.snapped),     p.final_gains[0],     p.final_gains[1],
        p.final_gains[2],      p.grey_world_gains[0], p.grey_world_gains[2]};
    return out;
}

ImagePtr decoded(const std::vector<uint8_t>& file) {
    ImagePtr img(image_create());
    EXPECT_EQ(decode(img.get(), file.data(), file.size()), 1);
    img->text = static_cast<char*>(std::calloc(PROCESSING_LOG_CAPACITY, 1));
    return img;
}

Outcome sequential(const std::vector<uint8_t>& file, processing_params params) {
    ImagePtr img = decoded(file);
    std::vector<int32_t> plane(scratch_plane_ints(img->width, img->height, &params));
    std::vector<int32_t> line(scratch_line_ints(img->width, img->height, &params));
    const int result = process_raw_image(img.get(), &params, plane.data(), line.data());
    return outcome_of(result, img.get(), params);
}

// The decoded picture's rows handed to the early stages in bands of band
// rows (0: none before the run), pause apart, then the run; which stages
// followed.
Outcome followed(const std::vector<uint8_t>& file, processing_params params, int band,
                 early_raw_work* work,
                 std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    ImagePtr img = decoded(file);
    std::vector<int32_t> plane(scratch_plane_ints(img->width, img->height, &params));
    std::vector<int32_t> line(scratch_line_ints(img->width, img->height, &params));
    early_raw_stages* early = early_raw_stages_start(img.get(), &params, plane.data());
    EXPECT_NE(early, nullptr);
    if (early == nullptr)
        return Outcome{};
    *work = early_raw_stages_work(early);
    for (uint32_t rows = uint32_t(band); band > 0 && rows < img->height + uint32_t(band);
         rows += uint32_t(band)) {
        std::this_thread::sleep_for(pause);
        early_raw_stages_rows_final(early, std::min(rows, img->height));
    }
    const int result =
        process_raw_image_after(img.get(), &params, plane.data(), line.data(), nullptr, early);
    early_raw_stages_free(early);
    return outcome_of(result, img.get(), params);
}

std::string work_text(const early_raw_work& w) {
    return std::string(w.directional ? "D" : "-") + (w.decompress ? "P" : "-") +
           (w.dark_current ? "K" : "-") + (w.crosstalk ? "X" : "-");
}

class FollowedStages : public testing::Test {
  protected:
    void SetUp() override { set_processing_threads(2); }
    void TearDown() override { set_processing_threads(0); }
};

// Which stages follow: none behind a stage left to the run, none that needs
// a value of the whole picture, and every one of them gives the run's bytes.
TEST_F(FollowedStages, EachStageFollowsWhereItsValuesAreKnownAndKeepsEveryByte) {
    const struct {
        const char* lines;
        const Exposure* exposure;
        const char* work; // directional, decompress, dark current, crosstalk
    } cases[] = {
        {"", &DAYLIGHT, "DPKX"},
        {"processing.remap.crosstalk = 2\n", &DAYLIGHT, "DPKX"},
        {"processing.remap.crosstalk = 3\n", &DAYLIGHT, "DPKX"},
        {"processing.remap.crosstalk = 0\n", &DAYLIGHT, "DPK-"},
        {"", &DARK_COLUMNS, "DP--"},
        {"processing.remap.darkcurrent = 0\n", &DARK_COLUMNS, "DP-X"},
        {"processing.remap.picnic = 1\n", &DAYLIGHT, "D---"},
        {"processing.noise.directional = 0\n", &DAYLIGHT, "-PKX"},
        {"processing.remap.decompress = 0\n", &DAYLIGHT, "D-KX"},
        {"processing.remap.decompress = 0\nprocessing.remap.darkcurrent = 0\n"
         "processing.noise.directional = 0\n",
         &DAYLIGHT, "---X"},
        {"", &EXPOSURES[2], "DPK-"},
        {"", &EXPOSURES[3], "DPK-"},
        {"processing.hdr = 1\n", &DAYLIGHT, "DPKX"},
        {"processing.ycbcr = 0\nprocessing.remap.whitebalance = 2\n", &DAYLIGHT, "DPKX"},
    };
    for (const auto& c : cases) {
        const processing_params params = parameters(c.lines);
        for (const Content content : {Content::scene, Content::noise, Content::hot_edges}) {
            const std::vector<uint8_t> file = raw_file(content, 61, 45, *c.exposure);
            const Outcome expected = sequential(file, params);
            early_raw_work work;
            EXPECT_TRUE(followed(file, params, 16, &work) == expected)
                << c.lines << " " << c.exposure->name;
            EXPECT_EQ(work_text(work), c.work) << c.lines << " " << c.exposure->name;
        }
    }
}

// Pictures from the smallest the stages follow to odd and larger sizes, of
// every exposure and content, with rows arriving one by one, in uneven
// bands, all at once, or only when the run asks for them.
TEST_F(FollowedStages, AnySizeAndBandKeepsEveryByte) {
    const struct {
        uint32_t w, h;
    } sizes[] = {{13, 13}, {14, 15}, {17, 13}, {13, 29}, {40, 34}, {99, 75}, {250, 131}};
    const processing_params defaults = parameters("");
    const processing_params strong = parameters("processing.remap.crosstalk = 2\n");
    for (const auto& size : sizes) {
        for (const Exposure& exposure : EXPOSURES) {
            // The star killer, and with it everything, leaves pictures
            // narrower than 13 samples to the run.
            if (size.w - exposure.dark_columns < 13)
                continue;
            for (const Content content : {Content::noise, Content::flat, Content::saturated,
                                          Content::scene, Content::hot_edges}) {
                const std::vector<uint8_t> file = raw_file(content, size.w, size.h, exposure);
                const processing_params& params = size.w % 2 ? defaults : strong;
                const Outcome expected = sequential(file, params);
                for (int band : {1, 7, 16, int(size.h), 0}) {
                    early_raw_work work;
                    EXPECT_TRUE(followed(file, params, band, &work) == expected)
                        << size.w << "x" << size.h << " " << exposure.name << " content "
                        << int(content) << " band " << band;
                }
            }
        }
    }
}

// Rows that come slower than the follower looks for them: it sleeps between
// bands and is woken by each.
TEST_F(FollowedStages, RowsAfterTheFollowerSleptKeepEveryByte) {
    const processing_params params = parameters("");
    const std::vector<uint8_t> file = raw_file(Content::scene, 99, 75, DAYLIGHT);
    const Outcome expected = sequential(file, params);
    early_raw_work work;
    EXPECT_TRUE(followed(file, params, 16, &work, std::chrono::milliseconds(4)) == expected);
}

// Through the decoder, which reports its rows as it goes: whole, garbled,
// zero-tailed and cut streams, on one thread (nothing follows) and two.
Outcome followed_decode(const std::vector<uint8_t>& file, const processing_params& params,
                        bool* followed) {
    FollowedDecode decode(params);
    ImagePtr img(image_create());
    img->text = static_cast<char*>(std::calloc(PROCESSING_LOG_CAPACITY, 1));
    EXPECT_EQ(decode_observed(img.get(), file.data(), file.size(), decode.observer()), 1);
    *followed = decode.followed();
    const int result = decode.process_rest(img.get());
    return outcome_of(result, img.get(), decode.params());
}

TEST(FollowedDecoder, DamagedStreamsOnOneAndTwoThreadsKeepEveryByte) {
    const auto stream_length = [](const std::vector<uint8_t>& file) {
        uint32_t length = 0;
        std::memcpy(&length, file.data() + 8, 4);
        return length;
    };
    const auto pixel_offset = [](const std::vector<uint8_t>& file) {
        return size_t{file[16]} | size_t{file[17]} << 8;
    };
    const processing_params params = parameters("processing.remap.crosstalk = 2\n");
    for (const auto& [w, h] : {std::pair{13u, 13u}, {35u, 47u}, {160u, 99u}}) {
        const std::vector<uint8_t> whole = raw_file(Content::scene, w, h, EXPOSURES[4], true);
        const size_t stream_end = pixel_offset(whole) + stream_length(whole);
        std::vector<std::pair<const char*, std::vector<uint8_t>>> files = {{"whole", whole}};
        std::vector<uint8_t> garbled = whole;
        for (size_t i = pixel_offset(garbled) + 30; i < stream_end; i += 17)
            garbled[i] = uint8_t(i * 151);
        files.emplace_back("garbled", garbled);
        std::vector<uint8_t> zero_tail = whole;
        std::fill(zero_tail.begin() + long(stream_end - stream_length(whole) / 3),
                  zero_tail.begin() + long(stream_end), 0);
        files.emplace_back("zero tail", zero_tail);
        std::vector<uint8_t> cut = whole;
        const uint32_t half = stream_length(whole) / 2;
        std::memcpy(cut.data() + 8, &half, 4);
        files.emplace_back("cut", cut);
        for (const auto& [damage, file] : files) {
            const Outcome expected = sequential(file, params);
            for (int threads : {1, 2}) {
                set_processing_threads(threads);
                bool did_follow = false;
                EXPECT_TRUE(followed_decode(file, params, &did_follow) == expected)
                    << w << "x" << h << " " << damage << " threads " << threads;
                EXPECT_EQ(did_follow, threads == 2);
                set_processing_threads(0);
            }
        }
    }
}

} // namespace
