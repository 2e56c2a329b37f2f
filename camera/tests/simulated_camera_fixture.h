// A simulated camera in a temporary folder, with pictures on both media,
// for the storage and conversion tests.
#ifndef CAMERA_TESTS_SIMULATED_CAMERA_FIXTURE_H
#define CAMERA_TESTS_SIMULATED_CAMERA_FIXTURE_H

#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/camera_storage.h"
#include "camera/sim/tests/camera_folder.h"
#include "connect/pipeline_converter.h"
#include "connect/simulated_transport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

// Byte i is (i * 31 + seed) truncated to 8 bits, so seed 1 gives 1, 32, 63, 94, and files written
// with different seeds differ from their first byte.
inline std::vector<uint8_t> Bytes(size_t size, uint8_t seed) {
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<uint8_t>(i * 31 + seed);
    }
    return bytes;
}

// A camera folder: pictures on the card and in internal memory.
class SimulatedCameraTest : public testing::Test {
  protected:
    // Card files sit in a numbered subfolder, directly in DCIM, and outside DCIM, and one RAW file
    // goes in internal memory; each file has its own size.
    void SetUp() override {
        WriteFile(dir_ / "card/DCIM/100_NOVA/IMG0001.RAW", Bytes(5000, 1));
        WriteFile(dir_ / "card/DCIM/100_NOVA/IMG0002.JPG", Bytes(1200, 2));
        WriteFile(dir_ / "card/DCIM/IMG0003.JPG", Bytes(300, 3));
        WriteFile(dir_ / "card/MISC.TXT", Bytes(10, 4));
        WriteFile(dir_ / "internal/DCIM/100_NOVA/IMG0004.RAW", Bytes(4000, 5));
    }

    // Rewrites camera.conf on each call. `lines` is appended verbatim after the fixed size lines,
    // so each entry in it must end with its own newline.
    void Configure(const std::string& lines, int card_kib = 1024) {
        std::ofstream(dir_ / "camera.conf") << "# zarnstuff Configuration File\n"
                                            << "camera.card.size_kib = " << card_kib << "\n"
                                            << "camera.internal.size_kib = 512\n"
                                            << lines;
    }
    // ASSERT_TRUE returns from this function on failure, leaving context_ and storage_ null. The
    // storage is built on *context_, and context_ is declared before storage_, so it is destroyed
    // after it.
    void Open() {
        std::string error;
        std::unique_ptr<SimulatedTransport> transport =
            SimulatedTransport::Open(dir_.string(), &error);
        ASSERT_TRUE(transport) << error;
        context_ = std::make_unique<CameraContext>(std::move(transport));
        storage_ = std::make_unique<CameraStorage>(*context_, ConvertWithPipeline);
    }
    // File indices run from 1 to GetFileCount inclusive. The first index whose name matches is
    // returned, or -1 when none does.
    int32_t Find(const std::string& name) {
        for (int32_t i = 1; i <= storage_->GetFileCount(); ++i) {
            if (storage_->GetFileName(i) == name) {
                return i;
            }
        }
        return -1;
    }

    CameraFolder folder_;
    // Members are initialised in declaration order, so folder_ must stay declared above this
    // reference.
    const fs::path& dir_ = folder_.path();
    std::unique_ptr<CameraContext> context_;
    std::unique_ptr<CameraStorage> storage_;
};

#endif
