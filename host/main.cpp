// zanbok: load a function-directory module and compute spreadsheets with it.
// This file reads the command line; the commands are in commands.cpp.
//
//   zanbok list
//   zanbok help TRUNCATE
//   zanbok eval 'TRUNCATE(1.15, 2)'
//   zanbok calc sheet.csv
#include "byte_size.h"
#include "commands.h"
#include "error_summary.h"
#include "limits_table.h"
#include "loader/loader.h"
#include "module_copies.h"
#include "option_typos.h"
#include "printable.h"
#include "process.h"
#include "suggest.h"
#include "table_writer.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace zanbok;

constexpr const char *version = "zanbok 1.0.0";

// ZANBOK.so beside the command (the build tree), else in the library folder of
// an install, found from the command's own folder so an installed tree can move.
std::string default_module()
{
    std::filesystem::path beside = module_beside(reinterpret_cast<void *>(&default_module));
    std::error_code ec;
    if (std::filesystem::exists(beside, ec))
        return beside.string();
    return (beside.parent_path() / ZANBOK_INSTALLED_MODULE_DIR / zanbok_module_name)
        .lexically_normal()
        .string();
}

int usage_error(const std::string &what)
{
    std::fprintf(stderr, "zanbok: %s\nRun 'zanbok --help' for usage.\n", printable(what).c_str());
    return exit_failed;
}

// "list, help, eval and calc"
std::string command_names()
{
    std::string names;
    for (std::size_t i = 0; i < std::size(commands); i++)
        names += std::string(i == 0 ? "" : i + 1 == std::size(commands) ? " and " : ", ") +
                 std::string(commands[i].name);
    return names;
}

// A command line's word where a command belongs that names none: told with
// the nearest command, before the options are parsed.
std::optional<std::string> unknown_command(int argc, char **argv)
{
    std::vector<std::string_view> names;
    for (const Command &c : commands)
        names.push_back(c.name);
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (arg == "--module") {
            i++;
            continue;
        }
        if (arg.starts_with("-"))
            return std::nullopt; // --help, --version, --module=PATH or a mistake CLI11 tells
        if (std::find(names.begin(), names.end(), arg) != names.end())
            return std::nullopt;
        std::string message = "no command '" + std::string(arg) + "'";
        if (auto near = closest_name(arg, names))
            message += "; did you mean " + *near + "?";
        else
            message += "; the commands are " + command_names();
        return message;
    }
    return std::nullopt;
}

// A formula that starts with '-' reads like an option, and comes back among
// eval's extra arguments; the formula is taken from there. Nothing, or the
// usage error to give.
std::optional<std::string> take_eval_formula(const CLI::App &eval, std::string &formula)
{
    std::vector<std::string> extra = eval.remaining();
    if (!extra.empty() && extra[0] == "--")
        extra.erase(extra.begin());
    if (formula.empty() && extra.size() == 1 && !extra[0].starts_with("--"))
        formula = extra[0];
    else if (!extra.empty())
        return extra_argument("eval", extra[0]);
    if (formula.empty())
        return "formula is required";
    return std::nullopt;
}

// The options of the command line and of each command, as CLI11 has them.
KnownOptions known_options(const CLI::App &app)
{
    auto of = [](const CLI::App &cmd) {
        std::vector<KnownOption> out;
        for (const CLI::Option *o : cmd.get_options()) {
            for (const std::string &name : o->get_lnames())
                out.push_back({"--" + name, o->get_expected_min() > 0});
            for (const std::string &name : o->get_snames())
                out.push_back({"-" + name, o->get_expected_min() > 0});
        }
        return out;
    };
    KnownOptions known{of(app), {}};
    for (const CLI::App *cmd : app.get_subcommands({}))
        known.commands.emplace_back(cmd->get_name(), of(*cmd));
    return known;
}

// What the command line gives, option by option.
struct CommandLine {
    std::string module_path = default_module();
    bool long_form = false, prototypes = false;
    std::string function_name, sheet_path, formula, calc_sheet;
    std::string separator = ",", errors = std::to_string(default_errors_shown);
    std::size_t width = 0;
    CalcOptions options;
    CLI::App *list = nullptr, *help = nullptr, *eval = nullptr, *calc = nullptr;
};

// The command of that name, with its --module: that option may come before
// the command's name or after it.
CLI::App *add_command(CLI::App &app, std::string_view name, CommandLine &line)
{
    auto it = std::find_if(std::begin(commands), std::end(commands),
                           [name](const Command &c) { return c.name == name; });
    CLI::App *command = app.add_subcommand(std::string(name), std::string(it->what));
    command->add_option("--module", line.module_path,
                        std::string("Module with a function directory\n(default: ") +
                            zanbok_module_name + " beside zanbok\nor in " +
                            ZANBOK_INSTALLED_MODULE_DIR ")");
    return command;
}

// "Examples:" and the lines given, then the exit statuses.
std::string footer(const std::string &examples, std::span<const ExitStatus> statuses)
{
    return "Examples:\n" + examples + "\n" + exit_status_text(statuses);
}

void add_list_help_and_eval(CLI::App &app, CommandLine &line)
{
    line.list = add_command(app, "list", line);
    line.list->add_flag("--long", line.long_form, "Each function's page, as zanbok help shows it");
    line.list->add_flag("--prototypes", line.prototypes, "The directory's own type names");
    line.list->footer(footer("  zanbok list\n  zanbok list --long | less\n", exit_statuses));

    line.help = add_command(app, "help", line);
    line.help->add_option("function", line.function_name, "The function's name, in any case");
    line.help->footer(footer("  zanbok help TRUNCATE\n  zanbok help center\n", exit_statuses));

    line.eval = add_command(app, "eval", line);
    line.eval->add_option("--sheet", line.sheet_path, "CSV sheet whose cells the formula reads");
    line.eval->add_option("formula", line.formula,
                          "The formula; a leading '=' is optional,\nand one that starts with '-' "
                          "may be given\nas it is");
    line.eval->allow_extras();
    line.eval->footer(footer("  zanbok eval 'RADIX(-1, 16) & \" / \" & RADIX(-1, 2)'\n"
                             "  zanbok eval --sheet s.csv 'MEDIAN(B1:B9, 0)'\n"
                             "  zanbok eval -A1 --sheet s.csv\n",
                             exit_statuses));
}

// A check of an option's text: empty when it is right, else why not.
CLI::Validator check(std::string (*why_not)(const std::string &), const char *name)
{
    return CLI::Validator([why_not](const std::string &v) { return why_not(v); }, "", name);
}

std::string separator_fault(const std::string &v)
{
    return v == "," || v == ";" || v == "tab" || v == "\t"
               ? std::string()
               : "the separator '" + v + "' is none of , ; and tab";
}

// A count of 0 to 999999999: the conversion would take -3 as 2^64 - 3.
bool is_count(const std::string &v)
{
    return !v.empty() && v.size() <= 9 && v.find_first_not_of("0123456789") == std::string::npos;
}

std::string width_fault(const std::string &v)
{
    return is_count(v) ? std::string()
                       : "the width '" + v + "' is not a count of columns (0 to 999999999)";
}

std::string errors_fault(const std::string &v)
{
    return v == "all" || is_count(v)
               ? std::string()
               : "'" + v + "' is not a count of cells (0 to 999999999) or all";
}

std::string calc_footer()
{
    return "csv writes each number in the shortest form that reads back to the same\n"
           "double, and a text that another spreadsheet would run as a formula (=1+1,\n"
           "@A1, -2+x) with the text marker ' ('=1+1), which calc reads back as the\n"
           "same text. table is for reading: numbers with at most " +
           std::to_string(table_digits) + " significant\ndigits, texts cut at " +
           std::to_string(table_width) +
           " columns, columns in blocks that fit the line.\n\n" + limits_text() + "\n\n" +
           footer("  zanbok calc sheet.csv\n"
                  "  zanbok calc --separator ';' --out result.csv sheet.csv\n"
                  "  zanbok calc --format table --width 0 big.csv | less -S\n",
                  calc_exit_statuses);
}

// --format's value: one of the formats, or the nearest one is named.
CLI::Validator format_check(std::vector<std::string> names)
{
    return CLI::Validator(
        [names](std::string &value) -> std::string {
            if (std::find(names.begin(), names.end(), value) != names.end())
                return "";
            std::vector<std::string_view> candidates(names.begin(), names.end());
            std::string message = "'" + value + "' is no format";
            if (auto near = closest_name(value, candidates))
                return message + "; did you mean " + *near + "?";
            std::string listed;
            for (std::size_t i = 0; i < names.size(); i++)
                listed += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
            return message + "; it is " + listed;
        },
        "{" + CLI::detail::join(names, ",") + "}"); // as the help has always named them
}

void add_calc(CLI::App &app, CommandLine &line)
{
    CalcOptions &options = line.options;
    std::string format_names;
    std::vector<std::string> format_list;
    for (const Format &f : output_formats()) {
        format_list.emplace_back(f.name);
        format_names += "\n" + std::string(f.name) + ": " + std::string(f.what);
    }
    CLI::App *calc = line.calc = add_command(app, "calc", line);
    calc->footer(calc_footer());
    calc->add_option("--format", options.format,
                     "Default: table on a terminal, else csv" + format_names)
        ->check(format_check(format_list));
    calc->add_option("--out", options.out_path,
                     "Write the result here (- for standard\noutput), replacing a file only "
                     "when\ncomplete; a device or FIFO is written\nstraight");
    calc->add_flag("--overwrite-input", options.overwrite_input,
                   "Let --out name the sheet being read,\nreplacing its formulas with values");
    calc->add_option("--separator", line.separator, "The fields' separator: , ; or tab\n(default ,)")
        ->type_name("SEP")
        ->check(check(separator_fault, "separator"));
    calc->add_option("--width", line.width,
                     "Line width of the table (default: the\nterminal's, else " +
                         std::to_string(default_line_width) + "; 0: no limit)")
        ->check(check(width_fault, "width"));
    calc->add_option("--max-memory", options.max_memory,
                     "Refuse a sheet that would not fit in\nthis many bytes (512M, 4G)")
        ->transform(CLI::Validator(
            [](std::string &v) { // into bytes, or why it is no size
                std::string why;
                if (std::optional<std::size_t> bytes = parse_byte_size(v, why))
                    v = std::to_string(*bytes);
                return why;
            },
            "", "size"))
        ->type_name("SIZE");
    calc->add_option("--errors", line.errors,
                     "How many error values to give the\nreason of, or all (default " +
                         std::to_string(default_errors_shown) + ")")
        ->type_name("N")
        ->check(check(errors_fault, "count"));
    calc->add_flag("--no-pager", options.no_pager,
                   "A table taller than the terminal is\nwritten straight, not through $PAGER\n"
                   "(else less -FRSX) in one piece");
    calc->add_option("--threads", options.threads,
                     "Compute on this many threads, each with\na copy of the module (default: one "
                     "a\nCPU this process may use, at most 15,\nfor a sheet large enough)")
        ->check(CLI::Range(std::size_t{1}, max_compute_threads));
    calc->add_flag("--verbose", options.verbose, "Tell on stderr how the sheet is computed");
    calc->add_flag("--times", options.times, "Tell on stderr the time each phase took");
    calc->add_flag("--strict", options.strict,
                   "Exit status 1 when any formula cell\nholds an error value");
    calc->add_option("sheet", line.calc_sheet, "CSV file, or - for standard input")->required();
}

void describe(CLI::App &app, CommandLine &line)
{
    app.get_formatter()->column_width(26);
    app.set_version_flag("--version", version);
    app.require_subcommand(1);
    app.footer(footer("  zanbok list                      the functions, their arguments in words\n"
                      "  zanbok help C2F                  one function: arguments, result, "
                      "example\n"
                      "  zanbok eval 'TRUNCATE(1.15, 2)'  one formula\n"
                      "  zanbok calc sheet.csv            a sheet, as a table on a terminal\n",
                      exit_statuses));
    app.add_option("--module", line.module_path,
                   std::string("Module with a function directory\n(default: ") +
                       zanbok_module_name + " beside zanbok\nor in " ZANBOK_INSTALLED_MODULE_DIR
                                            ")");
    add_list_help_and_eval(app, line);
    add_calc(app, line);
}

// Words past what the command that took the line takes, "--" aside: told by
// that command.
std::optional<std::string> extra_words(const CLI::App &app)
{
    auto told = [](const CLI::App &cmd, const std::string &name) -> std::optional<std::string> {
        for (const std::string &extra : cmd.remaining())
            if (extra != "--")
                return extra_argument(name, extra);
        return std::nullopt;
    };
    for (const CLI::App *cmd : app.get_subcommands({}))
        if (cmd->parsed())
            if (auto message = told(*cmd, cmd->get_name()))
                return message;
    return told(app, "");
}

// Checks of the options that depend on one another, after parsing: nothing,
// or the usage error to give.
std::optional<std::string> finish_options(CommandLine &line)
{
    if (*line.eval)
        if (std::optional<std::string> problem = take_eval_formula(*line.eval, line.formula))
            return problem;
    if (line.calc->count("--out") > 0 && line.options.out_path.empty())
        return "--out: the file name is empty";
    line.options.separator = line.separator == "tab" ? '\t' : line.separator[0];
    line.options.errors_shown = line.errors == "all" ? SIZE_MAX : std::stoul(line.errors);
    if (line.calc->count("--width") > 0)
        line.options.width = line.width == 0 ? SIZE_MAX : line.width;
    return std::nullopt;
}

int run(const CommandLine &line)
{
    if (*line.list)
        return run_command([&] {
            return finish_output(list_command(line.module_path, line.long_form, line.prototypes));
        });
    if (*line.help)
        return run_command(
            [&] { return finish_output(help_command(line.module_path, line.function_name)); });
    if (*line.eval)
        return run_command([&] {
            return finish_output(eval_command(line.module_path, line.sheet_path, line.formula));
        });
    return run_command([&] { return calc_command(line.module_path, line.calc_sheet, line.options); });
}

} // namespace

int main(int argc, char **argv)
{
    set_up_process();
    CLI::App app{"zanbok: compute spreadsheets with the functions of an add-in module.\n"
                 "Formulas use the module's functions (zanbok list), numbers, \"texts\", TRUE\n"
                 "and FALSE, cell references (A1, $A$1), ranges (A1:C3), the operators\n"
                 "+ - * / ^, % after a value (divides by 100), & (joins texts) and the\n"
                 "comparisons = <> < <= > >=.",
                 "zanbok"};
    CommandLine line;
    describe(app, line);
    if (auto message = unknown_command(argc, argv))
        return usage_error(*message);
    std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    if (auto message = unknown_option(known_options(app), words))
        return usage_error(*message);
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) { // --help, --help-all, --version
        return finish_output(app.exit(e));
    } catch (const CLI::ExtrasError &e) {
        return usage_error(extra_words(app).value_or(e.what()));
    } catch (const CLI::RequiredError &e) {
        if (app.get_subcommands().empty())
            return usage_error("no command given; the commands are " + command_names());
        return usage_error(e.what());
    } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
    }
    if (std::optional<std::string> problem = finish_options(line))
        return usage_error(*problem);
    return run(line);
}
