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
#include <sys/stat.h>
#include <vector>

namespace {

// The exit status and both output streams of one run of the tool.
struct cli_run {
    int status;
    std::string out;
    std::string err;
};

// The arguments are passed through a shell as one string, so a glob such as IMG000*.RAW is
// expanded. stderr goes to a scratch file that is read back, and what run_tool returns is kept as
// the output.
cli_run run_cli(const std::string& arguments) {
    const std::string err_path = scratch_path("stderr.txt");
    cli_run run;
    run.out = run_tool(std::string(IMAGEHARBOR_CLI) + " " + arguments + " 2>'" + err_path + "'",
                       &run.status);
    const std::vector<uint8_t> err = read_file(err_path);
    run.err.assign(err.begin(), err.end());
    return run;
}

// A version-6 raw file of 64 x 48 picture samples, two dark columns and an FPN row;
// shade changes the picture.
std::vector<uint8_t> make_raw_file(uint32_t shade = 0) {
    // Of 66 columns, 2 are dark ones, which leaves 64 x 48 picture samples; every dark sample is
    // 12 and every FPN value is 3.
    const uint32_t width = 66, height = 48;
    std::vector<uint8_t> pixels((width - 2) * height), dark(2 * height, 12), fpn(width, 3);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width - 2; x++) {
            // Samples lie in 40..189. With shade 0, x = 10 and y = 5 give 40 + (30 + 10) % 150 =
            // 80. At x = y = 1 the sample is 45 + shade, so the shades 1 to 4 used below give
            // files that differ.
            pixels[y * (width - 2) + x] = uint8_t(40 + (x * 3 + y * 2 + shade * x * y) % 150);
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
    // Rounds the length up to a multiple of 4: 101 bytes become 104, and 100 stay 100.
    raw.resize((raw.size() + 3) / 4 * 4, 0);
    return raw;
}

class PictureCommands : public ::testing::Test {
  protected:
    // Each test gets a fresh IMG0001.RAW from make_raw_file(0), and keeps its bytes in raw for
    // comparisons.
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
    // --no-process writes the decoded samples without development, and the .ppm name gives the
    // plain-text P3 form.
    cli_run run = run_cli("convert --no-process " + raw_path + " " + ppm);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    // The raw file is decoded here too, for the width, height and first sample the dump must show.
    image_buffer* decoded = image_create();
    ASSERT_EQ(decode(decoded, raw.data(), raw.size()), 1);
    const std::vector<uint8_t> text = read_file(ppm);
    const std::string dump(text.begin(), text.end());
    EXPECT_EQ(dump.rfind("P3\n", 0), 0u);
    // The header must give the decoded size and the maximum value 4095, that of 12-bit samples.
    const std::string size_line =
        "\n" + std::to_string(decoded->width) + " " + std::to_string(decoded->height) + "\n4095\n";
    EXPECT_NE(dump.find(size_line), std::string::npos);
    const std::string first = std::to_string(decoded->pixels[0]);
    // Each sample is written as a grey pixel, the same number three times, and the first one
    // follows right after the header.
    EXPECT_NE(dump.find(size_line + first + " " + first + " " + first + " "), std::string::npos);
    image_free(decoded);

    const std::string png = scratch_path("bayer.png");
    run = run_cli("convert --no-process --attach-raw " + raw_path + " " + png);
    ASSERT_EQ(run.status, 0) << run.err;
    int status = 0;
    const std::string check = run_tool("pngcheck '" + png + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    bool found = false;
    // The zaRD chunk holds the raw file deflated with zlib; inflated, it must equal the raw file
    // padded to whole words.
    for (const png_chunk& chunk : png_chunks(read_file(png))) {
        if (chunk.name == "zaRD") {
            std::vector<uint8_t> inflated(raw.size() + 16);
            // length goes in as the buffer's size, 16 bytes more than the raw file, and comes back
            // as the number of bytes inflated.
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
        // The raw file is expected in APP2 segments (0xE2): the first 10 bytes of each payload are
        // skipped and the rest joined in order. The processing log is expected in the comment
        // segment (0xFE).
        if (s.marker == 0xE2) {
            embedded.insert(embedded.end(), s.payload.begin() + 10, s.payload.end());
        } else if (s.marker == 0xFE) {
            log.assign(s.payload.begin(), s.payload.end());
        }
    }
    EXPECT_EQ(embedded, in_whole_words(raw));
    // The log must begin with CR LF and end with CR LF and a zero byte.
    EXPECT_EQ(log.rfind("\r\n", 0), 0u);
    EXPECT_EQ(log.substr(log.size() - 3), std::string("\r\n\0", 3));
    int status = 0;
    // exiftool with -s three times prints bare values, one per line, in the order the tags are
    // asked for; width and height must match the decoded JPEG.
    const std::string tags = run_tool(
        "exiftool -s -s -s -Software -ExifImageWidth -ExifImageHeight '" + jpg + "'", &status);
    EXPECT_EQ(tags, std::string("imageharbor-cli ") + IMAGEHARBOR_VERSION_TEXT + "\n" +
                        std::to_string(picture.width) + "\n" + std::to_string(picture.height) +
                        "\n");
}

TEST_F(PictureCommands, ConvertFailuresAreOneLineAndNonZero) {
    const std::string garbage = scratch_path("garbage.RAW");
    // 100 bytes of 0xAB, which the decoder must refuse.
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
    // A failed conversion ends with 1 and a wrong command line with 2. Both print a single line,
    // and status 2 must also point to the command's help.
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

// The pixels and processing log of a JPEG picture: what a conversion decides
// (the EXIF block also holds the time it was written).
std::string picture_content(const std::string& path) {
    const std::vector<uint8_t> bytes = read_file(path);
    decoded_jpeg picture;
    // A file that is no JPEG gives a fixed text, so the comparison fails instead of the test
    // stopping.
    if (!decode_jpeg(bytes, &picture)) {
        return "not a JPEG picture";
    }
    std::string content(picture.rgb.begin(), picture.rgb.end());
    for (const jpeg_segment& segment : jpeg_segments(bytes)) {
        if (segment.marker == 0xFE) {
            content.append(segment.payload.begin(), segment.payload.end());
        }
    }
    return content;
}

std::string make_folder(const std::string& name) {
    const std::string path = scratch_path(name);
    int status = 0;
    // The folder is removed and made again, so it starts empty even when an earlier run left files
    // in it.
    run_tool("rm -rf '" + path + "' && mkdir -p '" + path + "'", &status);
    EXPECT_EQ(status, 0) << path;
    return path;
}

// Several raw files into a folder at once: each picture as the single-file
// form makes it, a file that was there stays untouched, names that clash get
// numbers in the order of the inputs, and bad files are summed up at the end.
TEST_F(PictureCommands, ConvertManyIntoAFolderGoesOnPastBadFiles) {
    const std::string in = make_folder("in"), out = make_folder("out");
    std::vector<std::string> inputs;
    // Four raw files with shades 1 to 4, so every output can be told apart.
    for (uint32_t i = 1; i <= 4; i++) {
        inputs.push_back(in + "/IMG000" + std::to_string(i) + ".RAW");
        write_file(inputs.back(), make_raw_file(i));
    }
    int status = 0;
    // b/IMG0001.RAW copies IMG0001.RAW under the same name, so its output must be numbered
    // IMG0001-2.jpg.
    run_tool("mkdir -p '" + in + "/b' && cp '" + inputs[0] + "' '" + in + "/b/IMG0001.RAW'",
             &status);
    // IMG0005.RAW matches the glob but cannot be decoded, and MISSING.RAW does not exist.
    write_file(in + "/IMG0005.RAW", std::vector<uint8_t>(100, 0xAB));
    // This file is already in the way of IMG0002.RAW's output, which must become IMG0002-2.jpg,
    // and it must keep its four bytes.
    write_file(out + "/IMG0002.jpg", {'k', 'e', 'e', 'p'});
    // The shell expands IMG000*.RAW to IMG0001 up to IMG0005 in sorted order, so the tool gets 7
    // inputs: those five, MISSING.RAW and b/IMG0001.RAW.
    const cli_run run = run_cli("convert --jobs 3 " + in + "/IMG000*.RAW " + in +
                                "/MISSING.RAW " + in + "/b/IMG0001.RAW --to " + out);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // The failures come together at the end after a count line (2 of 7), in the order of the
    // inputs.
    EXPECT_EQ(run.err, "imageharbor-cli: 2 of 7 files could not be converted:\n"
                       "  cannot convert " + in + "/IMG0005.RAW: the raw file cannot be decoded: "
                       "invalid image header\n"
                       "  cannot open " + in + "/MISSING.RAW: No such file or directory\n");
    EXPECT_EQ(read_file(out + "/IMG0002.jpg"), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    const struct {
        std::string input;
        std::string output;
    } made[] = {{inputs[0], "IMG0001.jpg"},  {inputs[1], "IMG0002-2.jpg"},
                {inputs[2], "IMG0003.jpg"},  {inputs[3], "IMG0004.jpg"},
                {inputs[0], "IMG0001-2.jpg"}};
    // Each output is compared with a fresh single-file conversion of its input, through
    // picture_content.
    for (const auto& m : made) {
        const std::string single = scratch_path("single.jpg");
        ASSERT_EQ(run_cli("convert " + m.input + " " + single).status, 0);
        EXPECT_EQ(picture_content(out + "/" + m.output), picture_content(single)) << m.output;
    }
    // 6 entries: the kept IMG0002.jpg and the five outputs.
    EXPECT_EQ(run_tool("ls -A '" + out + "' | wc -l", &status), "6\n") << "no scratch file left";
}

// The fixture's raw file as IMG0001.RAW in a folder of its own.
std::string raw_named_img0001(const std::vector<uint8_t>& raw) {
    const std::string path = make_folder("raw") + "/IMG0001.RAW";
    write_file(path, raw);
    return path;
}

TEST_F(PictureCommands, ConvertIntoAFolderWritesEveryFormat) {
    const std::string out = make_folder("formats");
    const std::string input = raw_named_img0001(raw);
    const struct {
        const char* options;
        const char* name;
        const char* type; // as exiftool reads it
    } cases[] = {
        {"", "IMG0001.jpg", "JPEG"},
        {"--format png", "IMG0001.png", "PNG"},
        {"--format bmp", "IMG0001.bmp", "BMP"},
        {"--no-process", "IMG0001-2.png", "PNG"},
        {"--no-process --format ppm", "IMG0001.ppm", "PPM"},
    };
    // All cases share one input and one output folder, so names clash: after --format png has
    // written IMG0001.png, the unprocessed PNG must become IMG0001-2.png.
    for (const auto& c : cases) {
        const cli_run run =
            run_cli(std::string("convert ") + c.options + " " + input + " --to " + out);
        ASSERT_EQ(run.status, 0) << c.options << ": " << run.err;
        const std::string path = out + "/" + c.name;
        int status = 0;
        EXPECT_EQ(run_tool("exiftool -s3 -FileType '" + path + "'", &status),
                  std::string(c.type) + "\n");
        if (std::string(c.type) == "PNG") {
            const std::string said = run_tool("pngcheck -q '" + path + "' 2>&1", &status);
            EXPECT_EQ(status, 0) << said;
        }
    }
}

TEST_F(PictureCommands, ConvertedPicturesGetWhatTheUmaskGives) {
    const std::string input = raw_named_img0001(raw);
    for (const char* umask : {"022", "077"}) {
        const std::string out = make_folder(std::string("umask") + umask);
        int status = 0;
        // The umask is set in the shell that starts the tool, not in the test process.
        run_tool(std::string("umask ") + umask + " && " + IMAGEHARBOR_CLI + " convert " + input +
                     " --to " + out,
                 &status);
        ASSERT_EQ(status, 0);
        struct stat info {};
        ASSERT_EQ(stat((out + "/IMG0001.jpg").c_str(), &info), 0);
        // With 022 the JPEG must get 0666 & ~022 = 0644, and with 077 it must get 0600.
        EXPECT_EQ(info.st_mode & 0777, 0666u & ~std::stoul(umask, nullptr, 8)) << umask;
    }
}

// On a terminal a progress bar counts the pictures; elsewhere nothing is printed.
TEST_F(PictureCommands, ConvertShowsProgressOnlyOnATerminal) {
    const std::string out = make_folder("progress");
    int status = 0;
    // script runs the command on a pseudo-terminal and copies what it prints: -q hides script's
    // own messages, -e passes on the command's status, -c names the command, and /dev/null takes
    // the typescript.
    const std::string shown =
        run_tool("script -qec \"" + std::string(IMAGEHARBOR_CLI) + " convert " + raw_path + " " +
                     raw_path + " --to " + out + "\" /dev/null",
                 &status);
    EXPECT_EQ(status, 0) << shown;
    // The same file is given twice, so the last redraw has 30 marks and %4d/%-4d prints "   2/2",
    // four spaces after the bracket in all.
    EXPECT_NE(shown.find("[" + std::string(30, '#') + "]    2/2"), std::string::npos) << shown;
    EXPECT_EQ(run_cli("convert " + raw_path + " --to " + out).out, "");
}

TEST_F(PictureCommands, ConvertIntoAFolderRefusesBadArguments) {
    const std::string out = make_folder("refused");
    const struct {
        std::string arguments;
        int status;
        std::string says;
    } cases[] = {
        {"convert --format png " + raw_path + " a.png", 2, "go with --to DIR"},
        {"convert --jobs 2 " + raw_path + " a.jpg", 2, "go with --to DIR"},
        {"convert --to " + out, 2, "at least one input file"},
        {"convert --jobs 0 " + raw_path + " --to " + out, 2, "--jobs needs a number"},
        {"convert --jobs x " + raw_path + " --to " + out, 2, "--jobs needs a number"},
        {"convert " + raw_path + " --to " + out + " --format ppm", 2, "--format must be"},
        {"convert --no-process " + raw_path + " --to " + out + " --format jpg", 2,
         "--format must be"},
        {"convert " + raw_path + " --to " + out + " --format gif", 2, "--format must be"},
        {"convert " + raw_path + " --to " + raw_path, 1, "Not a directory"},
        {"convert " + raw_path + " --to " + out + "/none", 1, "No such file or directory"},
    };
    for (const auto& c : cases) {
        const cli_run run = run_cli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
    }
    int status = 0;
    // No refused run may leave anything in the output folder.
    EXPECT_EQ(run_tool("ls -A '" + out + "' | wc -l", &status), "0\n");
}

// Pictures that carry their raw file go into a folder like raw files, each
// with its own camera's name and dates: a picture developed again does not
// lend them to the raw file converted after it on the same thread.
TEST_F(PictureCommands, ConvertIntoAFolderKeepsEachPicturesCamera) {
    const std::string in = make_folder("carriers"), out = make_folder("developed");
    // A.jpg carries the raw file; exiftool then gives it another camera and other dates.
    ASSERT_EQ(run_cli("convert --attach-raw " + raw_path + " " + in + "/A.jpg").status, 0);
    int status = 0;
    run_tool("exiftool -q -overwrite_original -Make='Other Maker' -Model='Other Model' "
             "-ModifyDate='2001:02:03 04:05:06' -DateTimeOriginal='2001:02:03 04:05:07' "
             "-CreateDate='2001:02:03 04:05:08' '" +
                 in + "/A.jpg'",
             &status);
    ASSERT_EQ(status, 0);
    write_file(in + "/B.RAW", raw);
    // -v reports each step on stdout, and --jobs 1 puts both inputs on one thread, A.jpg first.
    const cli_run run = run_cli("-v convert --jobs 1 " + in + "/A.jpg " + in + "/B.RAW --to " + out);
    ASSERT_EQ(run.status, 0) << run.err;
    // The carried raw file is reported with its size padded to whole words.
    EXPECT_EQ(run.out, in + "/A.jpg carries a raw file of " +
                           std::to_string(in_whole_words(raw).size()) + " bytes\n" + in +
                           "/A.jpg -> " + out + "/A.jpg\n" + in + "/B.RAW -> " + out +
                           "/B.jpg\n");
    const std::string single = scratch_path("single.jpg");
    ASSERT_EQ(run_cli("convert " + raw_path + " " + single).status, 0);
    const auto camera_of = [&](const std::string& path) {
        return run_tool("exiftool -s3 -Make -Model '" + path + "'", &status);
    };
    // A.jpg keeps the camera and dates exiftool gave it, while B.jpg gets what a plain conversion
    // of the raw file gives, with no date from 2001.
    EXPECT_EQ(camera_of(out + "/A.jpg"), "Other Maker\nOther Model\n");
    EXPECT_EQ(camera_of(out + "/B.jpg"), camera_of(single));
    const auto dates_of = [&](const std::string& path) {
        return run_tool("exiftool -s3 -ModifyDate -DateTimeOriginal -CreateDate '" + path + "'",
                        &status);
    };
    EXPECT_EQ(dates_of(out + "/A.jpg"),
              "2001:02:03 04:05:06\n2001:02:03 04:05:07\n2001:02:03 04:05:08\n");
    EXPECT_EQ(dates_of(out + "/B.jpg").find("2001:"), std::string::npos);
}

// A JPEG picture written with --attach-raw is developed again from its raw
// file: the same picture with the same parameters, another with others.
TEST_F(PictureCommands, ConvertDevelopsTheRawFileAPictureCarries) {
    raw.push_back(0x77); // a length that is not a multiple of 4 travels whole too
    write_file(raw_path, raw);
    const std::string carrier = scratch_path("carrier.jpg");
    ASSERT_EQ(run_cli("convert --attach-raw " + raw_path + " " + carrier).status, 0);
    // Taken long ago: the picture developed again keeps these dates.
    int status = 0;
    const std::string dates = "-K Exif.Image.DateTime -K Exif.Photo.DateTimeOriginal "
                              "-K Exif.Photo.DateTimeDigitized";
    // exiv2 -M sets the three dates in the carrier itself; developing it again must keep them.
    run_tool("exiv2 -M'set Exif.Image.DateTime 2004:03:18 09:00:00' "
             "-M'set Exif.Photo.DateTimeOriginal 2004:03:18 08:59:22' "
             "-M'set Exif.Photo.DateTimeDigitized 2004:03:18 08:59:23' '" +
                 carrier + "'",
             &status);
    ASSERT_EQ(status, 0);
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
    // The same raw file with the default parameters must give the first picture's pixels exactly.
    EXPECT_EQ(first.rgb, second.rgb);
    EXPECT_EQ(run_tool("exiv2 -q -Pv " + dates + " '" + again + "'", &status),
              "2004:03:18 09:00:00\n2004:03:18 08:59:22\n2004:03:18 08:59:23\n");

    const std::string params = scratch_path("bilinear.dat");
    // A parameter file that changes one processing value; the test needs only that it gives other
    // pixels than the defaults.
    const std::string text = "# zarnstuff Configuration File\nprocessing.version = 4\n"
                             "processing.rgb.interpolation = 2\n";
    write_file(params, std::vector<uint8_t>(text.begin(), text.end()));
    const std::string other = scratch_path("other.png");
    run = run_cli("convert --params " + params + " " + carrier + " " + other);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const std::string direct = scratch_path("direct.png");
    ASSERT_EQ(run_cli("convert --params " + params + " " + raw_path + " " + direct).status, 0);
    // Developing the carried raw file with these parameters must give the same PNG bytes as
    // converting the raw file itself.
    EXPECT_EQ(read_file(other), read_file(direct));
    decoded_jpeg bilinear;
    // again.jpg is written over with the new parameters, which must change the pixels.
    ASSERT_EQ(run_cli("convert --params " + params + " " + carrier + " " + again).status, 0);
    ASSERT_TRUE(decode_jpeg(read_file(again), &bilinear));
    EXPECT_NE(bilinear.rgb, first.rgb);
}

// A PNG picture written with --attach-raw (pngcheck finds it sound) is
// developed again like the JPEG form.
TEST_F(PictureCommands, ConvertDevelopsTheRawFileAPngPictureCarries) {
    const std::string carrier = scratch_path("carrier.png");
    ASSERT_EQ(run_cli("convert --attach-raw " + raw_path + " " + carrier).status, 0);
    int status = 0;
    const std::string check = run_tool("pngcheck '" + carrier + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << check;
    const std::string again = scratch_path("again.jpg");
    const cli_run run = run_cli("-v convert " + carrier + " " + again);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, carrier + " carries a raw file of " +
                           std::to_string(in_whole_words(raw).size()) + " bytes\n" + carrier +
                           " -> " + again + "\n");
    const std::string direct = scratch_path("direct.jpg");
    ASSERT_EQ(run_cli("convert " + raw_path + " " + direct).status, 0);
    decoded_jpeg developed;
    decoded_jpeg converted;
    ASSERT_TRUE(decode_jpeg(read_file(again), &developed));
    ASSERT_TRUE(decode_jpeg(read_file(direct), &converted));
    // The PNG carrier's raw file must develop into the same pixels as the raw file converted
    // directly.
    EXPECT_EQ(developed.rgb, converted.rgb);
}

TEST_F(PictureCommands, ConvertRefusesPicturesWithoutAWholeRawFile) {
    const std::string carrier = scratch_path("carrier.jpg");
    ASSERT_EQ(run_cli("convert --attach-raw " + raw_path + " " + carrier).status, 0);
    const std::vector<uint8_t> whole = read_file(carrier);
    const std::string plain = scratch_path("plain.jpg");
    ASSERT_EQ(run_cli("convert " + raw_path + " " + plain).status, 0);
    const std::string cut = scratch_path("cut.jpg");
    // The JPEG's raw file starts at this tag; the cut copy keeps only 100 bytes from there, so the
    // raw file inside is incomplete.
    const std::string tag = "Zarnraw00 ";
    const auto chunk = std::search(whole.begin(), whole.end(), tag.begin(), tag.end());
    ASSERT_NE(chunk, whole.end());
    write_file(cut, std::vector<uint8_t>(whole.begin(), chunk + 100)); // cut inside the raw file
    const std::string png_carrier = scratch_path("carrier.png");
    ASSERT_EQ(run_cli("convert --attach-raw " + raw_path + " " + png_carrier).status, 0);
    const std::vector<uint8_t> whole_png = read_file(png_carrier);
    const std::string png_tag = "zaRD";
    const auto png_chunk =
        std::search(whole_png.begin(), whole_png.end(), png_tag.begin(), png_tag.end());
    ASSERT_NE(png_chunk, whole_png.end());
    const std::string cut_png = scratch_path("cut.png");
    // For the PNG the cut falls 100 bytes after the chunk type zaRD.
    write_file(cut_png, std::vector<uint8_t>(whole_png.begin(), png_chunk + 100));
    const std::string plain_png = scratch_path("plain.png");
    ASSERT_EQ(run_cli("convert " + raw_path + " " + plain_png).status, 0);
    const struct {
        std::string arguments;
        std::string says;
    } cases[] = {
        {"convert " + plain + " " + scratch_path("a.jpg"), "carries no raw file"},
        {"convert " + cut + " " + scratch_path("b.jpg"), "raw file in the picture is incomplete"},
        {"convert " + plain_png + " " + scratch_path("c.jpg"), "carries no raw file"},
        {"convert " + cut_png + " " + scratch_path("d.jpg"),
         "raw file in the picture is incomplete"},
        {"convert " + carrier + " " + carrier, "onto itself"},
    };
    // Every refusal ends with status 1 and a single line.
    for (const auto& c : cases) {
        const cli_run run = run_cli(c.arguments);
        EXPECT_EQ(run.status, 1) << c.arguments;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.arguments << ": " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    // The refused conversion onto itself must leave the carrier byte for byte as it was.
    EXPECT_EQ(read_file(carrier), whole);
}

uint32_t colours(uint32_t x, uint32_t y) {
    // The high byte rises with x and the middle byte with y, 8 per pixel and wrapping at 256; the
    // low byte is fixed at 0x40. At x = 3, y = 2 the colour is 0x181040.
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
    // A quarter turn swaps the sides: 32 x 16 becomes 16 x 32.
    EXPECT_EQ(turned.width, 16);
    EXPECT_EQ(turned.height, 32);

    const std::vector<uint8_t> before = read_file(jpg);
    // 45 is refused as a usage error before the file is touched.
    run = run_cli("rotate 45 " + jpg);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("90, 180 or 270"), std::string::npos) << run.err;
    const std::string broken = scratch_path("broken.jpg");
    // The first 200 bytes of a JPEG make a picture that cannot be decoded whole; rotate must fail
    // with 1 and leave all 200 bytes.
    write_file(broken, std::vector<uint8_t>(before.begin(), before.begin() + 200));
    run = run_cli("rotate 180 " + broken);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("the picture is unchanged"), std::string::npos) << run.err;
    EXPECT_EQ(read_file(broken).size(), 200u);
    EXPECT_EQ(run_cli("rotate 90").status, 2);
    // Neither the refused angle nor the missing file name changed the turned picture.
    EXPECT_EQ(read_file(jpg), before);
}

} // namespace
