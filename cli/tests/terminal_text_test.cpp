// Camera texts printed on a terminal: control characters and bytes that are
// not UTF-8 are shown escaped, everything else as it is.
#include "cli/terminal_text.h"

#include <gtest/gtest.h>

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

} // namespace
