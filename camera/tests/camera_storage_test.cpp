// The camera's storage through the simulated camera of both generations:
// file lists, reading, writing, deleting, formatting and downloading.
#include "camera/camera_context.h"
#include "camera/camera_status.h"
#include "camera/camera_storage.h"
#include "camera/tests/simulated_camera_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

TEST_F(SimulatedCameraTest, SecondGenerationListsBothVolumes) {
    Configure("camera.card.partitioned = 1\n");
    Open();
    // Before the first Refresh there is no list, so the count is -1 rather than 0.
    EXPECT_EQ(storage_->GetFileCount(), -1);
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    std::vector<std::string> lines;
    for (int32_t i = 1; i <= storage_->GetFileCount(); ++i) {
        lines.push_back(std::to_string(storage_->GetFileMedium(i)) + " " +
                        std::to_string(storage_->GetFileKind(i)) + " " +
                        std::to_string(storage_->GetFileSize(i)) + " " + storage_->GetFileName(i) +
                        " " + storage_->GetFilePath(i));
    }
    // Folder order on the volume follows the simulated camera's synthesis,
    // so compare as a set.
    std::sort(lines.begin(), lines.end());
    // Each line reads medium, kind, size, name and camera path; roots and folders carry size -1,
    // and roots have an empty path.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "1 1 -1 Flash ",
                         "1 2 -1 100_NOVA \\DCIM\\100_NOVA",
                         "1 2 -1 DCIM \\DCIM",
                         "1 4 4000 IMG0004.RAW \\DCIM\\100_NOVA\\IMG0004.RAW",
                         "2 1 -1 Card ",
                         "2 2 -1 100_NOVA \\DCIM\\100_NOVA",
                         "2 2 -1 DCIM \\DCIM",
                         "2 3 10 MISC.TXT \\MISC.TXT",
                         "2 3 300 IMG0003.JPG \\DCIM\\IMG0003.JPG",
                         "2 4 5000 IMG0001.RAW \\DCIM\\100_NOVA\\IMG0001.RAW",
                         "2 6 1200 IMG0002.JPG \\DCIM\\100_NOVA\\IMG0002.JPG",
                     }));
    EXPECT_EQ(storage_->CountFiles(kMediumCard, kFileKindRaw), 1);
    EXPECT_EQ(storage_->CountFiles(kMediumCard, kFileKindJpeg), 1);
    EXPECT_EQ(storage_->CountFiles(kMediumInternal, kFileKindRaw), 1);
    // Valid indices run from 1 to the count, so both 0 and count+1 fall outside.
    EXPECT_FALSE(storage_->IsFileValid(0));
    EXPECT_TRUE(storage_->IsFileValid(storage_->GetFileCount()));
    EXPECT_FALSE(storage_->IsFileValid(storage_->GetFileCount() + 1));
}

// Each fault cuts the camera off at a different point of the refresh; every one must fail with a
// transfer status and leave no card pictures listed.
TEST_F(SimulatedCameraTest, CameraThatStopsAnsweringDuringTheListFailsTheRefresh) {
    // Transfers 1-6 read the device information and settings, 7-9 the
    // internal memory's storage status; its sectors and the card follow.
    const char* const faults[] = {"camera.fault.unplug_after = 3", "camera.fault.unplug_after = 6",
                                  "camera.fault.unplug_after = 8", "camera.fault.unplug_after = 10",
                                  "camera.fault.stall = 8"};
    for (const char* fault : faults) {
        SCOPED_TRACE(fault);
        Configure(std::string(fault) + "\n");
        Open();
        const int32_t status = storage_->Refresh();
        EXPECT_TRUE(IsTransferFailure(status)) << std::hex << status;
        EXPECT_EQ(storage_->CountFiles(kMediumCard, kFileKindRaw), 0);
    }
    // A camera that refuses the storage status answers: its media are absent.
    Configure("camera.fault.refuse = 0x59\n");
    Open();
    // The refusal is not a transfer failure, so Refresh still succeeds; a count of 0 means that
    // not even a root was added.
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    EXPECT_EQ(storage_->GetFileCount(), 0);
}

TEST_F(SimulatedCameraTest, DownloadCopiesJpegPicturesAndRefusesOtherKinds) {
    Configure("");
    Open();
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    fs::path out = dir_ / "out.jpg";
    ASSERT_EQ(storage_->DownloadFile(Find("IMG0002.JPG"), out.string(), 1), kStatusOk);
    EXPECT_EQ(ReadFile(out), Bytes(1200, 2));

    // Refused kinds are rejected before any exchange, so the counter read here must not move.
    uint32_t tags = context_->tag_counter();
    EXPECT_EQ(storage_->DownloadFile(Find("100_NOVA"), out.string(), 1), kStatusNotDownloadable);
    EXPECT_EQ(storage_->DownloadFile(Find("MISC.TXT"), out.string(), 1), kStatusNotDownloadable);
    EXPECT_EQ(storage_->DownloadFile(0, out.string(), 1), kStatusNotDownloadable);
    EXPECT_EQ(context_->tag_counter(), tags); // nothing was sent
    // Even a valid picture fails when the local output folder does not exist.
    EXPECT_EQ(storage_->DownloadFile(Find("IMG0002.JPG"), (dir_ / "no/such/x.jpg").string(), 1),
              kStatusWriteFailed);
}

TEST_F(SimulatedCameraTest, ReadWriteAndChangeFolder) {
    Configure("");
    Open();
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    std::vector<uint8_t> buffer(8192);
    size_t count = 0;
    // The count equals the entry's size of 10, not a rounded transfer size.
    ASSERT_EQ(storage_->ReadFileData(Find("MISC.TXT"), buffer.data(), buffer.size(), &count),
              kStatusOk);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10), Bytes(10, 4));
    // Roots are refused by kind before anything is sent.
    EXPECT_EQ(storage_->ReadFileData(Find("Card"), buffer.data(), buffer.size(), &count),
              kStatusBadFileIndex);
    // The 5000-byte raw file does not fit in 100 bytes, so the size check refuses it.
    EXPECT_EQ(storage_->ReadFileData(Find("IMG0001.RAW"), buffer.data(), 100, &count),
              kStatusFileTooLarge);

    std::string name;
    // The walk enters DCIM and then 100_NOVA, and name keeps only the last component.
    EXPECT_EQ(storage_->ChangeFolder(kMediumCard, "\\DCIM\\100_NOVA\\IMG0001.RAW", false, &name),
              kStatusOk);
    EXPECT_EQ(name, "IMG0001.RAW");
    // Without create, the missing NOPE folder ends the walk with the camera's refusal.
    EXPECT_EQ(storage_->ChangeFolder(kMediumCard, "\\NOPE\\X.JPG", false, &name),
              kStatusCameraRefused);

    std::vector<uint8_t> data = Bytes(777, 9);
    // NEW_ONE does not exist yet; writing creates it because writes pass create.
    ASSERT_EQ(storage_->WriteFileData(kMediumCard, "\\DCIM\\NEW_ONE\\X.JPG", data.data(),
                                      data.size(), &count),
              kStatusOk);
    EXPECT_EQ(count, 777u);
    EXPECT_EQ(ReadFile(dir_ / "card/DCIM/NEW_ONE/X.JPG"), data);
}

TEST_F(SimulatedCameraTest, DeletingFilesAndClearingMedia) {
    Configure("");
    Open();
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    // IMG0004.RAW lies on internal memory, so the card stays untouched for the next step.
    int32_t raw = Find("IMG0004.RAW");
    ASSERT_EQ(storage_->DeleteFile(raw), kStatusOk);
    EXPECT_FALSE(storage_->IsFileValid(raw));
    // A deleted entry keeps its index but answers with an empty name and kStatusBadFileIndex.
    EXPECT_EQ(storage_->GetFileName(raw), "");
    EXPECT_EQ(storage_->GetFileKind(raw), kStatusBadFileIndex);
    EXPECT_EQ(storage_->GetFileMedium(raw), kStatusBadFileIndex);
    EXPECT_FALSE(fs::exists(dir_ / "internal/DCIM/100_NOVA/IMG0004.RAW"));
    // Deleting the same index a second time is refused.
    EXPECT_EQ(storage_->DeleteFile(raw), kStatusBadFileIndex);

    // Pictures go, other files stay.
    ASSERT_EQ(storage_->DeleteAllImages(kMediumCard), kStatusOk);
    EXPECT_FALSE(fs::exists(dir_ / "card/DCIM/100_NOVA/IMG0001.RAW"));
    EXPECT_FALSE(fs::exists(dir_ / "card/DCIM/100_NOVA/IMG0002.JPG"));
    EXPECT_TRUE(fs::exists(dir_ / "card/DCIM/IMG0003.JPG"));
    EXPECT_TRUE(fs::exists(dir_ / "card/MISC.TXT"));
    EXPECT_EQ(storage_->CountFiles(kMediumCard, kFileKindRaw), 0);

    ASSERT_EQ(storage_->FormatMedium(kMediumCard), kStatusOk);
    // Unlike DeleteAllImages, formatting empties the card folder entirely, other files included.
    EXPECT_TRUE(fs::is_empty(dir_ / "card"));
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    // After the refresh, not even other files remain listed on the card.
    EXPECT_EQ(storage_->CountFiles(kMediumCard, kFileKindOther), 0);
}

// On a write-protected card the camera refuses, yet the entry is already marked deleted while the
// file stays.
TEST_F(SimulatedCameraTest, RefusedDeletionStillMarksTheEntry) {
    Configure("camera.card.write_protected = 1\n");
    Open();
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    int32_t raw = Find("IMG0001.RAW");
    EXPECT_EQ(storage_->DeleteFile(raw), kStatusCameraRefused);
    EXPECT_FALSE(storage_->IsFileValid(raw));
    EXPECT_TRUE(fs::exists(dir_ / "card/DCIM/100_NOVA/IMG0001.RAW"));
}

TEST_F(SimulatedCameraTest, FirstGenerationListsPicturesByMedium) {
    Configure("camera.generation = 1\n");
    Open();
    ASSERT_EQ(storage_->Refresh(), kStatusOk);
    // Internal memory first; every record is a raw picture, whatever its name.
    ASSERT_GE(storage_->GetFileCount(), 4);
    EXPECT_EQ(storage_->GetFileName(1), "Internal");
    EXPECT_EQ(storage_->GetFileKind(1), kFileKindRoot);
    // Roots are found by name just like files, so Find also works for Card.
    int32_t card = Find("Card");
    ASSERT_GT(card, 0);
    EXPECT_EQ(storage_->GetFileMedium(card), kMediumCard);
    int32_t jpeg = Find("IMG0002.JPG");
    ASSERT_GT(jpeg, 0);
    EXPECT_EQ(storage_->GetFileKind(jpeg), kFileKindRaw);
    // First-generation entries carry no camera path.
    EXPECT_EQ(storage_->GetFilePath(jpeg), "");
    EXPECT_EQ(storage_->GetFileSize(Find("IMG0001.RAW")), 5000);

    std::vector<uint8_t> buffer(context_->transfer_capacity());
    size_t count = 0;
    ASSERT_EQ(storage_->ReadFileData(Find("IMG0001.RAW"), buffer.data(), buffer.size(), &count),
              kStatusOk);
    // The reply is read in whole blocks, so count is a multiple of 32768 and at least the
    // 5000-byte file.
    EXPECT_EQ(count % 32768, 0u);
    EXPECT_GE(count, 5000u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 5000), Bytes(5000, 1));

    size_t written = 0;
    // The first generation refuses writes before touching the camera.
    EXPECT_EQ(storage_->WriteFileData(kMediumCard, "\\X.JPG", buffer.data(), 10, &written),
              kStatusWrongGeneration);
    // Deleting one picture sends the command and removes the file from the card folder.
    ASSERT_EQ(storage_->DeleteFile(Find("IMG0001.RAW")), kStatusOk);
    EXPECT_FALSE(fs::exists(dir_ / "card/DCIM/100_NOVA/IMG0001.RAW"));
    // Clearing a medium refreshes the list.
    ASSERT_EQ(storage_->DeleteAllImages(kMediumInternal), kStatusOk);
    EXPECT_EQ(storage_->CountFiles(kMediumInternal, kFileKindRaw), 0);
    EXPECT_EQ(storage_->CountFiles(kMediumCard, kFileKindRaw), 2); // IMG0002.JPG, MISC.TXT
}

// The cases put firmware on both sides of the 0x2070 bound and vary the model byte; FormatMedium
// and DeleteAllImages must both give the same answer.
TEST_F(SimulatedCameraTest, FirstGenerationBootLoaderMayNotClearMedia) {
    struct Case {
        const char* conf;
        int32_t status;
    };
    for (const Case& c :
         {Case{"camera.model_byte = 0x82\ncamera.firmware_version = 0x2070\n", kStatusNotPermitted},
          Case{"camera.model_byte = 0x81\ncamera.firmware_version = 0x2000\n", kStatusNotPermitted},
          Case{"camera.model_byte = 0x82\ncamera.firmware_version = 0x206F\n", kStatusOk}}) {
        Configure(std::string("camera.generation = 1\n") + c.conf);
        Open();
        // The Refresh result is not checked; only the permission answers are compared.
        storage_->Refresh();
        EXPECT_EQ(storage_->FormatMedium(kMediumInternal), c.status) << c.conf;
        EXPECT_EQ(storage_->DeleteAllImages(kMediumInternal), c.status) << c.conf;
    }
}

} // namespace
