// The reader of make-raw's input pictures, against PNG files written by
// libpng and JPEG files written by cjpeg.
#include "camera/samples/picture_reader.h"
#include "camera/samples/tests/temp_folder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class PictureReaderTest : public TempFolderTest {
  protected:
    // Writes pixels of the given libpng format (PNG_FORMAT_RGB, _GA, ...).
    std::string WritePng(const std::string& name, uint32_t width, uint32_t height, uint32_t format,
                         const std::vector<uint8_t>& pixels) {
        // The simplified libpng API expects a zeroed png_image with version set before the size
        // and format are filled in.
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = width;
        image.height = height;
        image.format = format;
        std::string path = Path(name);
        // A row stride of 0 means rows are packed with no padding, which matches the vector that
        // callers pass.
        EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr));
        return path;
    }

    // A JPEG of the picture made by cjpeg, the IJG command-line encoder.
    std::string WriteJpeg(const std::string& name, const RgbPicture& picture,
                          const std::string& cjpeg_options) {
        // Writes a binary PPM (P6 header, then raw RGB bytes) for cjpeg to read. The stream is
        // closed before the command runs so all bytes reach the disk.
        std::string ppm = Path(name + ".ppm");
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << picture.width << " " << picture.height << "\n255\n";
        out.write(reinterpret_cast<const char*>(picture.rgb.data()),
                  std::streamsize(picture.rgb.size()));
        out.close();
        std::string jpeg = Path(name);
        std::string command = "cjpeg " + cjpeg_options + " -outfile '" + jpeg + "' '" + ppm + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return jpeg;
    }

    static std::vector<uint8_t> Bytes(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }

    // 32 x 16 pixels in two 16 x 16 blocks of flat colour.
    static RgbPicture TwoBlocks() {
        // Two flat blocks with a sharp edge at x = 16, so lossy JPEG error stays small inside the
        // blocks.
        RgbPicture picture(32, 16);
        for (uint32_t y = 0; y < 16; ++y) {
            for (uint32_t x = 0; x < 32; ++x) {
                uint8_t* p = picture.At(x, y);
                p[0] = x < 16 ? 200 : 30;
                p[1] = x < 16 ? 40 : 120;
                p[2] = x < 16 ? 50 : 220;
            }
        }
        return picture;
    }
};

TEST_F(PictureReaderTest, ReadsRgbPngExactly) {
    // i * 37 + 11 wraps in uint8_t and gives varied bytes. PNG is lossless and a 5-pixel row is 15
    // packed bytes, so the read must match exactly.
    std::vector<uint8_t> pixels(5 * 3 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = uint8_t(i * 37 + 11);
    }
    RgbPicture picture;
    ASSERT_EQ(ReadPictureFile(WritePng("rgb.png", 5, 3, PNG_FORMAT_RGB, pixels), &picture),
              PictureReadStatus::Ok);
    EXPECT_EQ(picture.width, 5u);
    EXPECT_EQ(picture.height, 3u);
    EXPECT_EQ(picture.rgb, pixels);
}

TEST_F(PictureReaderTest, ShowsTransparentPngPartsOnWhite) {
    // Grey with alpha: an opaque grey pixel and a fully transparent one.
    RgbPicture picture;
    // In GA order the pixels are (grey 100, alpha 255) and (grey 0, alpha 0). The opaque one
    // expands to three equal channels and the transparent one becomes white.
    ASSERT_EQ(ReadPictureFile(WritePng("ga.png", 2, 1, PNG_FORMAT_GA, {100, 255, 0, 0}), &picture),
              PictureReadStatus::Ok);
    EXPECT_EQ(picture.rgb, (std::vector<uint8_t>{100, 100, 100, 255, 255, 255}));
}

TEST_F(PictureReaderTest, ReadsColourAndGreyJpeg) {
    const RgbPicture source = TwoBlocks();
    RgbPicture colour;
    // -sample 1x1 turns off chroma subsampling so the colour edge keeps its sharpness; every byte
    // must then be within 8 levels of the source.
    ASSERT_EQ(ReadPictureFile(WriteJpeg("colour.jpg", source, "-quality 95 -sample 1x1"), &colour),
              PictureReadStatus::Ok);
    ASSERT_EQ(colour.width, 32u);
    ASSERT_EQ(colour.height, 16u);
    for (size_t i = 0; i < source.rgb.size(); ++i) {
        ASSERT_NEAR(colour.rgb[i], source.rgb[i], 8) << "byte " << i;
    }
    RgbPicture grey;
    // A greyscale JPEG must come back with R, G and B equal in every pixel.
    ASSERT_EQ(ReadPictureFile(WriteJpeg("grey.jpg", source, "-grayscale"), &grey),
              PictureReadStatus::Ok);
    for (size_t i = 0; i < grey.rgb.size(); i += 3) {
        ASSERT_EQ(grey.rgb[i], grey.rgb[i + 1]);
        ASSERT_EQ(grey.rgb[i], grey.rgb[i + 2]);
    }
}

TEST_F(PictureReaderTest, RefusesWhatIsNotAWholePicture) {
    const std::string png =
        WritePng("whole.png", 16, 16, PNG_FORMAT_RGB, std::vector<uint8_t>(16 * 16 * 3, 90));
    const std::string jpeg = WriteJpeg("whole.jpg", TwoBlocks(), "-quality 90");
    std::vector<uint8_t> png_bytes = Bytes(png);
    std::vector<uint8_t> jpeg_bytes = Bytes(jpeg);

    // A frame size beyond the reader's limit: SOF0 holds height and width
    // big-endian at offsets 5 and 7 after its marker.
    std::vector<uint8_t> huge = jpeg_bytes;
    // Scanning starts after the two-byte SOI marker. i + 9 < size guarantees that bytes i + 5..i +
    // 8 exist, and only the first SOF0 is patched.
    for (size_t i = 2; i + 9 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = huge[i + 7] = 0x9C; // 40000
            huge[i + 6] = huge[i + 8] = 0x40;
            break;
        }
    }
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        PictureReadStatus expected;
    } cases[] = {
        {"text.png", {'h', 'e', 'l', 'l', 'o'}, PictureReadStatus::NotAPicture},
        {"empty.jpg", {}, PictureReadStatus::NotAPicture},
        {"cut.png",
         std::vector<uint8_t>(png_bytes.begin(), png_bytes.begin() + png_bytes.size() / 2),
         PictureReadStatus::Damaged},
        {"cut.jpg",
         std::vector<uint8_t>(jpeg_bytes.begin(), jpeg_bytes.begin() + jpeg_bytes.size() * 2 / 3),
         PictureReadStatus::Damaged},
        {"huge.jpg", huge, PictureReadStatus::TooLarge},
    };
    // Each case is written to disk and read. Besides the status, a failed read must leave no
    // partial pixels in picture.rgb.
    for (const auto& c : cases) {
        WriteBytes(Path(c.name), c.bytes);
        RgbPicture picture;
        EXPECT_EQ(ReadPictureFile(Path(c.name), &picture), c.expected) << c.name;
        EXPECT_TRUE(picture.rgb.empty()) << c.name;
    }
    RgbPicture picture;
    // Both a missing file and a directory count as unopenable, not as damaged pictures.
    EXPECT_EQ(ReadPictureFile(Path("missing.png"), &picture), PictureReadStatus::CannotOpen);
    EXPECT_EQ(ReadPictureFile(dir_.string(), &picture), PictureReadStatus::CannotOpen);
}

} // namespace
