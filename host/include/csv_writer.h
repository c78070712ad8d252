// Writing a computed sheet as CSV that reads back to the same cells. A text
// that a spreadsheet would take for a formula (it begins with = + - @, a tab
// or a CR and is not a number) is written with the text marker ', as is one
// that begins with ' itself.
#pragma once

#include "final_rows.h"
#include "sheet.h"
#include "sink.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zanbok {

// Written as the sheet's own CSV was: its separator, its line end, and a
// byte order mark when it had one.
void write_csv(const Sheet &sheet, const Sink &sink);

// CSV of a sheet written while it is computed: the rows as they become final,
// on this thread, and what is left once all are. A sheet that is not computed
// in the order of its cells is written whole at the end, as write_csv does.
// With `placed`, the rows many at once go there, each block of them written
// by the thread that formats it.
void write_csv_as_computed(const Sheet &sheet, const Sink &sink, FinalRows &final_rows,
                           const PlacedSink *placed = nullptr);
std::string sheet_csv(const Sheet &sheet);

// One record, each field as append_csv_field writes it.
std::string csv_record(const std::vector<std::string> &fields, const CsvForm &form = {});
// One field of a record, after the text marker ' when `marked`. It goes in
// quotes when it holds the separator, a quote or a line break, begins or ends
// with a space (readers may trim them) or begins with a byte order mark (a
// reader takes that away at the start of a file).
void append_csv_field(std::string &out, std::string_view text, bool marked = false,
                      char separator = ',');

} // namespace zanbok
