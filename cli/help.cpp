/*
 * Lays help text out to the width of the output. help_width picks that width, wrap_words breaks
 * text into lines of whole words, and print_rows aligns two-column tables of heads and wrapped
 * texts. print_overview and print_command_help build the general and per-command pages from these
 * helpers, and cmd_help chooses between them from its arguments. Widths are counted in UTF-8 code
 * points rather than bytes.
 */
#include "cli/help.h"

#include "cli/i18n.h"

#include <algorithm>
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>
#include <utility>

namespace {

// Heads wider than this put their text on the next line.
constexpr int kMaxHeadWidth = 26;

// Stands for a space that does not end a line.
constexpr char kGluedSpace = '\x01';

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é", two bytes, counts as one
// column; the glued-space byte counts as one, like the space it stands for.
int columns(const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

void print_wrapped(FILE* out, const std::string& text, int indent, int width) {
    for (const std::string& line : wrap_words(text, width - indent)) {
        std::fprintf(out, "%*s%s\n", indent, "", line.c_str());
    }
}

// "  head   text" rows with every text starting in one column and wrapped
// below itself.
void print_rows(FILE* out, const std::vector<std::pair<std::string, std::string>>& rows,
                int width) {
    // Only heads of at most kMaxHeadWidth set the column, so one long head cannot push every text
    // to the right.
    int head_width = 0;
    for (const auto& row : rows) {
        int head = columns(row.first);
        if (head <= kMaxHeadWidth) {
            head_width = std::max(head_width, head);
        }
    }
    // Two spaces of indent, the widest short head, two spaces of gap: with "-q, --quiet" (11)
    // widest, texts start at column 15.
    const int text_column = 2 + head_width + 2;
    for (const auto& [head, text] : rows) {
        std::vector<std::string> lines = wrap_words(text, width - text_column);
        std::fprintf(out, "  %s", head.c_str());
        size_t first = 0;
        // A head wider than head_width ends its line alone, and all its text goes below, starting
        // at text_column.
        if (columns(head) <= head_width) {
            std::fprintf(out, "%*s%s", head_width - columns(head) + 2, "",
                         lines.empty() ? "" : lines[0].c_str());
            first = 1;
        }
        std::fputc('\n', out);
        for (size_t i = first; i < lines.size(); ++i) {
            std::fprintf(out, "%*s%s\n", text_column, "", lines[i].c_str());
        }
    }
}

std::string option_head(const CliOption& option) {
    std::string head =
        option.short_name != nullptr ? std::string(option.short_name) + ", " : std::string("    ");
    head += option.long_name;
    if (option.argument != nullptr) {
        head += std::string(" ") + option.argument;
    }
    return head;
}

} // namespace

int help_width(FILE* out) {
    int width = 0;
    struct winsize size = {};
    // The terminal's own size is asked for only when out is a terminal; otherwise COLUMNS is used,
    // then 80.
    if (isatty(fileno(out)) && ioctl(fileno(out), TIOCGWINSZ, &size) == 0) {
        width = size.ws_col;
    }
    if (width <= 0) {
        const char* env = std::getenv("COLUMNS");
        width = env != nullptr ? std::atoi(env) : 0;
    }
    if (width <= 0) {
        width = 80;
    }
    // At least 40, so text columns keep room even on a very narrow terminal or with a small
    // COLUMNS.
    return std::max(width, 40);
}

std::vector<std::string> wrap_words(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size()) {
        // Runs of spaces are skipped, so they never give empty words or doubled spaces; text
        // without words gives no lines.
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        size_t end = text.find(' ', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string word = text.substr(at, end - at);
        // A word that would pass width starts a new line; a word wider than width on its own is
        // kept whole on a line of its own. With width 10, "ab cd efghij" gives "ab cd" and
        // "efghij".
        if (!line.empty() && columns(line) + 1 + columns(word) > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        at = end;
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

void print_overview(FILE* out) {
    const int width = help_width(out);
    print_wrapped(out, _("Usage: imageharbor-cli [OPTIONS] COMMAND [ARGUMENTS]"), 0, width);
    std::fputc('\n', out);
    print_wrapped(out,
                  _("Downloads the camera's pictures, converts raw files and changes the "
                    "camera's settings."),
                  0, width);
    std::fprintf(out, "\n%s\n", _("Commands:"));
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CliCommand& command : cli_commands()) {
        rows.emplace_back(command.name, _(command.summary));
    }
    print_rows(out, rows, width);
    std::fprintf(out, "\n%s\n", _("Options:"));
    print_rows(out,
               {{"-h, --help", _("show this help, or a command's with COMMAND --help")},
                {"    --version", _("show the program's version")},
                {"-q, --quiet", _("print nothing but warnings and errors")},
                {"-v, --verbose", _("say what is done with every file")}},
               width);
    std::fputc('\n', out);
    print_wrapped(out,
                  _("Exit status: 0 when the command succeeded, 1 when it failed, 2 when the "
                    "command line was wrong."),
                  0, width);
    print_wrapped(out,
                  _("Run 'imageharbor-cli COMMAND --help' for a command's options and "
                    "examples, and see imageharbor-cli(1)."),
                  0, width);
}

int cmd_help(int argc, char** argv) {
    if (argc == 1) {
        print_overview(stdout);
        return kExitSuccess;
    }
    // Any count other than one name, or a name that is not a command, ends in a usage error.
    const CliCommand* command = argc == 2 ? find_cli_command(argv[1]) : nullptr;
    if (command == nullptr) {
        return cli_usage_error("help", std::string(_("unknown command")) + " '" + argv[1] + "'");
    }
    print_command_help(stdout, *command);
    return kExitSuccess;
}

void print_command_help(FILE* out, const CliCommand& command) {
    const int width = help_width(out);
    const std::string usage = std::string(_("Usage:")) + " imageharbor-cli " + command.name +
                              (command.synopsis[0] != '\0' ? " " : "") + command.synopsis;
    // A bracketed group such as "[--to DIR]" stays on one line.
    std::string glued = usage;
    // Spaces inside brackets, nested ones too, become kGluedSpace, so wrap_words sees "[--to DIR]"
    // as one word; the spaces come back after wrapping.
    int depth = 0;
    for (char& c : glued) {
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        if (c == ' ' && depth > 0) {
            c = kGluedSpace;
        }
    }
    // Four less than the width, because every line after the first is indented by four.
    std::vector<std::string> lines = wrap_words(glued, width - 4);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::replace(lines[i].begin(), lines[i].end(), kGluedSpace, ' ');
        std::fprintf(out, "%*s%s\n", i == 0 ? 0 : 4, "", lines[i].c_str());
    }
    std::fputc('\n', out);
    print_wrapped(out, _(command.description), 0, width);
    std::fprintf(out, "\n%s\n", _("Options:"));
    std::vector<std::pair<std::string, std::string>> rows;
    for (const CliOption& option : command.options) {
        rows.emplace_back(option_head(option), _(option.help));
    }
    // Added after the command's own options, so every command's table ends with the help option.
    rows.emplace_back("-h, --help", _("show this help"));
    print_rows(out, rows, width);
    std::fprintf(out, "\n%s\n", command.examples.size() == 1 ? _("Example:") : _("Examples:"));
    for (const char* example : command.examples) {
        std::fprintf(out, "  %s\n", example);
    }
}
