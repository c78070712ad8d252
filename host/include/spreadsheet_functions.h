// Names that every spreadsheet has as functions (SUM, IF, ROUND) and a
// module may lack: a formula that calls one is told where such functions are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zanbok {

// What follows "no function named SUM: " for a call of `name` (any case)
// that the module lacks, when it is a spreadsheet's own function; nothing
// for any other name.
std::optional<std::string> spreadsheet_function_reason(std::string_view name);

} // namespace zanbok
