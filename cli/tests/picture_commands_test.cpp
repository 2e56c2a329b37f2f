// imageharbor-cli convert and rotate, run as a user runs them; the outputs are
// read back with libjpeg, libpng, pngcheck and exiftool.
#include "libzarnimg/tests/picture_check.h"
#include "libzarnimg/zarnimg.h"
#include "libzarnraw/tests/test_pictures.h"
#include "libzarnraw/zarnraw.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct cli_run {
    int status;
    std::string out;
    std::string err;
};

cli_run run_cli(const std::string& arguments) {
    const std::string err_path = scratch_path("stderr.txt");
    cli_run run;
    run.out = run_tool(std::string(IMAGEHARBOR_CLI) + " " + arguments + " 2>'" + err_path + "'",
                       &run.status);
    const std::vector<uint8_t> err = read_file(err_path);
    run.err.assign(err.begin(), err.end());
    return run;
}

// A version-6 raw file of 64 x 48 picture samples, two dark columns and an FPN row.
std::vector<uint8_t> make_raw_file() {
    const uint32_t width = 66, height = 48;
    std::vector<uint8_t> pixels((width - 2) * height), dark(2 * height, 12), fpn(width, 3);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width - 2; x++) {
            pixels[y * (width - 2) + x] = uint8_t(40 + (x * 3 + y * 2) % 150);
        }
    }
    raw_picture picture = sensor_raw_picture(width, height, pixels.data(), 80);
    picture.dark_columns = 2;
    picture.dark = dark.data();
    picture.fpn = fpn.data();
    return raw_file_of(picture);
}

// The raw file as a picture carries it: padded with zero bytes to whole
// 32-bit words, never cut.
std::vector<uint8_t> in_whole_words(std::vector<uint8_t> raw) {
    raw.resize((raw.size() + 3) / 4 * 4, 0);
    return raw;
}

class PictureCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        raw = make_raw_file();
        raw_path = scratch_path("IMG0001.RAW");
        write_file(raw_path, raw);
    }
    std::vector<uint8_t> raw;
    std::string raw_path;
};

TEST_F(PictureCommands, ConvertWithoutProcessingWritesTheDecodedSamples) {
    const std::string ppm = scratch_path("bayer.ppm");
    cli_run run = run_cli("convert --no-process " + raw_path + " " + ppm);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    image_buffer* decoded = image_create();
    ASSERT_EQ(decode(decoded, raw.data(), raw.size()), 1);
    const std::vector<uint8_t> text = read_file(ppm);
    const std::string dump(text.begin(), text.end());
    EXPECT_EQ(dump.rfind("P3\n", 0), 0u);
    const std::string size_line =
        "\n" + std::to_string(decoded->width) + " " + std::to_string(decoded->height) + "\n4095\n";
    EXPECT_NE(dump.find(size_line), std::string::npos);
    const std::string first = std::to_string(decoded->pixels[0]);
    EXPECT_NE(dump.find(size_line + first + " " + first + " " + first + " "), std::string::npos);
    image_free(decoded);

    const std::string png = scratch_path("bayer.png");
    run = run_cli("convert --no-process --attach-raw " + raw_path + " " + png);
    ASSERT_EQ(run.status, 0) << run.err;
    int status = 0;
    const std::string check = run_tool("pngcheck '" + png + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    bool found = false;
    for (const png_chunk& chunk : png_chunks(read_file(png))) {
        if (chunk.name == "zaRD") {
            std::vector<uint8_t> inflated(raw.size() + 16);
            uLongf length = inflated.size();
            ASSERT_EQ(uncompress(inflated.data(), &length, chunk.data.data(), chunk.data.size()),
                      Z_OK);
            inflated.resize(length);
            EXPECT_EQ(inflated, in_whole_words(raw));
            found = true;
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(PictureCommands, ConvertProcessesIntoAJpegWithExifAndTheRawFile) {
    const std::string jpg = scratch_path("IMG0001.JPG");
    const cli_run run = run_cli("convert --attach-raw " + raw_path + " " + jpg);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<uint8_t> bytes = read_file(jpg);
    decoded_jpeg picture;
    ASSERT_TRUE(decode_jpeg(bytes, &picture));
    std::vector<uint8_t> embedded;
    std::string log;
    for (const jpeg_segment& s : jpeg_segments(bytes)) {
        if (s.marker == 0xE2) {
            embedded.insert(embedded.end(), s.payload.begin() + 10, s.payload.end());
        } else if (s.marker == 0xFE) {
            log.assign(s.payload.begin(), s.payload.end());
        }
    }
    EXPECT_EQ(embedded, in_whole_words(raw));
    EXPECT_EQ(log.rfind("\r\n", 0), 0u);
    EXPECT_EQ(log.substr(log.size() - 3), std::string("\r\n\0", 3));
    int status = 0;
    const std::string tags = run_tool(
        "exiftool -s -s -s -Software -ExifImageWidth -ExifImageHeight '" + jpg + "'", &status);
    EXPECT_EQ(tags, std::string("imageharbor-cli ") + IMAGEHARBOR_VERSION_TEXT + "\n" +
                        std::to_string(picture.width) + "\n" + std::to_string(picture.height) +
                        "\n");
}

TEST_F(PictureCommands, ConvertFailuresAreOneLineAndNonZero) {
    const std::string garbage = scratch_path("garbage.RAW");
    write_file(garbage, std::vector<uint8_t>(100, 0xAB));
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {"convert " + garbage + " " + scratch_path("a.jpg"), 1, "cannot be decoded"},
        {"convert missing.RAW " + scratch_path("b.jpg"), 1, "No such file or directory"},
        {"convert --no-process " + raw_path + " " + scratch_path("c.jpg"), 1, ".ppm or .png"},
        {"convert " + raw_path + " " + scratch_path("d.ppm"), 1, "cannot be written as .ppm"},
        {"convert " + raw_path + " " + scratch_path("e.jpeg"), 1, "output name"},
        {"convert " + raw_path + " no-such-folder/f.jpg", 1, "No such file or directory"},
        {"convert --frobnicate " + raw_path + " g.jpg", 2, "unknown option '--frobnicate'"},
        {"convert " + raw_path, 2, "needs an input file and an output name"},
        {"convert --params", 2, "--params needs a file name"},
    };
    for (const auto& c : cases) {
        const cli_run run = run_cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        if (c.status == 2) {
            EXPECT_NE(run.err.find("run 'imageharbor-cli convert --help'"), std::string::npos);
        }
        EXPECT_EQ(run.out, "");
    }
}

// A JPEG picture written with --attach-raw is developed again from its raw
// file: the same picture with the same parameters, another with others.
TEST_F(PictureCommands, ConvertDevelopsTheRawFileAPictureCarries) {
    raw.push_back(0x77); // a length that is not a multiple of 4 travels whole too
    write_file(raw_path, raw);
    const std::string carrier = scratch_path("carrier.jpg");
    ASSERT_EQ(run_cli("convert --attach-raw " + raw_path + " " + carrier).status, 0);
    const std::string again = scratch_path("again.jpg");
    cli_run run = run_cli("-v convert " + carrier + " " + again);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, carrier + " carries a raw file of " +
                           std::to_string(in_whole_words(raw).size()) + " bytes\n" + carrier +
                           " -> " + again + "\n");
    decoded_jpeg first;
    decoded_jpeg second;
    ASSERT_TRUE(decode_jpeg(read_file(carrier), &first));
    ASSERT_TRUE(decode_jpeg(read_file(again), &second));
    EXPECT_EQ(first.rgb, second.rgb);

    const std::string params = scratch_path("bilinear.dat");
    const std::string text = "# zarnstuff Configuration File\nprocessing.version = 4\n"
                             "processing.rgb.interpolation = 2\n";
    write_file(params, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string other = scratch_path("other.png");
    run = run_cli("convert --params " + params + " " + carrier + " " + other);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const std::string direct = scratch_path("direct.png");
    ASSERT_EQ(run_cli("convert --params " + params + " " + raw_path + " " + direct).status, 0);
    EXPECT_EQ(read_file(other), read_file(direct));
    decoded_jpeg bilinear;
    ASSERT_EQ(run_cli("convert --params " + params + " " + carrier + " " + again).status, 0);
    ASSERT_TRUE(decode_jpeg(read_file(again), &bilinear));
    EXPECT_NE(bilinear.rgb, first.rgb);
}

TEST_F(PictureCommands, ConvertRefusesPicturesWithoutAWholeRawFile) {
    const std::string carrier = scratch_path("carrier.jpg");
    ASSERT_EQ(run_cli("convert --attach-raw " + raw_path + " " + carrier).status, 0);
    const std::vector<uint8_t> whole = read_file(carrier);
    const std::string plain = scratch_path("plain.jpg");
    ASSERT_EQ(run_cli("convert " + raw_path + " " + plain).status, 0);
    const std::string cut = scratch_path("cut.jpg");
    const std::string tag = "Zarnraw00 ";
    const auto chunk = std::search(whole.begin(), whole.end(), tag.begin(), tag.end());
    ASSERT_NE(chunk, whole.end());
    write_file(cut, std::vector<uint8_t>(whole.begin(), chunk + 100)); // cut inside the raw file
    const struct {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"convert " + plain + " " + scratch_path("a.jpg"), "carries no raw file"},
        {"convert " + cut + " " + scratch_path("b.jpg"), "raw file in the picture is incomplete"},
        {"convert " + carrier + " " + carrier, "onto itself"},
    };
    for (const auto& c : cases) {
        const cli_run run = run_cli(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_EQ(read_file(carrier), whole);
}

uint32_t colours(uint32_t x, uint32_t y) {
    return (x * 8 & 0xFF) << 16 | (y * 8 & 0xFF) << 8 | 0x40;
}

TEST_F(PictureCommands, RotateTurnsInPlaceOrLeavesThePictureAlone) {
    image_buffer* img = make_rgb_image(32, 16, colours);
    const std::string jpg = scratch_path("turn.jpg");
    ASSERT_EQ(write(jpg.c_str(), img), 1);
    image_free(img);

    cli_run run = run_cli("rotate 90 " + jpg);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    decoded_jpeg turned;
    ASSERT_TRUE(decode_jpeg(read_file(jpg), &turned));
    EXPECT_EQ(turned.width, 16);
    EXPECT_EQ(turned.height, 32);

    const std::vector<uint8_t> before = read_file(jpg);
    run = run_cli("rotate 45 " + jpg);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("90, 180 or 270"), std::string::npos) << run.err;
    const std::string broken = scratch_path("broken.jpg");
    write_file(broken, std::vector<uint8_t>(before.begin(), before.begin() + 200));
    run = run_cli("rotate 180 " + broken);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the picture is unchanged"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(broken).size(), 200u);
    EXPECT_EQ(run_cli("rotate 90").status, 2);
    EXPECT_EQ(read_file(jpg), before);
}

} // namespace
