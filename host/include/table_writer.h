// Writing a computed sheet as an aligned table for people to read, within the
// width of a line: columns that do not fit go to further blocks of the table.
#pragma once

#include "sheet.h"
#include "sink.h"

#include <cstddef>
#include <string>

namespace zanbok {

// The table format is for reading: numbers show at most this many significant
// digits, and texts wider than table_width characters are cut with an ellipsis.
constexpr int table_digits = 12;
constexpr std::size_t table_width = 40;
// The line width when the terminal's is not known.
constexpr std::size_t default_line_width = 80;

// Lines of at most `line_width` characters (a column too wide for a line on
// its own is narrowed): the columns are shown in blocks of as many as fit,
// one block after another, each with the column letters and the row numbers,
// so that no row is ever wrapped.
void write_table(const Sheet &sheet, const Sink &sink,
                 std::size_t line_width = default_line_width);
std::string sheet_table(const Sheet &sheet, std::size_t line_width = default_line_width);

// A text on one line of at most `width` columns of a terminal (a wide East
// Asian character takes two, a combining mark none). Leading spaces are part of
// the text (CENTER's result): they are given up first, so that what follows
// them stays in sight; a text that is still too wide is cut with an ellipsis.
std::string fit_width(std::string text, std::size_t width);

// The width of the terminal on standard output, or default_line_width.
std::size_t terminal_width();

} // namespace zanbok
