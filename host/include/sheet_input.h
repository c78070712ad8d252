// Reading the command's sheet: the whole input in blocks, refused as soon as
// it passes the limit of the input or of the memory bound, then read as CSV
// into a sheet.
#pragma once

#include "sheet.h"

#include <cstddef>
#include <string>

namespace zanbok {

// A path as messages name it: "-" is standard input.
std::string shown_name(const std::string &path);

// The whole input at `path` ("-": standard input); CsvError for a failed
// read or an input past max_input_bytes.
std::string read_input(const std::string &path);

// The sheet at `path`, its fields separated by `separator`, within the
// memory bound that `max_memory` sets (memory_bound()); CsvError names the
// input and what is wrong with it.
Sheet load_sheet(const std::string &path, char separator = ',', std::size_t max_memory = 0);

// The sheet of `text`, as read from `path` by read_input.
Sheet sheet_of_text(const std::string &path, std::string text, char separator = ',',
                    std::size_t max_memory = 0);

} // namespace zanbok
