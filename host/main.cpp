// zanbok: load a function-directory module and compute spreadsheets with it.
//
//   zanbok list
//   zanbok help TRUNCATE
//   zanbok eval 'TRUNCATE(1.15, 2)'
//   zanbok calc sheet.csv
#include "addin/addin.h"
#include "addin/help.h"
#include "byte_size.h"
#include "csv.h"
#include "csv_writer.h"
#include "help_page.h"
#include "huge_pages.h"
#include "module_copies.h"
#include "option_typos.h"
#include "output_file.h"
#include "pager.h"
#include "printable.h"
#include "sheet.h"
#include "suggest.h"
#include "table_writer.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using namespace zanbok;

constexpr const char *version = "zanbok 1.0.0";

// The output formats of calc, each with its writer.
struct Format {
    std::string_view name;
    void (*write)(const Sheet &sheet, const Sink &sink, std::size_t line_width);
    std::string_view what;
};

constexpr Format formats[] = {
    {"table", [](const Sheet &s, const Sink &k, std::size_t w) { write_table(s, k, w); },
     "aligned columns, to read"},
    {"csv", [](const Sheet &s, const Sink &k, std::size_t) { write_csv(s, k); },
     "CSV that reads back to the same cells"},
};

const Format *find_format(std::string_view name)
{
    for (const Format &f : formats)
        if (f.name == name)
            return &f;
    return nullptr;
}

constexpr std::string_view commands[] = {"list", "help", "eval", "calc"};


// ZANBOK.so beside the command (the build tree), else in the library folder of
// an install, found from the command's own folder so an installed tree can move.
std::string default_module()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::filesystem::path dir = ec ? std::filesystem::path(".") : exe.parent_path();
    std::filesystem::path beside = dir / "ZANBOK.so";
    if (std::filesystem::exists(beside, ec))
        return beside.string();
    return (dir / ZANBOK_INSTALLED_MODULE_DIR / "ZANBOK.so").lexically_normal().string();
}

std::string shown_name(const std::string &path) { return path == "-" ? "standard input" : path; }

// The whole input, read in blocks and refused as soon as it passes the limit,
// so an endless or huge input never fills memory. Any failed read is an error:
// a sheet cut short must not be computed as if it were whole.
std::string read_input(const std::string &path)
{
    auto fail = [&](const std::string &what) {
        throw CsvError("cannot read " + (path == "-" ? shown_name(path) : "'" + path + "'") + ": " +
                       what);
    };
    int fd = STDIN_FILENO;
    if (path != "-") {
        do
            fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            fail(std::strerror(errno));
    }
    struct Closer {
        int fd;
        ~Closer()
        {
            if (fd != STDIN_FILENO)
                close(fd);
        }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0)
        fail(std::strerror(errno));
    if (S_ISDIR(st.st_mode))
        fail("it is a directory");
    std::string text;
    if (S_ISREG(st.st_mode) && st.st_size > 0) // one allocation, not a doubling per read
    {
        text.reserve(std::min(static_cast<std::size_t>(st.st_size), max_input_bytes + 1));
        advise_huge_pages(text.data(), text.capacity());
    }
    char block[1 << 16];
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail(std::strerror(errno));
        if (n == 0)
            return text;
        text.append(block, static_cast<std::size_t>(n));
        if (text.size() > max_input_bytes)
            throw CsvError(shown_name(path) + ": larger than " + size_text(max_input_bytes));
    }
}

// A closed standard stream would hand its number to the next file opened,
// and the output could land in the input. Each gets /dev/null opened the
// wrong way round, so that using it fails (EBADF) instead of passing quietly.
void hold_standard_streams()
{
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int held = open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
            if (held >= 0 && held != fd) {
                dup2(held, fd);
                close(held);
            }
        }
}

// Output that could not be written is a failure of the command, whatever
// the command; a message says so when stderr still works.
int finish_output(int status)
{
    errno = 0;
    bool failed = std::fflush(stdout) != 0 || std::ferror(stdout);
    int error = errno;
    std::cout.flush();
    failed = failed || !std::cout;
    if (!failed)
        return status;
    std::fprintf(stderr, "zanbok: cannot write to standard output: %s\n",
                 std::strerror(error ? error : EIO));
    return 2;
}

// A sheet of one column whose every field, blank lines aside, holds a ';' or
// a tab was most likely written with that separator: a hint names the option.
void hint_separator(const CsvTable &table, char separator)
{
    if (separator != ',' || table.field_end.empty() ||
        table.field_end.size() != table.record_end.size())
        return;
    for (char other : {';', '\t'}) {
        bool every = true, any = false; // blank lines aside
        for (uint32_t f = 0; every && f < table.field_end.size(); f++) {
            std::string_view field = table.field(f);
            bool holds = field.find(other) != std::string_view::npos;
            every = holds || field.empty();
            any = any || holds;
        }
        if (every && any) {
            std::fprintf(stderr,
                         "zanbok: hint: every row is one field that holds %s; if that separates "
                         "the fields, give --separator %s\n",
                         other == ';' ? "';'" : "a tab", other == ';' ? "';'" : "tab");
            return;
        }
    }
}

// The memory a sheet may take: --max-memory when given, else the limit on
// the process's address space, else the machine's memory.
std::size_t memory_bound(std::size_t max_memory)
{
    if (max_memory > 0)
        return max_memory;
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return static_cast<std::size_t>(limit.rlim_cur);
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<std::size_t>(pages) * static_cast<std::size_t>(page)
                                 : SIZE_MAX;
}

// The most cells a sheet read from `input_bytes` of text may have within the
// memory bound, and the words that say why.
CsvLimits sheet_limits(std::size_t input_bytes, std::size_t max_memory, char separator)
{
    std::size_t bound = memory_bound(max_memory);
    std::string set_by = max_memory
                             ? "--max-memory sets the bound"
                             : "--max-memory or the limit on address space (ulimit -v) sets it";
    // Text that leaves no room for a single cell is refused as a whole, by
    // its size, before any line of it is read.
    if (input_bytes + bytes_per_cell > bound)
        throw CsvError(size_text(input_bytes) + " of text, more than the " + size_text(bound) +
                       " of memory a sheet may take with its cells; " + set_by);
    std::size_t room = bound - input_bytes;
    CsvLimits limits{max_rows, max_columns, std::min(max_indexed_cells, room / bytes_per_cell),
                     separator};
    if (limits.cells < max_indexed_cells)
        limits.cells_why = "what " + size_text(bound) + " of memory holds beside the input, at " +
                           std::to_string(bytes_per_cell) + " bytes a cell; " + set_by;
    return limits;
}

// Once read, a sheet is known by its formula cells too, which take more than
// other cells: one whose formulas could not fit is refused before they compile.
void refuse_formulas_past_bound(const CsvTable &table, std::size_t input_bytes,
                                std::size_t max_memory)
{
    std::size_t formulas = 0, cells = table.field_end.size();
    for (uint32_t f = 0; f < cells; f++) {
        uint32_t begin = f == 0 ? 0 : table.field_end[f - 1];
        formulas += table.field_end[f] > begin && table.chars[begin] == '=';
    }
    std::size_t bound = memory_bound(max_memory);
    std::size_t least = input_bytes + cells * bytes_per_cell + formulas * bytes_per_formula;
    if (least <= bound)
        return;
    throw CsvError(std::to_string(formulas) + " formula cells among " + std::to_string(cells) +
                   " take at least " + std::to_string((least + (1u << 20) - 1) >> 20) +
                   " MiB with the input (" +
                   std::to_string(bytes_per_cell) + " bytes a cell, " +
                   std::to_string(bytes_per_cell + bytes_per_formula) +
                   " a formula cell), more than the " + size_text(bound) + " of memory; " +
                   (max_memory ? "--max-memory sets the bound"
                               : "--max-memory or the limit on address space (ulimit -v) sets it"));
}

Sheet load_sheet(const std::string &path, char separator = ',', std::size_t max_memory = 0)
{
    std::string text = read_input(path);
    if (auto kind = spreadsheet_file_kind(text))
        throw CsvError(shown_name(path) + " is " + std::string(*kind) +
                       ", not CSV: convert it with 'soffice --headless --convert-to csv FILE', "
                       "or compute it in LibreOffice Calc with the ZANBOK extension");
    try {
        CsvLimits limits = sheet_limits(text.size(), max_memory, separator);
        CsvTable table = read_csv(text, limits);
        refuse_formulas_past_bound(table, text.size(), max_memory);
        std::string().swap(text); // the table holds the fields now
        hint_separator(table, separator);
        return Sheet(std::move(table));
    } catch (const CsvError &e) {
        throw CsvError(shown_name(path) + ": " + e.what());
    }
}

// Progress on a terminal, for work that lasts more than a second.
class ProgressLine {
public:
    ProgressLine() : enabled_(isatty(STDERR_FILENO)), start_(std::chrono::steady_clock::now()) {}
    ~ProgressLine()
    {
        if (shown_)
            std::fputs("\r\033[K", stderr);
    }
    void operator()(std::size_t done, std::size_t total)
    {
        auto now = std::chrono::steady_clock::now();
        if (!enabled_ || now - start_ < std::chrono::seconds(1) ||
            (shown_ && now - last_ < std::chrono::milliseconds(100) && done != total))
            return;
        shown_ = true;
        last_ = now;
        std::fprintf(stderr, "\rzanbok: computed %zu of %zu formula cells (%zu%%)", done, total,
                     total ? done * 100 / total : 100);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point start_, last_;
};

// Cells named in the summary of error values, unless --errors says.
constexpr std::size_t default_errors_shown = 10;

// After a computed sheet: how many formula cells hold each kind of error
// value, and the first `shown` with the reason. Nothing when there are none.
// The reasons are found only now, for the cells shown. Returns the count.
std::size_t report_errors(const Sheet &sheet, AddIn &addin, std::size_t shown)
{
    ErrorCells errors = sheet.error_cells(shown, &addin);
    if (errors.total == 0)
        return 0;
    std::string counts;
    for (std::size_t k = 0; k < error_kind_count; k++)
        if (errors.count[k] > 0)
            counts += (counts.empty() ? "" : ", ") + std::to_string(errors.count[k]) + " " +
                      std::string(error_name(static_cast<ErrorKind>(k)));
    bool texts = false;
    for (std::size_t t = 0; t < error_text_count; t++)
        if (errors.texts[t] > 0) {
            counts += (counts.empty() ? "" : ", ") + std::to_string(errors.texts[t]) + " " +
                      error_text_name(t);
            texts = true;
        }
    std::fprintf(stderr, "zanbok: %zu formula cell%s hold%s an error value%s: %s\n", errors.total,
                 errors.total == 1 ? "" : "s", errors.total == 1 ? "s" : "",
                 texts ? " or error text" : "", counts.c_str());
    // The cells of one cycle share a line: "A1, A2: circular reference A1 -> A2 -> A1".
    struct Line {
        std::string cells, reason;
        std::set<std::string> cycle;
    };
    std::vector<Line> lines;
    for (auto [row, col] : errors.first) {
        std::string cell = column_name(col) + std::to_string(row + 1);
        std::string reason = sheet.error_reason(addin, row, col);
        std::set<std::string> cycle;
        constexpr std::string_view circular = "circular reference ";
        if (reason.starts_with(circular))
            for (std::size_t at = circular.size(); at < reason.size();) {
                std::size_t end = std::min(reason.find(" -> ", at), reason.size());
                cycle.insert(reason.substr(at, end - at));
                at = end + 4;
            }
        auto same = std::find_if(lines.begin(), lines.end(), [&](const Line &l) {
            return !cycle.empty() && l.cycle == cycle;
        });
        if (same != lines.end())
            same->cells += ", " + cell;
        else
            lines.push_back({cell, reason, cycle});
    }
    for (const Line &line : lines)
        std::fprintf(stderr, "zanbok: %s: %s\n", line.cells.c_str(), printable(line.reason).c_str());
    if (errors.total > errors.first.size())
        std::fprintf(stderr, "zanbok: ... and %zu more (--errors all tells them all)\n",
                     errors.total - errors.first.size());
    return errors.total;
}

const std::string exit_statuses = "\nExit status:\n"
                                  "  0  done (a sheet's cells may hold error values)\n"
                                  "  2  a usage, file or module error";

int usage_error(const std::string &what)
{
    std::fprintf(stderr, "zanbok: %s\nRun 'zanbok --help' for usage.\n", printable(what).c_str());
    return 2;
}

// Computes the sheet with progress on a terminal, one thread a copy of the
// module.
void compute(Sheet &sheet, std::span<AddIn *const> copies, const Sheet::RowsFinal &rows_final = {})
{
    ProgressLine progress;
    sheet.compute(copies, std::ref(progress), rows_final);
}

void compute(Sheet &sheet, AddIn &addin)
{
    AddIn *one = &addin;
    compute(sheet, std::span(&one, 1));
}

// A command line's word where a command belongs that names none: told with
// the nearest command, before the options are parsed.
std::optional<std::string> unknown_command(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (arg == "--module") {
            i++;
            continue;
        }
        if (arg.starts_with("-"))
            return std::nullopt; // --help, --version, --module=PATH or a mistake CLI11 tells
        if (std::find(std::begin(commands), std::end(commands), arg) != std::end(commands))
            return std::nullopt;
        std::string message = "no command '" + std::string(arg) + "'";
        if (auto near = closest_name(arg, commands))
            message += "; did you mean " + *near + "?";
        else
            message += "; the commands are list, help, eval and calc";
        return message;
    }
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

// Computes the sheet while a thread of its own writes the rows that are final.
void compute_and_write_csv(Sheet &sheet, std::span<AddIn *const> copies, const Sink &sink)
{
    FinalRows final_rows;
    std::exception_ptr write_failed;
    std::jthread writer;
    try {
        writer = std::jthread([&] {
            try {
                write_csv_as_computed(sheet, sink, final_rows);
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

// One function's page; with no name, the list and how to ask for a page.
int help_command(const std::string &module_path, const std::string &name)
{
    AddIn addin(module_path);
    if (name.empty()) {
        std::fputs(function_list(addin.entries(), false).c_str(), stdout);
        std::printf("\nzanbok help FUNCTION describes one; zanbok list --long all of them.\n");
        return 0;
    }
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (auto index = addin.find(upper)) {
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
    return 2;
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

// Said after the error that ended the command: what it left of its output.
std::string unfinished_output;

// A written sheet is the command's last work: its cells are left for the
// system to take back at exit, all at once, instead of freed one by one.
Sheet *left_to_exit = nullptr;

void leave_to_exit(std::unique_ptr<Sheet> sheet)
{
    delete left_to_exit;
    left_to_exit = sheet.release();
}

struct CalcOptions {
    std::string format, out_path;
    bool overwrite_input = false, strict = false, no_pager = false;
    char separator = ',';
    std::size_t width = 0;      // of the table's lines; 0: the terminal's, or 80
    std::size_t max_memory = 0; // 0: the limit on address space, or the machine's memory
    std::size_t threads = 0;    // 0: as many as pay, up to the CPUs this process may use
    bool verbose = false;
    std::size_t errors_shown = default_errors_shown; // cells whose reasons follow the counts
};

int calc_command(const std::string &module_path, const std::string &sheet_path,
                 const CalcOptions &options)
{
    const std::string &out_path = options.out_path;
    if (!options.overwrite_input && !out_path.empty() && is_input(sheet_path, out_path))
        throw OutputError("'" + out_path + "' is the sheet being read; writing it would " +
                          "replace its formulas with their values (--overwrite-input does so)");
    // Opened first, so that an output that cannot be written fails before the work.
    OutputFile out(out_path.empty() ? "-" : out_path);
    auto computed =
        std::make_unique<Sheet>(load_sheet(sheet_path, options.separator, options.max_memory));
    Sheet &sheet = *computed;
    AddIn addin(module_path);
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
                        });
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
    try {
        if (format.name == "csv" && out.hidden_until_commit()) {
            compute_and_write_csv(sheet, copies.all(), sink);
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
        out.commit();
    } catch (const OutputError &) {
        throw; // its message says where the writing failed
    } catch (...) {
        unfinished_output = out.unfinished();
        throw;
    }
    std::size_t errors = report_errors(sheet, addin, options.errors_shown);
    leave_to_exit(std::move(computed));
    return options.strict && errors > 0 ? 1 : 0;
}

// The process as every command wants it, before any work.
void set_up_process()
{
    // Large buffers come straight from the system and go back to it when
    // freed, so the working space of one step is not still held by the next;
    // the C library would otherwise raise this threshold as it goes.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // The threads that compile allocate little beyond their large buffers,
    // so they share the main arena rather than each reserving one of its own.
    mallopt(M_ARENA_MAX, 1);
    // Worker threads parse, check and format without deep recursion: a
    // small stack each keeps a thread per core within a limit on address
    // space (ulimit -v), where the default would reserve 8 MiB a thread.
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) == 0) {
        if (pthread_attr_setstacksize(&attr, std::size_t{1} << 20) == 0)
            pthread_setattr_default_np(&attr);
        pthread_attr_destroy(&attr);
    }
    // Past a file size limit a write then fails with EFBIG, which is reported
    // and cleaned up, instead of the signal ending the command mid-file.
    std::signal(SIGXFSZ, SIG_IGN);
    hold_standard_streams();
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

// Runs a command; any error it throws ends it with its message and status 2.
int run_command(const std::function<int()> &command)
{
    try {
        return command();
    } catch (const std::bad_alloc &) {
        // Within a limit on address space, say which: it is the likely cause.
        rlimit limit{};
        std::string within = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                                 ? " within the limit on address space (ulimit -v), " +
                                       size_text(static_cast<std::size_t>(limit.rlim_cur))
                                 : std::string();
        std::fprintf(stderr, "zanbok: out of memory%s\n", within.c_str());
    } catch (const std::exception &e) {
        // Module errors quote the module's texts and formula errors the formula.
        std::fprintf(stderr, "zanbok: %s\n", printable(e.what()).c_str());
    }
    if (!unfinished_output.empty())
        std::fprintf(stderr, "zanbok: %s\n", printable(unfinished_output).c_str());
    return 2;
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
    app.get_formatter()->column_width(26);
    app.set_version_flag("--version", version);
    app.require_subcommand(1);
    app.footer("Examples:\n"
               "  zanbok list                      the functions, their arguments in words\n"
               "  zanbok help C2F                  one function: arguments, result, example\n"
               "  zanbok eval 'TRUNCATE(1.15, 2)'  one formula\n"
               "  zanbok calc sheet.csv            a sheet, as a table on a terminal\n" +
               exit_statuses);

    std::string module_path = default_module();
    // --module may come before the command's name or after it.
    auto module_option = [&](CLI::App *cmd) {
        cmd->add_option("--module", module_path,
                        "Module with a function directory\n(default: ZANBOK.so beside zanbok\nor "
                        "in " ZANBOK_INSTALLED_MODULE_DIR ")");
    };

    module_option(&app);

    bool long_form = false, prototypes = false;
    CLI::App *list = app.add_subcommand("list", "Print the functions of the module's directory");
    module_option(list);
    list->add_flag("--long", long_form, "Each function's page, as zanbok help shows it");
    list->add_flag("--prototypes", prototypes, "The directory's own type names");
    list->footer("Examples:\n  zanbok list\n  zanbok list --long | less\n" + exit_statuses);

    std::string function_name;
    CLI::App *help = app.add_subcommand("help", "Describe a function: arguments, result, example");
    module_option(help);
    help->add_option("function", function_name, "The function's name, in any case");
    help->footer("Examples:\n  zanbok help TRUNCATE\n  zanbok help center\n" + exit_statuses);

    std::string sheet_path, formula;
    CLI::App *eval = app.add_subcommand("eval", "Evaluate one formula and print its value");
    module_option(eval);
    eval->add_option("--sheet", sheet_path, "CSV sheet whose cells the formula reads");
    eval->add_option("formula", formula,
                     "The formula; a leading '=' is optional,\nand one that starts with '-' "
                     "may be given\nas it is");
    eval->allow_extras();
    eval->footer("Examples:\n"
                 "  zanbok eval 'RADIX(-1, 16) & \" / \" & RADIX(-1, 2)'\n"
                 "  zanbok eval --sheet s.csv 'MEDIAN(B1:B9, 0)'\n"
                 "  zanbok eval -A1 --sheet s.csv\n" +
                 exit_statuses);

    std::string format_names, calc_sheet;
    CalcOptions options;
    std::vector<std::string> format_list;
    for (const Format &f : formats) {
        format_list.emplace_back(f.name);
        format_names += "\n" + std::string(f.name) + ": " + std::string(f.what);
    }
    CLI::App *calc = app.add_subcommand("calc", "Compute a CSV sheet and write it with its values");
    module_option(calc);
    calc->footer("csv writes each number in the shortest form that reads back to the same\n"
                 "double, and a text that another spreadsheet would run as a formula (=1+1,\n"
                 "@A1, -2+x) with the text marker ' ('=1+1), which calc reads back as the\n"
                 "same text. table is for reading: numbers with at most 12 significant\n"
                 "digits, texts cut at 40 columns, columns in blocks that fit the line.\n\n" +
                 limits_text() +
                 "\n\nExamples:\n"
                 "  zanbok calc sheet.csv\n"
                 "  zanbok calc --separator ';' --out result.csv sheet.csv\n"
                 "  zanbok calc --format table --width 0 big.csv | less -S\n" +
                 "\nExit status:\n"
                 "  0  the sheet was computed, even if cells hold error values\n"
                 "  1  with --strict: a formula cell holds an error value\n"
                 "  2  a usage, file or module error");
    calc->add_option("--format", options.format,
                     "Default: table on a terminal, else csv" + format_names)
        ->check(CLI::IsMember(format_list));
    calc->add_option("--out", options.out_path,
                     "Write the result here (- for standard\noutput), replacing a file only "
                     "when\ncomplete; a device or FIFO is written\nstraight");
    calc->add_flag("--overwrite-input", options.overwrite_input,
                   "Let --out name the sheet being read,\nreplacing its formulas with values");
    std::string separator = ",";
    calc->add_option("--separator", separator, "The fields' separator: , ; or tab\n(default ,)")
        ->type_name("SEP")
        ->check(CLI::Validator(
            [](const std::string &v) {
                return v == "," || v == ";" || v == "tab" || v == "\t"
                           ? std::string()
                           : "the separator '" + v + "' is none of , ; and tab";
            },
            "", "separator"));
    std::size_t width = 0;
    calc->add_option("--width", width,
                     "Line width of the table (default: the\nterminal's, else 80; 0: no limit)")
        ->check(CLI::Validator(
            [](const std::string &v) { // the conversion would take -3 as 2^64 - 3
                return !v.empty() && v.size() <= 9 &&
                               v.find_first_not_of("0123456789") == std::string::npos
                           ? std::string()
                           : "the width '" + v + "' is not a count of columns (0 to 999999999)";
            },
            "", "width"));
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
    std::string errors = "10";
    calc->add_option("--errors", errors,
                     "How many error values to give the\nreason of, or all (default 10)")
        ->type_name("N")
        ->check(CLI::Validator(
            [](const std::string &v) {
                return v == "all" || (!v.empty() && v.size() <= 9 &&
                                      v.find_first_not_of("0123456789") == std::string::npos)
                           ? std::string()
                           : "'" + v + "' is not a count of cells (0 to 999999999) or all";
            },
            "", "count"));
    calc->add_flag("--no-pager", options.no_pager,
                   "A table taller than the terminal is\nwritten straight, not through $PAGER\n"
                   "(else less -FRSX) in one piece");
    calc->add_option("--threads", options.threads,
                     "Compute on this many threads, each with\na copy of the module (default: one "
                     "a\nCPU this process may use, at most 15,\nfor a sheet large enough)")
        ->check(CLI::Range(std::size_t{1}, max_compute_threads));
    calc->add_flag("--verbose", options.verbose, "Tell on stderr how the sheet is computed");
    calc->add_flag("--strict", options.strict,
                   "Exit status 1 when any formula cell\nholds an error value");
    calc->add_option("sheet", calc_sheet, "CSV file, or - for standard input")->required();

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
        // Told by the command that took the line, "--" aside.
        auto told = [](const CLI::App &cmd, const std::string &name) -> std::optional<int> {
            for (const std::string &extra : cmd.remaining())
                if (extra != "--")
                    return usage_error(extra_argument(name, extra));
            return std::nullopt;
        };
        for (const CLI::App *cmd : app.get_subcommands({}))
            if (cmd->parsed())
                if (auto status = told(*cmd, cmd->get_name()))
                    return *status;
        if (auto status = told(app, ""))
            return *status;
        return usage_error(e.what());
    } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
    }
    if (*eval)
        if (std::optional<std::string> problem = take_eval_formula(*eval, formula))
            return usage_error(*problem);
    if (calc->count("--out") > 0 && options.out_path.empty())
        return usage_error("--out: the file name is empty");
    options.separator = separator == "tab" ? '\t' : separator[0];
    options.errors_shown = errors == "all" ? SIZE_MAX : std::stoul(errors);
    if (calc->count("--width") > 0)
        options.width = width == 0 ? SIZE_MAX : width;

    if (*list)
        return run_command(
            [&] { return finish_output(list_command(module_path, long_form, prototypes)); });
    if (*help)
        return run_command([&] { return finish_output(help_command(module_path, function_name)); });
    if (*eval)
        return run_command(
            [&] { return finish_output(eval_command(module_path, sheet_path, formula)); });
    return run_command([&] { return calc_command(module_path, calc_sheet, options); });
}
