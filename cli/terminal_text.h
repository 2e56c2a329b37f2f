// Text from a camera (file names, folder paths, model and vendor names) made
// safe to print on a terminal: a name must not clear the screen, set the
// window title, split a line of output or turn the text around.
#ifndef CLI_TERMINAL_TEXT_H
#define CLI_TERMINAL_TEXT_H

#include <string>

// Valid UTF-8 stays as it is, except control characters (C0, DEL, C1),
// line and paragraph separators and bidirectional controls, which become
// "\xNN" (one per byte) or "\uNNNN"; bytes that are not valid UTF-8 become
// "\xNN".
std::string TerminalText(const std::string& text);

#endif
