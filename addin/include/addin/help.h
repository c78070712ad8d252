// What every host tells people of each function: its name in a spreadsheet's
// formulas, a description and the names of its arguments (Calc's Function
// Wizard, `zanbok help`). The functions themselves come from the module's
// directory; this table only describes them, and help_mismatch() ties the two.
#pragma once

#include "addin/directory.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zanbok {

// How Calc passes an argument: one value (a one-cell reference gives the
// cell's value), the cells of a range (a single value counts as a one-cell
// range), or every further argument of the call.
enum class Passed { Value, Range, Rest };

struct ArgumentHelp {
    std::string_view name;
    std::string_view description;
    Passed passed = Passed::Value;
};

struct FunctionHelp {
    std::string_view name;      // as the module's directory names it
    std::string_view calc_name; // as formulas in Calc call it
    std::string_view description;
    // One per parameter; for an optional-argument list, the arguments of the
    // list, the last taking every further argument.
    std::span<const ArgumentHelp> args;
};

std::span<const FunctionHelp> function_help();

// The entry for a directory name, or null.
const FunctionHelp *find_help(std::string_view name);

// The category a spreadsheet's function list shows every function under.
constexpr std::string_view category = "ZANBOK";

// Empty when every function of the directory has one help entry that fits its
// parameters and every entry names a function; otherwise one line per fault.
std::string help_mismatch(const std::vector<DirectoryEntry> &entries);

} // namespace zanbok
