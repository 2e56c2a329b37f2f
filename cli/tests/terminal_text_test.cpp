// Camera texts printed on a terminal: control characters and bytes that are
// not UTF-8 are shown escaped, everything else as it is.
#include "cli/json_text.h"
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace {

TEST(TerminalTextTest, EscapesWhatATerminalWouldObey) {
    struct Case {
        std::string camera;
        const char* shown;
    };
    for (const Case& c : {
             Case{"\\DCIM\\100_NOVA\\IMG0001.RAW", "\\DCIM\\100_NOVA\\IMG0001.RAW"},
             Case{"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7", // valid UTF-8 stays
                  "Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\xB7"},
             Case{"\x1B[2JX.RAW", "\\x1B[2JX.RAW"},                  // clear screen
             Case{"\x1B]0;owned\x07.RAW", "\\x1B]0;owned\\x07.RAW"}, // window title
             Case{"A\r\nB\tC\x7F", "A\\x0D\\x0AB\\x09C\\x7F"},       // line breaks, DEL
             Case{"\xC2\x9B"
                  "2J",
                  "\\xC2\\x9B2J"},                    // C1 CSI in UTF-8
             Case{"\xFF\xFE", "\\xFF\\xFE"},          // not UTF-8
             Case{"\xC0\xAF", "\\xC0\\xAF"},          // overlong "/"
             Case{"\xED\xA0\x80", "\\xED\\xA0\\x80"}, // surrogate
             Case{"\xE2\x82", "\\xE2\\x82"},          // cut short
             Case{"\xE2\x82"
                  "A",
                  "\\xE2\\x82A"},                           // broken, then valid
             Case{"GPJ.\xE2\x80\xAEWAR", "GPJ.\\u202EWAR"}, // right-to-left override
             Case{std::string("A\0B", 3), "A\\x00B"},
         }) {
        EXPECT_EQ(TerminalText(c.camera), c.shown) << c.shown;
    }
}

// Camera texts in JSON: escaped so that the raw output is as safe on a
// terminal as the text output, and read back exactly by a real JSON parser
// (python3's), with bytes that are not UTF-8 as U+FFFD.
TEST(JsonTextTest, ARealParserReadsBackTheCameraText) {
    struct Case {
        std::string camera;
        const char* json;
        std::string parsed;
    };
    const Case cases[] = {
        {"IMG0001.RAW", "\"IMG0001.RAW\"", "IMG0001.RAW"},
        {"\\DCIM\\\"x\"", "\"\\\\DCIM\\\\\\\"x\\\"\"", "\\DCIM\\\"x\""},
        {"\x1B[2J\r\n\t\x7F", "\"\\u001B[2J\\u000D\\u000A\\u0009\\u007F\"", "\x1B[2J\r\n\t\x7F"},
        {"GPJ.\xE2\x80\xAEWAR \xE2\x80\xA8", "\"GPJ.\\u202EWAR \\u2028\"",
         "GPJ.\xE2\x80\xAEWAR \xE2\x80\xA8"},
        {"Caf\xC3\xA9 \xF0\x9F\x93\xB7", "\"Caf\xC3\xA9 \xF0\x9F\x93\xB7\"",
         "Caf\xC3\xA9 \xF0\x9F\x93\xB7"},
        {"A\xFF\xC0\xAF\xE2\x82", "\"A\\uFFFD\\uFFFD\\uFFFD\\uFFFD\\uFFFD\"",
         "A\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {std::string("A\0B", 3), "\"A\\u0000B\"", std::string("A\0B", 3)},
    };
    std::vector<std::string> values;
    for (const Case& c : cases) {
        EXPECT_EQ(JsonString(c.camera), c.json);
        values.push_back(JsonString(c.camera));
    }
    char path[] = "/tmp/json-text-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    std::ofstream(path) << JsonObjectLines({{"values", JsonArrayLines(values, 2)}});
    // Each parsed value back as UTF-8 bytes, one per line in hex.
    const std::string command = std::string("python3 -c 'import json,sys\n"
                                            "for v in json.load(open(sys.argv[1]))[\"values\"]: "
                                            "print(v.encode().hex())' ") +
                                path;
    FILE* parser = popen(command.c_str(), "r");
    ASSERT_NE(parser, nullptr);
    char line[4096];
    for (const Case& c : cases) {
        ASSERT_NE(std::fgets(line, sizeof line, parser), nullptr) << c.json;
        std::string bytes;
        for (size_t i = 0; line[i] != '\0' && line[i] != '\n'; i += 2) {
            bytes.push_back(static_cast<char>(std::stoi(std::string(line + i, 2), nullptr, 16)));
        }
        EXPECT_EQ(bytes, c.parsed) << c.json;
    }
    EXPECT_EQ(pclose(parser), 0);
    unlink(path);
}

} // namespace
