/*
 * Tests the key/value list that carries image metadata, along with hardware_type_name. Each entry
 * holds a key, a kind and two int32 values. Capacity is tracked as count plus free, grows in
 * steps, and can be set with kvpl_realloc. Lookups act on the first entry with a key, and
 * kvpl_print appends one text line per entry to a caller's buffer. The fixture makes a list with
 * capacity 10 after clearing the error list, so error_at(0) is always the first failure of the
 * test.
 */
#include "libzarnerror/zarnerror.h"
#include "libzarnimg/zarnimg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

class Kvpl : public ::testing::Test {
  protected:
    void SetUp() override {
        error_list_reset();
        list = kvpl_create(10);
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override { kvpl_free(list); }

    // Requires exactly one error since SetUp, tagged "zarnkvpl", with the given operation and
    // message.
    void expect_single_record(const char* operation, const char* message) {
        ASSERT_EQ(error_count(), 1);
        EXPECT_STREQ(error_at(0).tag, "zarnkvpl");
        EXPECT_STREQ(error_at(0).operation, operation);
        EXPECT_STREQ(error_at(0).message, message);
    }

    kvpl* list = nullptr;
};

// Ten adds fill the initial capacity (free 0). The eleventh grows it by five to 15, leaving free
// 4, and the earlier values survive the move.
TEST_F(Kvpl, GrowsByFiveWhenFull) {
    for (uint32_t k = 0; k < 10; ++k)
        ASSERT_EQ(kvpl_add(list, k, KVPL_KIND_SIGNED, int32_t(k), 0), 1);
    EXPECT_EQ(list->free, 0);
    ASSERT_EQ(kvpl_add(list, 10, KVPL_KIND_SIGNED, 10, 0), 1);
    EXPECT_EQ(list->count, 11u);
    EXPECT_EQ(list->free, 4);
    for (uint32_t k = 0; k < 11; ++k)
        EXPECT_EQ(list->entries[k].value, int32_t(k));
}

// Duplicate keys are stored as separate entries, and find, get and set all act on index 0. A
// missing key gives -1 or 0 without recording an error.
TEST_F(Kvpl, RepeatedKeysAreKeptAndLookupsFindTheFirst) {
    ASSERT_EQ(kvpl_add(list, GAINCODE, KVPL_KIND_SIGNED, 1, 0), 1);
    ASSERT_EQ(kvpl_add(list, GAINCODE, KVPL_KIND_SIGNED, 2, 9), 1);
    EXPECT_EQ(list->count, 2u);
    int32_t out[2] = {};
    ASSERT_EQ(kvpl_get(list, GAINCODE, out), 1);
    EXPECT_EQ(out[0], 1);
    ASSERT_EQ(kvpl_set(list, GAINCODE, 5, 6), 1);
    EXPECT_EQ(list->entries[0].value, 5);
    EXPECT_EQ(list->entries[0].value2, 6);
    EXPECT_EQ(list->entries[1].value, 2);
    EXPECT_EQ(kvpl_find(list, GAINCODE), 0);
    EXPECT_EQ(kvpl_find(list, TINT), -1);
    EXPECT_EQ(kvpl_get(list, TINT, out), 0);
    EXPECT_EQ(kvpl_set(list, TINT, 1, 1), 0) << "set never adds";
    EXPECT_EQ(list->count, 2u);
    EXPECT_EQ(error_count(), 0);
}

// Shrinking below the count of 3 is refused and leaves free at 7. Shrinking to exactly 3 leaves
// free 0 and keeps the entries.
TEST_F(Kvpl, ReallocBelowTheCountFailsAndChangesNothing) {
    for (uint32_t k = 0; k < 3; ++k)
        kvpl_add(list, k, KVPL_KIND_SIGNED, 1, 0);
    EXPECT_EQ(kvpl_realloc(list, 2), 0);
    expect_single_record("realloc", "Invalid arguments");
    EXPECT_EQ(list->count, 3u);
    EXPECT_EQ(list->free, 7);
    ASSERT_EQ(kvpl_realloc(list, 3), 1);
    EXPECT_EQ(list->free, 0);
    EXPECT_EQ(list->entries[2].key, 2u);
}

// With capacity 0 the entries array becomes null, and kvpl_add then fails with "Null pointer"
// instead of growing the list.
TEST_F(Kvpl, ReallocToZeroOfAnEmptyListReleasesTheArray) {
    ASSERT_EQ(kvpl_realloc(list, 0), 1);
    EXPECT_EQ(list->entries, nullptr);
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(list->free, 0);
    EXPECT_EQ(kvpl_add(list, 1, 0, 0, 0), 0);
    expect_single_record("add", "Null pointer");
}

TEST_F(Kvpl, CopyKeepsCapacityAndEntries) {
    kvpl_add(list, TINT, KVPL_KIND_SIGNED, 300, 0);
    kvpl* copy = kvpl_copy(list);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->count, 1u);
    // The copy keeps the source's capacity: 1 used plus 9 free is 10.
    EXPECT_EQ(copy->free, 9);
    EXPECT_EQ(copy->entries[0].value, 300);
    kvpl_free(copy);
    EXPECT_EQ(kvpl_copy(nullptr), nullptr);
    expect_single_record("copy", "Null pointer");
}

// A braced initializer evaluates its elements left to right, so error_at(i) lines up with
// cases[i]. kvpl_get and kvpl_set record their errors under "find".
TEST_F(Kvpl, NullListsAreRecordedUnderTheirOperation) {
    int32_t out[2];
    struct Case {
        const char* operation;
        bool failed;
    } cases[] = {
        {"find", kvpl_find(nullptr, 1) == -1},      {"find", kvpl_get(nullptr, 1, out) == 0},
        {"find", kvpl_set(nullptr, 1, 0, 0) == 0},  {"add", kvpl_add(nullptr, 1, 0, 0, 0) == 0},
        {"realloc", kvpl_realloc(nullptr, 3) == 0},
    };
    ASSERT_EQ(error_count(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(cases[i].failed) << cases[i].operation;
        EXPECT_STREQ(error_at(i).operation, cases[i].operation);
        EXPECT_STREQ(error_at(i).message, "Null pointer");
    }
    kvpl_free(nullptr);
}

// Each line reads "key kind value". The unsigned kind prints -1 as 4294967295. The real kind joins
// value (low 32 bits) and value2 (high) into a double printed with three decimals. Both byte kinds
// list the bytes from second-highest to lowest, then the highest, so 0x11223344 gives
// [34,51,68,17]. Kind 9 prints as a plain integer, and the output is appended after the existing
// "head\n".
TEST_F(Kvpl, PrintUsesTheFormatOfEachKind) {
    const double real = 2.5;
    uint64_t bits;
    std::memcpy(&bits, &real, sizeof bits);
    kvpl_add(list, GAMMACODE, KVPL_KIND_SIGNED, -3, 0);
    kvpl_add(list, 42, KVPL_KIND_UNSIGNED, -1, 0);
    kvpl_add(list, 43, KVPL_KIND_REAL, int32_t(uint32_t(bits)), int32_t(uint32_t(bits >> 32)));
    kvpl_add(list, 44, KVPL_KIND_BYTES_ALT, 0x11223344, 0);
    kvpl_add(list, 45, KVPL_KIND_BYTES, int32_t(0xFF000102u), 0);
    kvpl_add(list, 46, 9, 12, 0);
    char text[256] = "head\n";
    ASSERT_EQ(kvpl_print(text, sizeof text, list), 1);
    EXPECT_EQ(std::string(text), "head\n"
                                 "150 3 -3\n"
                                 "42 0 4294967295\n"
                                 "43 7 2.500\n"
                                 "44 52 [34,51,68,17]\n"
                                 "45 51 [0,1,2,255]\n"
                                 "46 9 12\n");
}

// A 12-byte buffer takes 11 characters and the terminator, so output is cut mid-value. The call
// still returns 1.
TEST_F(Kvpl, PrintStopsAtTheRoomItWasGiven) {
    kvpl_add(list, IMAGEAVERAGE, KVPL_KIND_SIGNED, 123456, 0);
    kvpl_add(list, TINT, KVPL_KIND_SIGNED, 1, 0);
    char text[12] = "";
    ASSERT_EQ(kvpl_print(text, sizeof text, list), 1);
    EXPECT_STREQ(text, "154 3 12345");
}

// Each failure is recorded under "snprintf". A zero length gives "len=0", and a null buffer gives
// "Null pointer".
TEST_F(Kvpl, PrintFailures) {
    char text[8] = "";
    EXPECT_EQ(kvpl_print(text, 0, list), 0);
    EXPECT_EQ(kvpl_print(nullptr, 8, list), 0);
    EXPECT_EQ(kvpl_print(text, 8, nullptr), 0);
    ASSERT_EQ(error_count(), 3);
    EXPECT_STREQ(error_at(0).message, "len=0");
    EXPECT_STREQ(error_at(1).message, "Null pointer");
    for (int i = 0; i < 3; ++i)
        EXPECT_STREQ(error_at(i).operation, "snprintf");
}

TEST(HardwareTypeName, NamesSensorsGenerationsAndVariants) {
    // Wraps one signed entry and maps a null result to "(null)" so it compares as a string.
    auto name = [](uint32_t key, int32_t value) {
        kvpl_entry e{key, KVPL_KIND_SIGNED, value, 0};
        const char* n = hardware_type_name(&e);
        return n == nullptr ? std::string("(null)") : std::string(n);
    };
    for (int v = 1; v <= 5; ++v)
        EXPECT_NE(name(IMGR_TYPE, v), "unknown");
    for (int v : {0, 1, 2, 101, 102, 103, 104})
        EXPECT_NE(name(HW_TYPE, v), "unknown");
    for (int v : {0, 6, -1})
        EXPECT_EQ(name(IMGR_TYPE, v), "unknown");
    for (int v : {3, 100, 105})
        EXPECT_EQ(name(HW_TYPE, v), "unknown");
    // A key other than IMGR_TYPE or HW_TYPE gives null rather than "unknown".
    EXPECT_EQ(name(GAMMACODE, 1), "(null)");
    EXPECT_NE(name(IMGR_TYPE, 1), name(IMGR_TYPE, 2));
}

} // namespace
