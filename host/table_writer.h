// Writing a computed sheet as an aligned table for people to read.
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

void write_table(const Sheet &sheet, const Sink &sink);
std::string sheet_table(const Sheet &sheet);

} // namespace zanbok
