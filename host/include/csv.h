// CSV as RFC 4180 describes it: fields separated by commas, records by CRLF,
// LF or a lone CR (as files from older desktop systems end their lines); a
// field in double quotes may hold commas, line breaks and "" for a quote.
// Input must be UTF-8.
#pragma once

#include "errors.h"
#include "limits_table.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zanbok {

using CsvRows = std::vector<std::vector<std::string>>;

// Most records, fields in one record, and records times the widest record,
// checked as the text is read so that a text past them is refused before it
// takes memory (by default a sheet's own bounds, which a Sheet relies on);
// and the byte that separates fields (',', or ';' or a tab as spreadsheets
// in many countries write CSV).
struct CsvLimits {
    std::size_t records = max_rows, fields = max_columns, cells = max_indexed_cells;
    char separator = ',';
    std::string cells_why = {}; // told after "more than N cells", in parentheses
};

// How a CSV text was written, so that a sheet's output is written the same
// way: its separator, whether it began with a byte order mark, and whether
// its first record ended with CRLF.
struct CsvForm {
    char separator = ',';
    bool byte_order_mark = false;
    bool crlf = false;
    const char *line_end() const { return crlf ? "\r\n" : "\n"; }
};

// The fields of a CSV text, their bytes back to back in one string: field i
// ends at field_end[i] and starts where field i - 1 ends; record r ends before
// field record_end[r].
struct CsvTable {
    std::string chars;
    std::vector<uint32_t> field_end;
    std::vector<uint32_t> record_end;
    CsvForm form;

    std::string_view field(uint32_t i) const
    {
        uint32_t begin = i == 0 ? 0 : field_end[i - 1];
        return std::string_view(chars).substr(begin, field_end[i] - begin);
    }
};

// A quote inside an unquoted field is taken as a character. Text after a
// closing quote other than a separator, an unclosed quote, invalid UTF-8, a
// NUL byte, a field longer than max_field_length (not counting a text marker '
// at its start) or a text past `limits` is a CsvError.
CsvTable read_csv(std::string_view text, const CsvLimits &limits = {});
// The same of a text the caller gives up: the buffer of a large one then
// holds the fields' characters, so that they take no fresh memory.
CsvTable read_csv_in_place(std::string &&text, const CsvLimits &limits = {});
// The same, as rows of strings.
CsvRows parse_csv(std::string_view text, const CsvLimits &limits = {});

namespace detail {
// read_csv with the text cut into parts of `part_bytes` bytes, read on up to
// `threads` threads and joined; for any part size the same table or error.
// Where a part meets what only the reading of the whole text can judge (an
// error, a limit, a quote inside an unquoted field that misleads it), the
// whole text is read again; `joined` tells whether it was not. The fields'
// characters of a joined table go into `room` when it is large enough (it
// may be the buffer of `text`, read by then).
CsvTable read_csv_in_parts(std::string_view text, const CsvLimits &limits, std::size_t part_bytes,
                           std::size_t threads, bool *joined = nullptr,
                           std::string *room = nullptr);
} // namespace detail

// What a file is, by its first bytes, when it is a spreadsheet of another
// format ("an OpenDocument spreadsheet (.ods)", "an Excel workbook (.xlsx)",
// "an Excel 97-2003 workbook (.xls)"); nothing for any other text.
std::optional<std::string_view> spreadsheet_file_kind(std::string_view text);
// The bytes at the start of a file that spreadsheet_file_kind looks at.
constexpr std::size_t spreadsheet_file_head = 4096;

// The first invalid byte of UTF-8 text, or npos.
std::size_t invalid_utf8_at(std::string_view text);

} // namespace zanbok
