// The command's four commands: list, help, eval and calc.
#include "commands.h"

#include "csv_writer.h"
#include "error_summary.h"
#include "final_rows.h"
#include "help_page.h"
#include "module_copies.h"
#include "output_file.h"
#include "pager.h"
#include "parallel.h"
#include "phase_times.h"
#include "printable.h"
#include "process.h"
#include "progress_line.h"
#include "sheet_input.h"
#include "suggest.h"
#include "table_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace zanbok {

namespace {

constexpr Format formats[] = {
    {"table", [](const Sheet &s, const Sink &k, std::size_t w) { write_table(s, k, w); },
     "aligned columns, to read"},
    {"csv", [](const Sheet &s, const Sink &k, std::size_t) { write_csv(s, k); },
     "CSV that reads back to the same cells"},
};

} // namespace

std::span<const Format> output_formats() { return formats; }

const Format *find_format(std::string_view name)
{
    for (const Format &f : formats)
        if (f.name == name)
            return &f;
    return nullptr;
}

namespace {

// Computes the sheet with progress on a terminal, one thread a copy of the
// module.
void compute(Sheet &sheet, std::span<AddIn *const> copies, const Sheet::RowsFinal &rows_final = {})
{
    ProgressLine progress;
    sheet.compute(copies, std::ref(progress), rows_final);
    phase_done("computing");
}

void compute(Sheet &sheet, AddIn &addin)
{
    AddIn *one = &addin;
    compute(sheet, std::span(&one, 1));
}

// Computes the sheet while a thread of its own writes the rows that are final.
void compute_and_write_csv(Sheet &sheet, std::span<AddIn *const> copies, const Sink &sink,
                           const PlacedSink *placed)
{
    FinalRows final_rows;
    std::exception_ptr write_failed;
    std::jthread writer;
    try {
        writer = thread_elsewhere<std::jthread>([&] {
            try {
                write_csv_as_computed(sheet, sink, final_rows, placed);
            } catch (...) {
                write_failed = std::current_exception();
            }
        });
    } catch (const std::system_error &) {
        compute(sheet, copies); // no thread to be had: one after the other
        write_csv(sheet, sink);
        return;
    }
    try {
        compute(sheet, copies, [&](uint32_t rows) { final_rows.advance(rows); });
    } catch (...) {
        final_rows.abandon();
        throw; // the writer is joined on the way out
    }
    final_rows.finish();
    writer.join();
    if (write_failed)
        std::rethrow_exception(write_failed);
}

// A function's unreadable result text is told once, on stderr.
void report_bad_results(AddIn &addin)
{
    addin.set_reporter([](const std::string &message) {
        std::fprintf(stderr, "zanbok: %s\n", printable(message).c_str());
    });
}

} // namespace

int list_command(const std::string &module_path, bool long_form, bool prototypes)
{
    AddIn addin(module_path);
    if (!long_form) {
        std::fputs(function_list(addin.entries(), prototypes).c_str(), stdout);
        return 0;
    }
    bool first = true;
    for (const DirectoryEntry &e : addin.entries()) {
        std::printf("%s%s", first ? "" : "\n", function_page(e).c_str());
        first = false;
    }
    return 0;
}

int help_command(const std::string &module_path, const std::string &name)
{
    AddIn addin(module_path);
    if (name.empty()) {
        std::fputs(function_list(addin.entries(), false).c_str(), stdout);
        std::printf("\nzanbok help FUNCTION describes one; zanbok list --long all of them.\n");
        return 0;
    }
    if (auto index = addin.find(ascii_upper(name))) {
        std::fputs(function_page(addin.entries()[*index]).c_str(), stdout);
        return 0;
    }
    std::vector<std::string_view> names;
    for (const DirectoryEntry &e : addin.entries())
        names.push_back(e.signature.name);
    std::string message = "no function named " + name;
    if (auto near = closest_name(name, names))
        message += " (did you mean " + *near + "?)";
    std::fprintf(stderr, "zanbok: %s; zanbok list shows them all\n", printable(message).c_str());
    return exit_failed;
}

int eval_command(const std::string &module_path, const std::string &sheet_path,
                 const std::string &formula)
{
    Sheet sheet = sheet_path.empty() ? Sheet(CsvTable{}) : load_sheet(sheet_path);
    AddIn addin(module_path);
    report_bad_results(addin);
    if (!sheet_path.empty()) // its formulas that do not parse are told where the value meets them
        compute(sheet, addin);
    std::string reason;
    std::string text = to_text(sheet.evaluate_formula(formula, addin, sheet_path.empty(), &reason));
    std::printf("%s\n", isatty(STDOUT_FILENO) ? printable(text).c_str() : text.c_str());
    if (!reason.empty()) // why, as calc tells it for a cell
        std::fprintf(stderr, "zanbok: %s\n", printable(reason).c_str());
    return 0;
}

namespace {

// Commits the output while other threads count the sheet's error cells
// (committing a file waits for its last bytes to reach the disk), and the
// cells counted; what the commit throws comes first.
ErrorCells commit_counting_errors(OutputFile &out, const Sheet &sheet, const AddIn &addin,
                                  std::size_t shown)
{
    ErrorCells errors;
    run_parts(2, [&](std::size_t part) {
        if (part == 0)
            out.commit();
        else
            errors = sheet.error_cells(shown, &addin);
    });
    return errors;
}

// The copies of the module a sheet will want, to load while its text of
// `text_bytes` is split into cells: those --threads asks for, else as many as
// a usual sheet of that size wants (about 24 bytes of CSV a formula). A guess
// too low leaves the rest to load later, one too high copies unused.
std::size_t copies_ahead(std::size_t text_bytes, std::size_t threads)
{
    return threads > 0 ? threads - 1 : compute_threads(text_bytes / 24) - 1;
}

// The places of `out` where it takes pieces written at once.
PlacedSink placed_sink(OutputFile &out)
{
    return {[&out] { out.begin_placed(); },
            [&out](std::size_t offset, std::string_view text) { out.write_placed(offset, text); },
            [&out](std::size_t bytes) { out.end_placed(bytes); }};
}

// Whether writing `out_path` would replace the sheet being read.
bool is_input(const std::string &sheet_path, const std::string &out_path)
{
    if (out_path == "-")
        return false;
    struct stat in {
    }, out{};
    bool read = sheet_path == "-" ? fstat(STDIN_FILENO, &in) == 0 && S_ISREG(in.st_mode)
                                  : stat(sheet_path.c_str(), &in) == 0;
    return read && stat(output_target(out_path).c_str(), &out) == 0 && in.st_dev == out.st_dev &&
           in.st_ino == out.st_ino;
}

} // namespace

int calc_command(const std::string &module_path, const std::string &sheet_path,
                 const CalcOptions &options)
{
    const std::string &out_path = options.out_path;
    if (!options.overwrite_input && !out_path.empty() && is_input(sheet_path, out_path))
        throw OutputError("'" + out_path + "' is the sheet being read; writing it would " +
                          "replace its formulas with their values (--overwrite-input does so)");
    if (options.times)
        keep_phase_times();
    // Opened first, so that an output that cannot be written fails before the work.
    OutputFile out(out_path.empty() ? "-" : out_path);
    std::string text = read_input(sheet_path);
    EarlyModule early(module_path, copies_ahead(text.size(), options.threads));
    auto computed = std::make_unique<Sheet>(
        sheet_of_text(sheet_path, std::move(text), options.separator, options.max_memory));
    Sheet &sheet = *computed;
    phase_done("cells");
    AddIn &addin = early.module();
    refuse_code_in_use(out.hidden_until_commit() ? out_path : "-"); // nothing written yet
    report_bad_results(addin);
    bool told_why = false; // fewer threads than wanted, and why
    ModuleCopies copies(addin, module_path,
                        options.threads ? options.threads
                                        : compute_threads(sheet.formula_count()),
                        [&](const std::string &why) {
                            if (options.verbose)
                                std::fprintf(stderr, "zanbok: %s\n", printable(why).c_str());
                            told_why = true;
                        },
                        early.take_copies());
    phase_done("module");
    if (options.verbose && !told_why)
        std::fprintf(stderr, "zanbok: computing on %zu thread%s\n", copies.all().size(),
                     copies.all().size() == 1 ? "" : "s");
    bool terminal = (out_path.empty() || out_path == "-") && isatty(STDOUT_FILENO);
    const Format &format =
        *find_format(options.format.empty() ? (terminal ? "table" : "csv") : options.format);
    std::size_t width = options.width ? options.width
                        : terminal    ? terminal_width()
                                      : default_line_width;
    // csv on a terminal is for reading there: no text of the sheet or the
    // module may drive the terminal. Rows come whole, so a CRLF is never split.
    bool escaped = terminal && format.name == "csv";
    auto sink = [&out, escaped](std::string_view s) {
        out.write(escaped ? std::string_view(printable_lines(s)) : s);
    };
    // A file that is only seen once complete is written as the rows come;
    // anything else only once the whole sheet is computed, so that a
    // failure on the way writes nothing.
    ErrorCells errors;
    try {
        if (format.name == "csv" && out.hidden_until_commit()) {
            PlacedSink placed = placed_sink(out);
            compute_and_write_csv(sheet, copies.all(), sink,
                                  out.placed_writes() && !escaped ? &placed : nullptr);
        } else {
            compute(sheet, copies.all());
            // A table taller than the terminal goes to a pager, in one piece
            // unless --width asks for blocks.
            bool paged = terminal && format.name == "table" && !options.no_pager &&
                         page_table(sheet, width, options.width ? options.width : SIZE_MAX,
                                    terminal_height());
            if (!paged)
                format.write(sheet, sink, width);
        }
        errors = commit_counting_errors(out, sheet, addin, options.errors_shown);
        phase_done("output");
    } catch (const OutputError &) {
        throw; // its message says where the writing failed
    } catch (...) {
        leave_unfinished(out.unfinished());
        throw;
    }
    report_errors(sheet, addin, errors);
    phase_done("errors");
    if (options.times)
        std::fprintf(stderr, "zanbok: took %s\n", phase_times().c_str());
    leave_to_exit(std::move(computed));
    return options.strict && errors.total > 0 ? exit_errors_in_cells : exit_done;
}

} // namespace zanbok
