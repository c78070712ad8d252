// Every limit the zanbok command puts on what it reads and computes, in one
// place: the checks compare with these constants, and the messages and
// `calc --help` describe them from `limits` below, so that all say the same.
#pragma once

#include "addin/calls.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zanbok {

constexpr std::size_t max_input_bytes = std::size_t{1} << 30;
// A spreadsheet's own bounds: columns A to XFD, rows 1 to 1048576.
constexpr uint32_t max_rows = 1048576;
constexpr uint32_t max_columns = 16384;
// Cells are numbered in 32 bits; below that, the memory at hand bounds them.
constexpr std::size_t max_indexed_cells = UINT32_MAX;
// What a sheet holds for every cell of its grid, empty or not (where its text
// is and what it is: 12 bytes), and for its field as read (4): the least a
// sheet of that size takes, by which one that cannot fit is refused before
// it is read.
constexpr std::size_t bytes_per_cell = 16;
// What a formula cell takes beyond that once compiled and computed, at least
// (its code, its result, its place among the formulas): a sheet of a million
// cells of =1, the least formula, takes 89 bytes a cell at its peak.
constexpr std::size_t bytes_per_formula = 48;
constexpr std::size_t max_field_length = 32767;
constexpr std::size_t max_formula_length = 8192;
constexpr int max_nesting = 64; // parentheses, calls and signs inside one another
// Bytes of text that a sheet's formulas may compute in all: each text is
// bounded (max_text_length), but a million cells of a long text would not fit.
constexpr std::size_t max_computed_text_bytes = std::size_t{256} << 20;
// Links between formulas and the ranges they name that one sheet may have.
constexpr std::size_t max_dependency_work = 100'000'000;

// One limit as `calc --help` and the README's table show it.
struct Limit {
    std::string_view what;
    std::size_t value;
    std::string_view unit; // "bytes" is shown as KiB, MiB or GiB where exact
    std::string_view note = {};
};

constexpr Limit limits[] = {
    {"input", max_input_bytes, "bytes"},
    {"rows", max_rows, ""},
    {"columns", max_columns, ""},
    {"cells", 0, "", "as many as fit in memory (--max-memory): 16 bytes each, formulas 64"},
    // (the note above names bytes_per_cell and bytes_per_cell + bytes_per_formula)
    {"a field", max_field_length, "bytes", "not counting a text marker ' at its start"},
    {"a formula", max_formula_length, "characters", "longer is #ERROR!"},
    {"nesting in a formula", max_nesting, "levels", "deeper is #ERROR!"},
    {"arguments of a call", max_call_arguments, "", "more is #ERROR!"},
    {"a text a formula computes", max_text_length, "bytes", "longer & joins are #VALUE!"},
    {"text computed by all formulas", max_computed_text_bytes, "bytes"},
    {"links from formulas to formula cells in their ranges", max_dependency_work, "",
     "counted where a formula reads a cell at or after its own"},
};

// "more than 1048576 rows": how every check words a count past its limit.
std::string more_than(std::size_t limit, std::string_view what);

// A size in bytes as people read it: "1 GiB", "256 MiB", "32767 bytes".
std::string size_text(std::size_t bytes);

static_assert(bytes_per_cell == 16 && bytes_per_cell + bytes_per_formula == 64);

// One limit's value in words: "1 GiB", "8192 characters; longer is #ERROR!".
std::string limit_value(const Limit &limit);

// The limits, one a line, for `calc --help`.
std::string limits_text();

} // namespace zanbok
