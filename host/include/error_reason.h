// Why a formula cell holds an error value, in words, for the summary that
// follows `zanbok calc`: "no function named C2FF (did you mean C2F?)", "C2F
// takes 1 argument, 2 given", "a text where C2F wants a number".
#pragma once

#include "addin/calls.h"
#include "evaluate.h"
#include "formula.h"

#include <string>

namespace zanbok {

// The reason for an error value that arose where `origin` says, in a formula
// of `program` in cell `at`; `cell_value` reads a cell a reference names.
std::string describe_origin(const ErrorOrigin &origin, const Program &program, const AddIn &addin,
                            CellPos at);

} // namespace zanbok
