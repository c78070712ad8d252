// A long table on a terminal goes through a pager, as git's and systemd's
// output does: $PAGER, else less -FRSX, in one piece without column blocks,
// so that a person starts at row 1 of column A and scrolls sideways.
#pragma once

#include "sheet.h"

#include <cstddef>

namespace zanbok {

// Standard output's terminal height in lines; 0 when it is not known.
std::size_t terminal_height();

// When the table of `sheet` at `line_width` is taller than the terminal of
// standard output (`height` lines), writes it through the pager at
// `paged_width` (SIZE_MAX: one piece) and returns once the pager has ended.
// False when the table fits, or no pager is to be had (TERM unset or dumb,
// PAGER empty or cat, less cannot be started, or the shell finds no program
// for $PAGER, which is told on stderr): nothing is shown then. Throws
// OutputError when the pager fails.
bool page_table(const Sheet &sheet, std::size_t line_width, std::size_t paged_width,
                std::size_t height);

} // namespace zanbok
