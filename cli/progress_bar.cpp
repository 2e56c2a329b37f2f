/*
 * Draws one progress line, starting with a carriage return so that each call overwrites the last.
 */
#include "cli/progress_bar.h"

#include "cli/i18n.h"

#include <string>

void draw_progress_bar(FILE* out, int done, int total, int64_t remaining_ms) {
    constexpr int kWidth = 30;
    // With done 3 of total 10 the bar gets 3 * 30 / 10 = 9 marks; a total of 0 draws it full.
    const int filled = total > 0 ? done * kWidth / total : kWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kWidth, ' ');
    const int64_t seconds = remaining_ms / 1000;
    std::fprintf(out, "\r[%s] %4d/%-4d  %s %02d:%02d", bar.c_str(), done, total, _("remaining"),
                 static_cast<int>(seconds / 60), static_cast<int>(seconds % 60));
    if (done == total) {
        std::fputc('\n', out);
    }
    std::fflush(out);
}
