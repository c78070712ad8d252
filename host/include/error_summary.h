// What the command tells on stderr of a computed sheet: the formulas that do
// not parse, and how many formula cells hold each kind of error value with
// the first few and why.
#pragma once

#include "sheet.h"

#include <cstddef>

namespace zanbok {

// Cells named in the summary of error values.
constexpr std::size_t errors_shown = 10;

// The first few formulas that do not parse, with where and why.
void report_unparsed(const Sheet &sheet);

// After a computed sheet: how many formula cells hold each kind of error
// value, and the first `shown` with the reason, the cells of one cycle on one
// line. Nothing when there are none. The reasons are found only now, for the
// cells shown. Returns the count.
std::size_t report_errors(const Sheet &sheet, AddIn &addin, std::size_t shown = errors_shown);

} // namespace zanbok
