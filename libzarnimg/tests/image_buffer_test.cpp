/*
 * Tests the life cycle of the image record. image_create gives a zeroed record with an empty
 * metadata list, image_alloc sizes the pixel array and two side arrays from the dimensions and two
 * counts, image_copy duplicates a record, and image_free releases it. Each record is held in a
 * unique_ptr whose deleter calls image_free, so it is released even when an ASSERT leaves a test
 * early. Failures are checked through the libzarnerror error list, which is reset before anything
 * is counted.
 */
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Lets std::unique_ptr release records through image_free instead of delete. image_free's return
// value is dropped here.
struct ImageDeleter {
    void operator()(image_buffer* img) const { image_free(img); }
};
using ImagePtr = std::unique_ptr<image_buffer, ImageDeleter>;

TEST(ImageBuffer, CreateGivesAnEmptyRecordWithRoomForTenEntries) {
    ImagePtr img(image_create());
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->type, 0);
    EXPECT_EQ(img->width, 0u);
    EXPECT_EQ(img->height, 0u);
    EXPECT_EQ(img->pixels, nullptr);
    EXPECT_EQ(img->dark, nullptr);
    EXPECT_EQ(img->fpn, nullptr);
    EXPECT_EQ(img->raw_bytes, nullptr);
    EXPECT_EQ(img->text, nullptr);
    ASSERT_NE(img->metadata, nullptr);
    EXPECT_EQ(img->metadata->count, 0u);
    // A fresh metadata list starts with no entries and ten free slots.
    EXPECT_EQ(img->metadata->free, 10);
}

// The loops touch pixels over width*height entries (6*4 = 24), dark over dark_count*height entries
// (3*4 = 12) and fpn over 6 entries, one per column.
TEST(ImageBuffer, AllocSizesTheSideArraysByTheNewDimensions) {
    ImagePtr img(image_create());
    ASSERT_EQ(image_alloc(img.get(), 6, 4, 3, 1), 1);
    EXPECT_EQ(img->width, 6u);
    EXPECT_EQ(img->height, 4u);
    EXPECT_EQ(img->dark_count, 3);
    EXPECT_EQ(img->fpn_count, 1);
    // Touch every element so ASan catches a short array.
    for (int i = 0; i < 6 * 4; ++i)
        img->pixels[i] = uint32_t(i);
    for (int i = 0; i < 3 * 4; ++i)
        img->dark[i] = -i;
    for (int i = 0; i < 6; ++i)
        img->fpn[i] = i;

    // Growing keeps the existing pixels.
    ASSERT_EQ(image_alloc(img.get(), 6, 8, 3, 1), 1);
    for (int i = 0; i < 6 * 4; ++i)
        ASSERT_EQ(img->pixels[i], uint32_t(i));
    // After height grows to 8, dark must hold 3*8 = 24 entries.
    for (int i = 0; i < 3 * 8; ++i)
        img->dark[i] = i;
}

// Zero dimensions and counts make image_alloc drop all three arrays and every size. The deleter
// still frees the emptied record at the end of scope.
TEST(ImageBuffer, AllocOfZeroReleasesEverythingAndStaysFreeable) {
    ImagePtr img(image_create());
    ASSERT_EQ(image_alloc(img.get(), 5, 5, 2, 1), 1);
    ASSERT_EQ(image_alloc(img.get(), 0, 0, 0, 0), 1);
    EXPECT_EQ(img->pixels, nullptr);
    EXPECT_EQ(img->dark, nullptr);
    EXPECT_EQ(img->fpn, nullptr);
    EXPECT_EQ(img->width, 0u);
    EXPECT_EQ(img->height, 0u);
    EXPECT_EQ(img->dark_count, 0);
    EXPECT_EQ(img->fpn_count, 0);
}

// Each failing call must return 0 and leave a record tagged "zarnimg" under "image_alloc". The
// cases are a 0xFFFFFFFF by 0xFFFFFFFF size, a negative dark_count, and a null record. Afterwards
// the earlier 4x4 size must still stand.
TEST(ImageBuffer, AllocRefusesASizeThatCannotExistAndKeepsTheRecordValid) {
    error_list_reset();
    ImagePtr img(image_create());
    ASSERT_EQ(image_alloc(img.get(), 4, 4, 0, 0), 1);
    EXPECT_EQ(error_count(), 0);
    const struct {
        image_buffer* record;
        uint32_t side;
        int32_t dark_count;
        const char* message;
    } failures[] = {
        {img.get(), 0xFFFFFFFFu, 0, "No memory available"},
        {img.get(), 4, -1, "Invalid arguments"},
        {nullptr, 4, 0, "Null pointer"},
    };
    for (const auto& f : failures) {
        // last_error is cleared before every call, yet error_count still reaches 3 below, so that
        // reset does not shrink the count.
        last_error_reset();
        EXPECT_EQ(image_alloc(f.record, f.side, f.side, f.dark_count, 0), 0);
        EXPECT_STREQ(last_error().tag, "zarnimg");
        EXPECT_STREQ(last_error().operation, "image_alloc");
        EXPECT_STREQ(last_error().message, f.message);
    }
    EXPECT_EQ(error_count(), 3);
    EXPECT_EQ(img->width, 4u);
    EXPECT_EQ(img->height, 4u);
}

// The copy takes type, the raw attachment kind and sizes, the three arrays and the metadata
// entries. raw_bytes and text stay null in the copy.
TEST(ImageBuffer, CopyTakesArraysAndMetadataButNotTheAttachmentOrText) {
    ImagePtr src(image_create());
    ASSERT_EQ(image_alloc(src.get(), 3, 2, 2, 1), 1);
    src->type = IMAGE_BAYER12;
    for (int i = 0; i < 6; ++i)
        src->pixels[i] = uint32_t(16 * i);
    for (int i = 0; i < 4; ++i)
        src->dark[i] = 100 + i;
    for (int i = 0; i < 3; ++i)
        src->fpn[i] = -i;
    src->raw_kind = RAW_ATTACHMENT_RAWFILE;
    src->raw_xsize = 2;
    src->raw_ysize = 1;
    src->raw_bytes = static_cast<uint8_t*>(std::calloc(8, 1));
    src->text = static_cast<char*>(std::calloc(16, 1));
    std::strcpy(src->text, "log");
    ASSERT_EQ(kvpl_add(src->metadata, GAMMACODE, KVPL_KIND_SIGNED, 7, 0), 1);

    ImagePtr copy(image_copy(src.get()));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->type, IMAGE_BAYER12);
    EXPECT_EQ(copy->raw_kind, RAW_ATTACHMENT_RAWFILE);
    EXPECT_EQ(copy->raw_xsize, 2);
    EXPECT_EQ(copy->raw_ysize, 1);
    EXPECT_EQ(copy->raw_bytes, nullptr);
    EXPECT_EQ(copy->text, nullptr);
    EXPECT_EQ(0, std::memcmp(copy->pixels, src->pixels, 6 * sizeof(uint32_t)));
    EXPECT_EQ(0, std::memcmp(copy->dark, src->dark, 4 * sizeof(int32_t)));
    EXPECT_EQ(0, std::memcmp(copy->fpn, src->fpn, 3 * sizeof(int32_t)));
    // kvpl_get is given room for two int32 values; only the first is checked.
    int32_t out[2] = {};
    ASSERT_EQ(kvpl_get(copy->metadata, GAMMACODE, out), 1);
    EXPECT_EQ(out[0], 7);
    // The copy owns its own metadata list rather than sharing the source's pointer.
    EXPECT_NE(copy->metadata, src->metadata);
}

TEST(ImageBuffer, FreeOfNullFails) {
    EXPECT_EQ(image_free(nullptr), 0);
}

} // namespace
