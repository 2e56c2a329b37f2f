// Reading pictures for the viewer: the fit rule, the scaled JPEG decoding
// checked against libjpeg-turbo's own djpeg, damaged files, other formats
// and the picture read ahead.
#include "app/display_picture.h"
#include "app/jpeg_display_decoder.h"
#include "app/picture_fit.h"
#include "app/picture_prefetch.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace fs = std::filesystem;

// Sizes in failure messages (found by argument lookup, so global).
static std::ostream& operator<<(std::ostream& out, const wxSize& size) {
    // Prints as "1600 x 1200" in EXPECT failure messages.
    return out << size.x << " x " << size.y;
}

namespace {

// A picture with edges and gradients in every channel, so that a wrongly
// scaled or shifted decoding shows.
unsigned char sample(int x, int y, int channel) {
    // Channel 0 ramps by 7 per column, channel 2 by 5 per row, channel 3 (used only for CMYK) runs
    // diagonally.
    switch (channel) {
    case 0:
        return static_cast<unsigned char>((x * 7 + y) & 0xFF);
    case 1:
        // A 16-pixel chequerboard: (0, 0) gives 0 + 0, even, so 30; (16, 0) gives 1, odd, so 220.
        return ((x / 16 + y / 16) % 2) != 0 ? 220 : 30;
    case 2:
        return static_cast<unsigned char>((y * 5) & 0xFF);
    default:
        return static_cast<unsigned char>((x + y) & 0xFF);
    }
}

void write_jpeg(const std::string& path, int width, int height, J_COLOR_SPACE space,
                bool progressive = false) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    // A failed open ends only this helper; the caller then finds no file.
    ASSERT_NE(file, nullptr);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    // One component for grey, four for CMYK, three for anything else.
    cinfo.input_components = space == JCS_GRAYSCALE ? 1 : space == JCS_CMYK ? 4 : 3;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    // TRUE limits the quantisation tables to baseline values.
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive) {
        // Progressive mode makes the decoder read several scans, a different path from baseline
        // files.
        jpeg_simple_progression(&cinfo);
    }
    jpeg_start_compress(&cinfo, TRUE);
    // One row buffer is reused for every scanline, holding width times components bytes.
    std::vector<unsigned char> row(static_cast<size_t>(width) * cinfo.input_components);
    while (cinfo.next_scanline < cinfo.image_height) {
        // next_scanline is the row about to be written, so it serves as y for the sample pattern.
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < cinfo.input_components; ++c) {
                row[static_cast<size_t>(x) * cinfo.input_components + c] = sample(x, y, c);
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    // Compression is finished before the object is destroyed and before the file is closed, so all
    // data is written.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(file);
}

std::vector<char> file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing file gives an empty vector, since the stream reads nothing.
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

void write_bytes(const std::string& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// djpeg's picture of `path` at 1/`reduction` as RGB bytes, and its size
// (grey pictures come as PGM and are spread over the three channels).
std::vector<unsigned char> djpeg_pixels(const std::string& path, int reduction, wxSize* size) {
    // djpeg's integer DCT at 1/N, written as PPM, or PGM for grey pictures, to standard output.
    const std::string command = "djpeg -dct int -scale 1/" + std::to_string(reduction) +
                                " -ppm '" + path + "'";
    std::FILE* pipe = popen(command.c_str(), "r");
    std::vector<unsigned char> pixels;
    if (pipe == nullptr) {
        return pixels;
    }
    int kind = 0;
    int max_value = 0;
    // The header is "P<kind> width height maxval"; the one fgetc consumes the single whitespace
    // byte before the binary pixels.
    if (std::fscanf(pipe, "P%d %d %d %d", &kind, &size->x, &size->y, &max_value) == 4 &&
        std::fgetc(pipe) != EOF) {
        // Kind 5 is PGM with one byte per pixel; anything else is read as three bytes.
        const size_t channels = kind == 5 ? 1 : 3;
        pixels.resize(static_cast<size_t>(size->x) * size->y * channels);
        // The buffer shrinks to what fread actually returned, so a short output gives fewer bytes
        // than the size says.
        pixels.resize(std::fread(pixels.data(), 1, pixels.size(), pipe));
    }
    pclose(pipe);
    if (kind != 5) {
        return pixels;
    }
    std::vector<unsigned char> rgb;
    for (unsigned char grey : pixels) {
        // Each grey byte becomes three equal bytes, e.g. 77 becomes 77, 77, 77, to match the
        // decoder's RGB output.
        rgb.insert(rgb.end(), 3, grey);
    }
    return rgb;
}

JpegDisplayPicture decode_file(const std::string& path, const wxSize& shown) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        ADD_FAILURE() << path;
        return {};
    }
    // The callback ignores the file's size and always returns `shown`, so the decoder's reduction
    // depends only on the case's shown size.
    JpegDisplayPicture picture = decode_jpeg_for_display(file, [shown](wxSize) { return shown; });
    std::fclose(file);
    return picture;
}

class DisplayPictureTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Initialised once for the suite; the PNG handler is needed for the PNG picture read
        // through the toolkit.
        wxInitialize();
        wxImage::AddHandler(new wxPNGHandler);
    }
    static void TearDownTestSuite() {
        // Handlers are removed before the library is shut down.
        wxImage::CleanUpHandlers();
        wxUninitialize();
    }
    void SetUp() override {
        char pattern[] = "/tmp/imageharbor-display-XXXXXX";
        // mkdtemp replaces the Xs in place, so `pattern` then holds the real folder name.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing inside TearDown.
        fs::remove_all(folder_, ignored);
    }
    std::string path(const std::string& name) const { return folder_ + "/" + name; }

    std::string folder_;
};

} // namespace

TEST(PictureFit, ScalesDownKeepingProportionsWithTruncationAndNeverEnlarges) {
    struct Case {
        wxSize picture, area, expected;
    } cases[] = {
        {{1600, 1200}, {640, 480}, {640, 480}},
        {{300, 200}, {640, 480}, {300, 200}},    // fits: never enlarged
        {{640, 480}, {640, 480}, {640, 480}},    // exactly the area fits
        {{1200, 1600}, {640, 480}, {360, 480}},  // tall: the height decides
        {{1000, 333}, {640, 480}, {640, 213}},   // wide: 213.12 truncated
        {{700, 100}, {640, 480}, {640, 91}},     // only the width is too large
        {{100, 700}, {640, 480}, {68, 480}},     // only the height is too large
        // Same proportions but for rounding: both candidates fit, the larger wins.
        {{1601, 1201}, {640, 480}, {640, 480}},
        {{1599, 1201}, {640, 480}, {640, 480}},
        {{1201, 1601}, {480, 640}, {480, 640}},
        {{4000, 3000}, {0, 0}, {1, 1}},  // an area squeezed to nothing
        {{0, 0}, {640, 480}, {0, 0}},    // an unreadable picture stays empty
    };
    // For 1601 x 1201 in 640 x 480: width-led gives 640 x 480 (480.1 truncated), height-led 639 x
    // 480; both fit and the larger is expected.
    for (const Case& c : cases) {
        EXPECT_EQ(fitted_size(c.picture, c.area), c.expected)
            << c.picture << " in " << c.area;
    }
}

TEST(PictureFit, ViewerStartsWith640By480OrTheDisplayLess200) {
    const wxSize border(10, 10);
    // Both larger displays get 640 x 480 plus the 10-pixel border; the smaller ones get the
    // display less 200 in both directions, as 1024 x 600 giving 824 x 400 shows.
    EXPECT_EQ(initial_viewer_client_size({1280, 1024}, border), wxSize(650, 490));
    EXPECT_EQ(initial_viewer_client_size({1024, 768}, border), wxSize(650, 490));
    EXPECT_EQ(initial_viewer_client_size({800, 600}, border), wxSize(600, 400));
    EXPECT_EQ(initial_viewer_client_size({1024, 600}, border), wxSize(824, 400));
}

TEST(JpegReduction, LargestOfHalfQuarterEighthThatStillCoversTheShownSize) {
    struct Case {
        wxSize file, shown;
        int expected;
    } cases[] = {
        {{4000, 3000}, {640, 480}, 4},    // 1000 x 750; an eighth would be 500 x 375
        {{4000, 3000}, {4000, 3000}, 1},  // full size
        {{1600, 1200}, {640, 480}, 2},
        {{5120, 3840}, {640, 480}, 8},
        {{1279, 80}, {160, 10}, 8},   // 159.9 rounds up to 160
        {{1281, 80}, {162, 10}, 4},  // 160.1 rounds up to 161, one short
        {{300, 200}, {300, 200}, 1},
    };
    // Reduced sizes round up: 1279 / 8 = 159.875 becomes 160, which covers 160, while 1281 / 8 =
    // 160.125 becomes 161, short of 162, so 4 is taken.
    for (const Case& c : cases) {
        EXPECT_EQ(jpeg_reduction(c.file, c.shown), c.expected) << c.file << " shown " << c.shown;
    }
}

TEST_F(DisplayPictureTest, ScaledDecodingGivesTheSamePixelsAsDjpeg) {
    struct Case {
        const char* name;
        J_COLOR_SPACE space;
        bool progressive;
        wxSize shown;
        int reduction;
    } cases[] = {
        {"colour.jpg", JCS_RGB, false, {1000, 750}, 1},
        {"colour.jpg", JCS_RGB, false, {500, 375}, 2},
        {"colour.jpg", JCS_RGB, false, {250, 180}, 4},
        {"colour.jpg", JCS_RGB, false, {125, 93}, 8},
        {"progressive.jpg", JCS_RGB, true, {200, 150}, 4},
        {"grey.jpg", JCS_GRAYSCALE, false, {300, 200}, 2},
    };
    // Every case uses a 1000 x 750 file; shown 250 x 180 needs 1/4 (250 x 188), since 1/8 gives
    // only 125 x 94.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " 1/" + std::to_string(c.reduction));
        const std::string file = path(c.name);
        // A file is written once and shared by the later cases with the same name.
        if (!fs::exists(file)) {
            write_jpeg(file, 1000, 750, c.space, c.progressive);
        }
        const JpegDisplayPicture picture = decode_file(file, c.shown);
        // A decoding error stops the whole test, not only this case.
        ASSERT_EQ(picture.error, nullptr);
        EXPECT_EQ(picture.reduction, c.reduction);
        // The file size is always the full 1000 x 750, whatever the reduction.
        EXPECT_EQ(picture.file_size, wxSize(1000, 750));
        wxSize djpeg_size;
        const std::vector<unsigned char> expected = djpeg_pixels(file, c.reduction, &djpeg_size);
        ASSERT_FALSE(expected.empty()) << "djpeg failed";
        // Sizes are compared first because std::equal then reads as many bytes from the image as
        // djpeg produced.
        ASSERT_EQ(picture.image.GetSize(), djpeg_size);
        const unsigned char* pixels = picture.image.GetData();
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels));
    }
}

TEST_F(DisplayPictureTest, FitsToTheAreaOnlyWhenAskedAndKeepsTheFileSize) {
    // The large picture needs shrinking to 640 x 480; the small one already fits.
    write_jpeg(path("large.jpg"), 1600, 1200, JCS_RGB);
    write_jpeg(path("small.jpg"), 300, 200, JCS_RGB);
    struct Case {
        const char* name;
        bool fit;
        wxSize shown, file;
    } cases[] = {
        {"large.jpg", true, {640, 480}, {1600, 1200}},
        {"large.jpg", false, {1600, 1200}, {1600, 1200}},
        {"small.jpg", true, {300, 200}, {300, 200}},
        {"small.jpg", false, {300, 200}, {300, 200}},
    };
    for (const Case& c : cases) {
        const DisplayPicture picture = read_display_picture(path(c.name), {640, 480}, c.fit);
        EXPECT_EQ(picture.error, nullptr) << c.name;
        // Without fit the picture keeps its full size even when larger than the area.
        EXPECT_EQ(picture.image.GetSize(), c.shown) << c.name << " fit " << c.fit;
        EXPECT_EQ(picture.file_size, c.file) << c.name;
    }
    // The fitted picture is the picture: the chequered green channel still
    // alternates where the full-size picture does.
    const DisplayPicture fitted = read_display_picture(path("large.jpg"), {640, 480}, true);
    EXPECT_LT(fitted.image.GetGreen(3, 3), 100);  // the square at (0, 0) is dark
    EXPECT_GT(fitted.image.GetGreen(9, 3), 150);  // the one at (16, 0) light
}

TEST_F(DisplayPictureTest, DamagedFilesGiveAnErrorAndNoPicture) {
    write_jpeg(path("whole.jpg"), 64, 48, JCS_RGB);
    const std::vector<char> whole = file_bytes(path("whole.jpg"));
    std::vector<char> junk_after_start = {'\xFF', '\xD8', '\xFF', '\xE0', '\x00'};
    // Five leading bytes followed by filler up to 200 bytes.
    junk_after_start.resize(200, '\x5A');
    // Only the first 20 bytes, cut before the picture's data.
    std::vector<char> header_only(whole.begin(), whole.begin() + 20);
    // The frame header's height and width, made 0 x 0 and 60,000 x 60,000.
    std::vector<char> zero_size = whole;
    std::vector<char> huge = whole;
    // The first 0xFF 0xC0 pair is searched for; i + 9 below the size keeps the four rewritten
    // bytes inside the file.
    for (size_t i = 0; i + 9 < whole.size(); ++i) {
        if (whole[i] == '\xFF' && whole[i + 1] == '\xC0') {
            std::fill_n(zero_size.begin() + static_cast<long>(i) + 5, 4, '\0');
            for (size_t byte = i + 5; byte < i + 9; byte += 2) {
                // Each two-byte field gets the same high and low byte.
                huge[byte] = '\xEA';
                huge[byte + 1] = '\x60';
            }
            // Only the first match is changed.
            break;
        }
    }
    const std::pair<const char*, std::vector<char>> files[] = {
        {"empty.jpg", {}},
        {"text.jpg", {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}},
        {"junk.jpg", junk_after_start},
        {"header_only.jpg", header_only},
        {"zero_size.jpg", zero_size},
        {"huge.jpg", huge},  // refused before anything is allocated
    };
    for (const auto& [name, bytes] : files) {
        write_bytes(path(name), bytes);
        // Both with and without fit the read must fail the same way.
        for (bool fit : {false, true}) {
            const DisplayPicture picture = read_display_picture(path(name), {640, 480}, fit);
            EXPECT_NE(picture.error, nullptr) << name;
            EXPECT_FALSE(picture.image.IsOk()) << name;
            // A failed read reports no file size either.
            EXPECT_EQ(picture.file_size, wxSize(0, 0)) << name;
        }
    }
    const DisplayPicture missing = read_display_picture(path("missing.jpg"), {640, 480}, true);
    EXPECT_NE(missing.error, nullptr);
}

TEST_F(DisplayPictureTest, TruncatedPictureShowsWhatIsThere) {
    write_jpeg(path("whole.jpg"), 256, 192, JCS_RGB);
    std::vector<char> bytes = file_bytes(path("whole.jpg"));
    // Half the bytes of a 256 x 192 picture.
    bytes.resize(bytes.size() / 2);
    write_bytes(path("half.jpg"), bytes);
    const DisplayPicture picture = read_display_picture(path("half.jpg"), {640, 480}, true);
    // A truncated file is not an error; the decoder returns what it could read.
    EXPECT_EQ(picture.error, nullptr);
    EXPECT_EQ(picture.image.GetSize(), wxSize(256, 192));
    const DisplayPicture whole = read_display_picture(path("whole.jpg"), {640, 480}, true);
    // The first rows are whole; the missing ones come out mid-grey.
    const size_t row_bytes = 256 * 3;
    // The first 8 rows are compared byte for byte with the whole picture.
    EXPECT_TRUE(std::equal(whole.image.GetData(), whole.image.GetData() + 8 * row_bytes,
                           picture.image.GetData()));
    // The bottom-right pixel lies in the missing half and comes out as 128.
    EXPECT_EQ(picture.image.GetRed(255, 191), 128);
    EXPECT_EQ(picture.image.GetGreen(255, 191), 128);
}

TEST_F(DisplayPictureTest, CmykPicturesAreShownInRgb) {
    // As Adobe's programs store CMYK: inverted, with the Adobe marker that
    // libjpeg writes for CMYK.
    write_jpeg(path("cmyk.jpg"), 64, 64, JCS_CMYK);
    // Read without fit, at full 64 x 64.
    const DisplayPicture picture = read_display_picture(path("cmyk.jpg"), {640, 480}, false);
    ASSERT_EQ(picture.error, nullptr);
    ASSERT_EQ(picture.image.GetSize(), wxSize(64, 64));
    // At (40, 20) the stored channels are c=44, m=220 (light square), k=60:
    // red = 44 * 60 / 255, green = 220 * 60 / 255.
    EXPECT_NEAR(picture.image.GetRed(40, 20), 10, 6);
    // The tolerances leave room for JPEG loss around the exact values 10.4 and 51.8.
    EXPECT_NEAR(picture.image.GetGreen(40, 20), 51, 8);
}

TEST_F(DisplayPictureTest, OtherFormatsGoThroughTheToolkit) {
    wxImage png(120, 90);
    png.SetRGB(wxRect(0, 0, 120, 90), 10, 200, 30);
    ASSERT_TRUE(png.SaveFile(path("picture.png"), wxBITMAP_TYPE_PNG));
    // The PNG has no reduced decoding, so fit scales it: 120 x 90 in 60 x 60 gives 60 x 45.
    const DisplayPicture fitted = read_display_picture(path("picture.png"), {60, 60}, true);
    ASSERT_EQ(fitted.error, nullptr);
    EXPECT_EQ(fitted.file_size, wxSize(120, 90));
    EXPECT_EQ(fitted.image.GetSize(), wxSize(60, 45));
    // The picture is one colour, so scaling keeps green exactly 200.
    EXPECT_EQ(fitted.image.GetGreen(30, 20), 200);
}

TEST_F(DisplayPictureTest, ReadAheadIsUsedOnlyForTheSameRequestAndAnUnchangedFile) {
    write_jpeg(path("a.jpg"), 800, 600, JCS_RGB);
    write_jpeg(path("b.jpg"), 400, 300, JCS_RGB);
    // A request is the path, the area and whether to fit.
    const PictureRequest a{path("a.jpg"), {640, 480}, true};
    PicturePrefetch prefetch;

    prefetch.start(a);
    // A matching take returns the picture read ahead, fitted to 640 x 480.
    std::optional<DisplayPicture> taken = prefetch.take(a);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->image.GetSize(), wxSize(640, 480));
    // A second take of the same request finds nothing left.
    EXPECT_FALSE(prefetch.take(a).has_value()) << "used up";

    prefetch.start(a);
    // Differs only in fit, so the prefetched picture is not handed out.
    EXPECT_FALSE(prefetch.take({path("a.jpg"), {640, 480}, false}).has_value());
    prefetch.start(a);
    // Differs only in path.
    EXPECT_FALSE(prefetch.take({path("b.jpg"), {640, 480}, true}).has_value());

    // Rotated or replaced in the meantime: read again by the caller.
    prefetch.start(a);
    // The file changes after start, so take refuses the older picture.
    fs::copy_file(path("b.jpg"), path("a.jpg"), fs::copy_options::overwrite_existing);
    EXPECT_FALSE(prefetch.take(a).has_value());

    prefetch.start({path("gone.jpg"), {640, 480}, true});
    // A missing file leaves nothing to take.
    EXPECT_FALSE(prefetch.take({path("gone.jpg"), {640, 480}, true}).has_value());
}
