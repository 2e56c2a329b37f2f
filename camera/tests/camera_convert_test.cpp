// Raw pictures downloaded through the shared conversion, and copied back.
#include "camera/samples/raw_synthesis.h"
#include "camera/samples/sample_scenes.h"
#include "camera/tests/simulated_camera_fixture.h"

namespace {

// A small raw picture drawn by the demo code, stored on both media.
std::vector<uint8_t> SmallRaw() {
    std::vector<uint8_t> raw;
    EXPECT_TRUE(SynthesizeRaw(DrawSampleScene(SampleScene::ColourChart, 64, 48),
                              RawSynthesisOptions{}, &raw));
    return raw;
}

bool IsJpeg(const std::vector<uint8_t>& bytes) {
    return bytes.size() > 4 && bytes[0] == 0xFF && bytes[1] == 0xD8 &&
           bytes[bytes.size() - 2] == 0xFF && bytes[bytes.size() - 1] == 0xD9;
}

TEST_F(SimulatedCameraTest, ConvertsRawPicturesAndCopiesThemBack) {
    std::vector<uint8_t> raw = SmallRaw();
    WriteFile(dir_ / "card/DCIM/100_NOVA/IMG0012.RAW", raw);
    Configure("");
    Open();
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    int32_t picture = Find("IMG0012.RAW");

    // The raw file embedded on request makes the picture that much larger.
    fs::path plain = dir_ / "plain.jpg";
    fs::path attached = dir_ / "attached.jpg";
    ASSERT_EQ(storage_->DownloadFile(picture, plain.string(), 1), kStatusOk);
    ASSERT_EQ(storage_->DownloadFile(picture, attached.string(), 0x01000001), kStatusOk);
    EXPECT_TRUE(IsJpeg(ReadFile(plain)));
    EXPECT_GE(ReadFile(attached).size(), ReadFile(plain).size() + raw.size() / 4 * 4);

    // A damaged raw file (IMG0004.RAW holds no picture) is refused.
    EXPECT_EQ(storage_->DownloadFile(Find("IMG0004.RAW"), plain.string(), 1), kStatusDecodeFailed);

    // Copy-back: the card then holds the JPEG (without the attachment) instead.
    fs::path out = dir_ / "IMG0012.JPG";
    ASSERT_EQ(storage_->DownloadFile(picture, out.string(), 0x05000001), kStatusOk);
    EXPECT_FALSE(fs::exists(dir_ / "card/DCIM/100_NOVA/IMG0012.RAW"));
    EXPECT_FALSE(storage_->IsFileValid(picture));
    std::vector<uint8_t> on_camera = ReadFile(dir_ / "card/DCIM/100_NOVA/IMG0012.JPG");
    EXPECT_TRUE(IsJpeg(on_camera));
    EXPECT_LT(on_camera.size() + raw.size() / 2, ReadFile(attached).size());
}

// A full-size plain raw picture is longer than a first-generation reply
// sized by a missing length would be.
TEST_F(SimulatedCameraTest, FirstGenerationDownloadsAFullSizeRawPicture) {
    std::vector<uint8_t> raw;
    ASSERT_TRUE(SynthesizeRaw(DrawSampleScene(SampleScene::ColourChart, 1286, 1028),
                              RawSynthesisOptions{}, &raw));
    WriteFile(dir_ / "card/DCIM/100_NOVA/IMG0012.RAW", raw);
    Configure("camera.generation = 1\n", 4096);
    Open();
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    fs::path out = dir_ / "IMG0012.JPG";
    ASSERT_EQ(storage_->DownloadFile(Find("IMG0012.RAW"), out.string(), 1), kStatusOk);
    EXPECT_TRUE(IsJpeg(ReadFile(out)));
}

TEST_F(SimulatedCameraTest, FirstGenerationKeepsItsRawPictureOnCopyBack) {
    std::vector<uint8_t> raw = SmallRaw();
    WriteFile(dir_ / "card/DCIM/100_NOVA/IMG0012.RAW", raw);
    Configure("camera.generation = 1\n");
    Open();
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    fs::path out = dir_ / "IMG0012.JPG";
    ASSERT_EQ(storage_->DownloadFile(Find("IMG0012.RAW"), out.string(), 0x04000001), kStatusOk);
    EXPECT_TRUE(IsJpeg(ReadFile(out)));
    EXPECT_EQ(ReadFile(dir_ / "card/DCIM/100_NOVA/IMG0012.RAW"), raw);
    EXPECT_TRUE(storage_->IsFileValid(Find("IMG0012.RAW")));
}

} // namespace
