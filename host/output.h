// Writing a computed sheet: CSV, or an aligned table for people.
#pragma once

#include "sheet.h"

#include <string>

namespace zanbok {

// The table format is for reading: numbers show at most this many significant
// digits, and texts wider than table_width characters are cut with an ellipsis.
constexpr int table_digits = 12;
constexpr std::size_t table_width = 40;

std::string sheet_csv(const Sheet &sheet);
std::string sheet_table(const Sheet &sheet);

// Replaces the file at `path` with `content` in one step: the text goes to a
// new file beside it, which is renamed over the old one only when complete.
// A failure leaves any existing file as it was. Throws std::runtime_error.
void write_file_atomically(const std::string &path, const std::string &content);

} // namespace zanbok
