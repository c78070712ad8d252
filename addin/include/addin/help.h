// What every host tells people of each function: its name in a spreadsheet's
// formulas, a description, the names of its arguments, what it returns and an
// example (Calc's Function Wizard, `zanbok help`, `zanbok list --long`). The functions themselves
// come from the module's directory; this table only describes them, and help_mismatch() ties the
// two.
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

// A type in words, in full for a function's page and brief for the list of
// functions: {"a whole number from -32768 to 32767", "whole number"}.
struct TypeWords {
    std::string_view full, brief;
    bool empty() const { return full.empty(); }
};

struct ArgumentHelp {
    std::string_view name;
    std::string_view description;
    Passed passed = Passed::Value;
    // The argument's type in words, for the arguments of an optional-argument
    // list, whose types the directory does not declare; otherwise empty and
    // taken from the directory (type_in_words).
    TypeWords type = {};
};

struct FunctionHelp {
    std::string_view name;      // as the module's directory names it
    // As formulas in a spreadsheet (Calc, Gnumeric) call it, where the
    // spreadsheet has a function of the directory's name of its own.
    std::string_view spreadsheet_name;
    std::string_view description;
    // One per parameter; for an optional-argument list, the arguments of the
    // list, the last taking every further argument.
    std::span<const ArgumentHelp> args;
    std::string_view returns = {}; // what the result is, in words
    // When the function gives the host error value (ERR) of its own, in words
    // that follow "returned the host error value" in a reason; empty for one
    // that never does.
    std::string_view host_error = {};
    // A call in a formula and what it gives, as `zanbok eval` prints it; the
    // cells it reads, if any, are `example_cells`, the values of A1, A2, ...
    // separated by commas.
    std::string_view example = {};
    std::string_view example_result = {};
    std::string_view example_cells = {};
    // For a conversion, the formula it computes before the cut to 4 places,
    // in formula syntax with the argument's name, its factors exactly as the
    // module writes them; its description shows the same text.
    std::string_view formula = {};
};

std::span<const FunctionHelp> function_help();

// The entry for a directory name, or null.
const FunctionHelp *find_help(std::string_view name);

// A declared type in words: "a number", "a whole number from -32768 to
// 32767", "a range", "a text", each with its brief form.
TypeWords type_in_words(ArgType type);
TypeWords type_in_words(ResultType type);

// How a formula calls the function, with its arguments' names:
// "TRUNCATE(number, places)", "CENTER(text, range[, width])".
std::string call_form(const FunctionHelp &help);

// The category a spreadsheet's function list shows every function under.
constexpr std::string_view category = "ZANBOK";

// Empty when every function of the directory has one help entry that fits its
// parameters and every entry names a function; otherwise one line per fault.
std::string help_mismatch(const std::vector<DirectoryEntry> &entries);

} // namespace zanbok
