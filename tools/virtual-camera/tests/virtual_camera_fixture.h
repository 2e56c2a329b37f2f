// Simulated cameras in temporary folders, plugged into a virtual USB bus
// that this test process serves.
#ifndef TOOLS_VIRTUAL_CAMERA_TESTS_VIRTUAL_CAMERA_FIXTURE_H
#define TOOLS_VIRTUAL_CAMERA_TESTS_VIRTUAL_CAMERA_FIXTURE_H

#include "camera/samples/picture_reader.h"
#include "tools/virtual-camera/virtual_usb_bus.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

inline std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
    return bytes;
}

inline std::vector<uint8_t> ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Two downloads of the same picture: the same pixels (the EXIF dates may
// differ by a second).
inline void ExpectSamePicture(const fs::path& picture, const fs::path& expected) {
    RgbPicture read;
    RgbPicture wanted;
    ASSERT_EQ(ReadPictureFile(picture.string(), &read), PictureReadStatus::Ok) << picture;
    ASSERT_EQ(ReadPictureFile(expected.string(), &wanted), PictureReadStatus::Ok) << expected;
    EXPECT_GT(read.width, 40u) << picture;
    EXPECT_EQ(read.width, wanted.width) << picture;
    EXPECT_EQ(read.rgb, wanted.rgb) << picture;
}

// A camera folder with small media (quick to synthesise) and camera.conf
// made of `lines`; removed afterwards.
class CameraFolder {
  public:
    explicit CameraFolder(const std::vector<std::string>& lines = {}) {
        std::string pattern = (fs::temp_directory_path() / "virtual-camera-XXXXXX").string();
        dir_ = mkdtemp(pattern.data());
        fs::create_directories(dir_ / "internal");
        fs::create_directories(dir_ / "card");
        std::ofstream conf(dir_ / "camera.conf");
        conf << "# zarnstuff Configuration File\n"
             << "camera.internal.size_kib = 256\ncamera.card.size_kib = 512\n";
        for (const std::string& line : lines)
            conf << line << "\n";
    }
    ~CameraFolder() { fs::remove_all(dir_); }
    CameraFolder(const CameraFolder&) = delete;
    CameraFolder& operator=(const CameraFolder&) = delete;

    void AddFile(const std::string& medium_path, const std::vector<uint8_t>& bytes) const {
        fs::create_directories((dir_ / medium_path).parent_path());
        std::ofstream file(dir_ / medium_path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    const fs::path& dir() const { return dir_; }

  private:
    fs::path dir_;
};

class VirtualBusTest : public testing::Test {
  protected:
    void SetUp() override { NewBus(); }
    // One test bed at a time: the old one's end would clear the new one's
    // environment.
    void NewBus() {
        bus_.reset();
        std::string error;
        bus_ = vusb::VirtualUsbBus::Create(&error);
        ASSERT_TRUE(bus_) << error;
    }
    int Plug(const CameraFolder& camera, vusb::Port port = {}) {
        std::string error;
        int number = bus_->Plug(camera.dir().string(), port, &error);
        EXPECT_GE(number, 0) << error;
        return number;
    }

    std::unique_ptr<vusb::VirtualUsbBus> bus_;
};

#endif
