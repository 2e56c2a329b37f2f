/*
 * Checks the configuration library's in-place text helpers and number-syntax checks. Each case
 * copies its input into a writable buffer, runs the helper on it and compares the text that is
 * left. The last tests cover null input and the version text.
 */
#include "config_test_support.h"

#include <cstring>

namespace {

struct TextCase {
    const char* input;
    const char* expected;
};

// Returning c_str() cuts the result at the terminator the operation wrote, which the std::string's
// own length would not show.
std::string applied(int (*operation)(char*), const char* input) {
    std::string text = input;
    EXPECT_EQ(operation(text.data()), 1);
    return text.c_str();
}

TEST(TextHelpers, TrimOnlySpacesAtTheirEnd) {
    // Only spaces are trimmed, so a leading or trailing tab stays; empty and all-space inputs end
    // up empty.
    const TextCase left[] = {{"  a b ", "a b "}, {"", ""}, {"   ", ""}, {"\ta", "\ta"}};
    for (const auto& c : left) {
        EXPECT_EQ(applied(trim_left, c.input), c.expected) << '"' << c.input << '"';
    }
    const TextCase right[] = {{" a b  ", " a b"}, {"", ""}, {"   ", ""}, {"a\t", "a\t"}};
    for (const auto& c : right) {
        EXPECT_EQ(applied(trim_right, c.input), c.expected) << '"' << c.input << '"';
    }
}

TEST(TextHelpers, DeleteSpacesRemovesEverySecondBlankRun) {
    // The cases fix the behaviour as it stands: longer runs shrink to one space, a lone space may
    // be kept or dropped ('a b c d' gives 'a bc d', 'x  y z' keeps its lone space), and tabs stay.
    const TextCase cases[] = {
        {"a  b", "a b"},       {"a   b", "a b"},    {"a    b", "a b"}, {"a b c", "a bc"},
        {"a b c d", "a bc d"}, {"a b", "a b"},      {"", ""},          {"ab", "ab"},
        {"a\t\tb", "a\t\tb"},  {"x  y z", "x y z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(applied(delete_spaces, c.input), c.expected) << '"' << c.input << '"';
    }
}

TEST(TextHelpers, LowerCaseChangesOnlyAsciiLetters) {
    EXPECT_EQ(applied(lower_case, "Processing.HDR 1\xC4"), "processing.hdr 1\xC4");
}

TEST(TextHelpers, NextValueSplitsAtEverySeparatorAndKeepsBlanks) {
    // Every character of the set separates, adjacent separators give an empty piece, pieces keep
    // their blanks, and the cursor turns null after the last piece.
    char text[] = "1, 2;;3";
    char* cursor = text;
    std::vector<std::string> pieces;
    while (char* piece = next_value(&cursor, ",;")) {
        pieces.emplace_back(piece);
    }
    EXPECT_EQ(pieces, (std::vector<std::string>{"1", " 2", "", "3"}));
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(next_value(&cursor, ","), nullptr);

    char trailing[] = "4,";
    cursor = trailing;
    EXPECT_STREQ(next_value(&cursor, ","), "4");
    EXPECT_STREQ(next_value(&cursor, ","), "");
    EXPECT_EQ(cursor, nullptr);
}

TEST(NumberSyntax, AcceptsExactlyTheDocumentedForms) {
    struct SyntaxCase {
        const char* text;
        int integer, hex, real;
    };
    // Columns are integer, hex and real, and none accepts a sign or blank; hex takes a-f in either
    // case and a lower-case 0x prefix, even alone; a real allows one dot, even alone, and no
    // exponent.
    const SyntaxCase cases[] = {
        {"10", 1, 1, 1},  {"007", 1, 1, 1},  {"ff", 0, 1, 0},    {"0x10", 0, 1, 0},
        {"0x", 0, 1, 0},  {"0X1F", 0, 0, 0}, {"1e3", 0, 1, 0},   {"-1", 0, 0, 0},
        {"+1", 0, 0, 0},  {"", 0, 0, 0},     {" 1", 0, 0, 0},    {"4.0", 0, 0, 1},
        {"4.", 0, 0, 1},  {".", 0, 0, 1},    {"1.2.3", 0, 0, 0}, {"1e-3", 0, 0, 0},
        {"0xg", 0, 0, 0}, {"x10", 0, 0, 0},  {"AbC", 0, 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_integer_val(c.text), c.integer) << c.text;
        EXPECT_EQ(is_valid_hex_val(c.text), c.hex) << c.text;
        EXPECT_EQ(is_valid_float_val(c.text), c.real) << c.text;
    }
}

TEST(TextHelpers, NullTextIsRecordedUnderTheOperation) {
    error_list_reset();
    EXPECT_EQ(trim_left(nullptr), 0);
    EXPECT_EQ(delete_spaces(nullptr), 0);
    EXPECT_EQ(is_valid_integer_val(nullptr), 0);
    EXPECT_EQ(is_valid_hex_val(nullptr), 0);
    EXPECT_EQ(is_valid_float_val(nullptr), 0);
    // A null cursor is refused without recording anything, so five entries are expected.
    EXPECT_EQ(next_value(nullptr, ","), nullptr);
    EXPECT_EQ(recorded_errors(),
              (Errors{"trim_left: Null pointer", "delete_spaces: Null pointer",
                      "is_valid_integer_val: Null pointer", "is_valid_hex_val: Null pointer",
                      "is_valid_float_val: Null pointer"}));
}

TEST(Version, NamesTheLibrary) {
    EXPECT_STREQ(zarnconfig_version(), "libzarnconfig 1.0.0");
}

} // namespace
