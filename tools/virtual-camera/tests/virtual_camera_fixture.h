// Simulated cameras in temporary folders, plugged into a virtual USB bus
// that this test process serves.
#ifndef TOOLS_VIRTUAL_CAMERA_TESTS_VIRTUAL_CAMERA_FIXTURE_H
#define TOOLS_VIRTUAL_CAMERA_TESTS_VIRTUAL_CAMERA_FIXTURE_H

#include "camera/samples/picture_reader.h"
#include "camera/sim/tests/camera_folder.h"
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
        int number = bus_->Plug(camera.path().string(), port, &error);
        EXPECT_GE(number, 0) << error;
        return number;
    }

    std::unique_ptr<vusb::VirtualUsbBus> bus_;
};

#endif
