/*
 * Tests get_int_property and get_float_property, which read a property's comma-separated pieces
 * into an array. Each test inserts lines through the shared fixture, calls a getter and checks the
 * return value, the array contents and the records on the error list. The cases cover decimal and
 * hexadecimal integers, decimal reals, refused syntax and ranges, partial results, short arrays
 * and missing keys or values.
 */
#include "config_test_support.h"

#include <cstdlib>
#include <string>

namespace {

using Getters = ConfigTest;

constexpr const char* WRONG_TYPE = "Some value of the property is not of this type.";

TEST_F(Getters, IntegersReadAsDecimalElseHexadecimal) {
    struct IntCase {
        const char* value;
        int expected;
    };
    // Digits alone read as decimal and fall back to hexadecimal: 'ff' is 255, '1e3' is 0x1e3 = 256
    // + 224 + 3 = 483, and '0xffffffff' wraps to -1.
    const IntCase cases[] = {
        {"10", 10},
        {"ff", 255},
        {"0x10", 16},
        {"1e3", 483},
        {"0x1F", 31},
        {"007", 7},
        {"2147483647", 2147483647},
        {"0xffffffff", -1},
        {"0x0000000000001", 1},
    };
    for (const auto& c : cases) {
        insert_line(std::string("k=") + c.value);
        char key[] = "k";
        int value = -7;
        EXPECT_EQ(get_int_property(list, key, &value, 1), 1) << c.value;
        EXPECT_EQ(value, c.expected) << c.value;
        char doomed[] = "k";
        // Deleting the key keeps the next case from appending to this value.
        ASSERT_EQ(delete_property(list, doomed), 1);
    }
    EXPECT_EQ(error_count(), 0);
}

TEST_F(Getters, RealsReadAsDecimal) {
    struct RealCase {
        const char* value;
        double expected;
    };
    const RealCase cases[] = {{"4.0", 4.0}, {"4.", 4.0},   {"4", 4.0},
                              {".", 0.0},   {".25", 0.25}, {"0012.5", 12.5}};
    for (const auto& c : cases) {
        insert_line(std::string("k=") + c.value);
        char key[] = "k";
        double value = -7;
        EXPECT_EQ(get_float_property(list, key, &value, 1), 1) << c.value;
        EXPECT_DOUBLE_EQ(value, c.expected) << c.value;
        char doomed[] = "k";
        ASSERT_EQ(delete_property(list, doomed), 1);
    }
    EXPECT_EQ(error_count(), 0);
}

TEST_F(Getters, TextsOutsideTheSyntaxOrRangeAreNotOfTheType) {
    struct BadCase {
        const char* value;
        bool is_real; // only the integer getter refuses it
    };
    // '2147483648' is one past the int maximum, so only the integer getter refuses it; the tab in
    // '\t1' survives the value trimming.
    const BadCase cases[] = {
        {"-1", false}, {"0X1F", false},      {"", false},          {"1,,2", false}, {"1, 2", false},
        {"+3", false}, {"2147483648", true}, {"fffffffff", false}, {"1e-3", false}, {"\t1", false},
    };
    for (const auto& c : cases) {
        insert_line(std::string("k=") + c.value);
        char int_key[] = "k";
        // Upper-case 'K' reaches the same entry, since lookups ignore case.
        char real_key[] = "K";
        int ints[4];
        double reals[4];
        // Clears records left by the previous case so each check sees only this one's.
        error_list_reset();
        EXPECT_EQ(get_int_property(list, int_key, ints, 4), 0) << c.value;
        EXPECT_EQ(get_float_property(list, real_key, reals, 4), c.is_real ? 1 : 0) << c.value;
        Errors expected{std::string("get_int_property: ") + WRONG_TYPE};
        if (!c.is_real) {
            expected.push_back(std::string("get_float_property: ") + WRONG_TYPE);
        }
        EXPECT_EQ(recorded_errors(), expected) << c.value;
        char doomed[] = "k";
        ASSERT_EQ(delete_property(list, doomed), 1);
    }
}

TEST_F(Getters, ValuesBeforeAFailingPieceStayStored) {
    insert_line("k=1,2,x,4");
    char key[] = "k";
    int ints[4] = {0, 0, 0, 0};
    EXPECT_EQ(get_int_property(list, key, ints, 4), 0);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], 2);
    EXPECT_EQ(recorded_errors(), Errors{std::string("get_int_property: ") + WRONG_TYPE});
}

TEST_F(Getters, ExtraPiecesAreIgnoredByIntButFailFloat) {
    insert_line("k=1,2");
    char key[] = "k";
    int ints[2] = {0, 0};
    // With room for one value, the integer getter stops after the first piece and reports success.
    EXPECT_EQ(get_int_property(list, key, ints, 1), 1);
    EXPECT_EQ(ints[0], 1);
    EXPECT_EQ(ints[1], 0);

    double reals[2] = {0, 0};
    // The real getter fills the array, then fails on the extra piece; with room for three it
    // returns the count of pieces, 2.
    EXPECT_EQ(get_float_property(list, key, reals, 1), 0);
    EXPECT_EQ(reals[0], 1.0);
    EXPECT_EQ(reals[1], 0.0);
    EXPECT_EQ(get_float_property(list, key, reals, 3), 2);
    EXPECT_EQ(reals[1], 2.0);
    EXPECT_EQ(recorded_errors(), Errors{"get_float_property: Too many values for this array"});
}

TEST_F(Getters, HexPrefixAloneCountsButKeepsTheElement) {
    insert_line("k=5,0x,0x7");
    char key[] = "k";
    int ints[3] = {-1, -2, -3};
    // '0x' alone counts toward the result of 3 but leaves its element at -2.
    EXPECT_EQ(get_int_property(list, key, ints, 3), 3);
    EXPECT_EQ(ints[0], 5);
    EXPECT_EQ(ints[1], -2);
    EXPECT_EQ(ints[2], 7);
}

TEST_F(Getters, QueryKeysAreNormalisedInPlaceAndMatchIgnoringCase) {
    insert_line("Processing.HDR  mode = 3");
    char key[] = "  processing.hdr    MODE  ";
    int value = 0;
    EXPECT_EQ(get_int_property(list, key, &value, 1), 1);
    EXPECT_EQ(value, 3);
    // The query buffer is trimmed and its space runs collapsed, keeping the caller's case.
    EXPECT_STREQ(key, "processing.hdr MODE");
}

TEST_F(Getters, EntryWithoutValueRecordsNoValue) {
    int ints[1];
    double reals[1];
    // An entry whose value allocation failed has no value at all.
    config_alloc_fail_after(2); // entry and key succeed, the value copy fails
    // After two allocations succeed, the entry remains with a null value, which both getters
    // report.
    std::string line = "bare=1";
    EXPECT_EQ(insert_property(list, line.data()), 0);
    // Drops the insertion failures so only the getters' records are compared.
    error_list_reset();
    char bare[] = "bare";
    EXPECT_EQ(get_int_property(list, bare, ints, 1), 0);
    EXPECT_EQ(get_float_property(list, bare, reals, 1), 0);
    EXPECT_EQ(recorded_errors(), (Errors{"get_int_property: No value in property",
                                         "get_float_property: No value in property"}));
}

TEST_F(Getters, MissingKeyRecordsPropertyNotFound) {
    char key[] = "absent";
    int ints[1];
    double reals[1];
    EXPECT_EQ(get_int_property(list, key, ints, 1), 0);
    EXPECT_EQ(get_float_property(list, key, reals, 1), 0);
    EXPECT_EQ(recorded_errors(), (Errors{"get_int_property: Property not found",
                                         "get_float_property: Property not found"}));
}

} // namespace
