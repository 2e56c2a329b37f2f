// The progress line of long commands on a terminal.
#ifndef CLI_PROGRESS_BAR_H
#define CLI_PROGRESS_BAR_H

#include <cstdint>
#include <cstdio>

// Draws "[#####     ]    3/10    remaining 00:42" over the current line of
// out, and ends the line once done reaches total.
void draw_progress_bar(FILE* out, int done, int total, int64_t remaining_ms);

#endif
