// The command's four commands, each given its options as values: list and
// help describe the module's functions, eval computes one formula, calc a
// sheet. main.cpp reads the command line into them.
#pragma once

#include "error_summary.h"
#include "sheet.h"
#include "sink.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zanbok {

// The commands, as the command line names them, and what each does.
struct Command {
    std::string_view name, what;
};
constexpr Command commands[] = {
    {"list", "Print the functions of the module's directory"},
    {"help", "Describe a function: arguments, result, example"},
    {"eval", "Evaluate one formula and print its value"},
    {"calc", "Compute a CSV sheet and write it with its values"},
};

// The output formats of calc, each with its writer.
struct Format {
    std::string_view name;
    void (*write)(const Sheet &sheet, const Sink &sink, std::size_t line_width);
    std::string_view what;
};
std::span<const Format> output_formats();
const Format *find_format(std::string_view name);

int list_command(const std::string &module_path, bool long_form, bool prototypes);

// One function's page; with no name, the list and how to ask for a page.
int help_command(const std::string &module_path, const std::string &name);

// The formula's value on stdout, and why when it is an error value on stderr;
// the formula reads the cells of the sheet at `sheet_path` when one is given.
int eval_command(const std::string &module_path, const std::string &sheet_path,
                 const std::string &formula);

struct CalcOptions {
    std::string format, out_path;
    bool overwrite_input = false, strict = false, no_pager = false;
    char separator = ',';
    std::size_t width = 0;      // of the table's lines; 0: the terminal's, or 80
    std::size_t max_memory = 0; // 0: the limit on address space, or the machine's memory
    std::size_t errors_shown = default_errors_shown; // cells whose reasons follow the counts
    std::size_t threads = 0; // 0: as many as pay, up to the CPUs this process may use
    bool verbose = false, times = false;
};

// The sheet at `sheet_path` computed and written in its format, then the
// summary of its error values on stderr.
int calc_command(const std::string &module_path, const std::string &sheet_path,
                 const CalcOptions &options);

} // namespace zanbok
