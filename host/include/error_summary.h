// What the command tells on stderr of a computed sheet: how many formula
// cells hold each kind of error value or error text, with the first few and
// why.
#pragma once

#include "sheet.h"

#include <cstddef>

namespace zanbok {

// Cells named in the summary of error values, unless --errors says.
constexpr std::size_t default_errors_shown = 10;

// After a computed sheet, of the cells `errors` has counted
// (Sheet::error_cells): how many formula cells hold each kind of error value
// or one of the module's error texts, and the first counted with the reason,
// the cells of one cycle on one line. Nothing when there are none. The
// reasons are found only now, for the cells shown.
void report_errors(const Sheet &sheet, AddIn &addin, const ErrorCells &errors);

} // namespace zanbok
