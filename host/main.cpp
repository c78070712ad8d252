// zanbok: load a function-directory module and compute spreadsheets with it.
//
//   zanbok list
//   zanbok eval 'TRUNCATE(1.15, 2)'
//   zanbok calc sheet.csv
#include "addin/addin.h"
#include "csv.h"
#include "csv_writer.h"
#include "huge_pages.h"
#include "output_file.h"
#include "printable.h"
#include "sheet.h"
#include "table_writer.h"

#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>

namespace {

using namespace zanbok;

constexpr const char *version = "zanbok 1.0.0";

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
        text.reserve(std::min(static_cast<std::size_t>(st.st_size), max_csv_bytes + 1));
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
        if (text.size() > max_csv_bytes)
            throw CsvError(shown_name(path) + ": larger than " +
                           std::to_string(max_csv_bytes >> 20) + " MiB");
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

Sheet load_sheet(const std::string &path)
{
    std::string text = read_input(path);
    try {
        CsvTable table = read_csv(text, {max_rows, max_columns, max_sheet_cells});
        std::string().swap(text); // the table holds the fields now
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

void report(const Sheet &sheet)
{
    const auto &d = sheet.diagnostics();
    for (std::size_t i = 0; i < d.size() && i < 10; i++)
        std::fprintf(stderr, "zanbok: %s%u: %s\n", column_name(d[i].col).c_str(), d[i].row + 1,
                     printable(d[i].message).c_str());
    if (sheet.unparsed_count() > 10)
        std::fprintf(stderr, "zanbok: ... and %zu more formulas that do not parse\n",
                     sheet.unparsed_count() - 10);
}

// Every limit a sheet meets, for calc --help.
std::string limits_text()
{
    auto n = [](auto v) { return std::to_string(v); };
    return "Limits: an input of " + n(max_csv_bytes >> 30) + " GiB; " + n(max_rows) + " rows, " +
           n(max_columns) + " columns and " + n(max_sheet_cells) + " cells;\nfields of " +
           n(max_field_length) + " bytes; formulas of " + n(max_formula_length) +
           " characters, nested " + n(max_nesting) + " deep, with " + n(max_call_arguments) +
           "\narguments a call; texts of " + n(max_text_length) + " bytes, and " +
           n(max_computed_text_bytes >> 20) +
           " MiB of text computed by\na sheet's formulas in all; " + n(max_dependency_work) +
           " links from formulas to the formula cells\nin the ranges they name, where a formula "
           "reads a cell at or after its own.";
}

int usage_error(const std::string &what)
{
    std::fprintf(stderr, "zanbok: %s\nRun 'zanbok --help' for usage.\n", printable(what).c_str());
    return 2;
}

// Computes the sheet with progress on a terminal, then names the formulas
// that did not parse.
void compute(Sheet &sheet, AddIn &addin, const Sheet::RowsFinal &rows_final = {})
{
    {
        ProgressLine progress;
        sheet.compute(addin, std::ref(progress), rows_final);
    }
    report(sheet);
}

// Computes the sheet while a thread of its own writes the rows that are final.
void compute_and_write_csv(Sheet &sheet, AddIn &addin, const Sink &sink)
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
        compute(sheet, addin); // no thread to be had: one after the other
        write_csv(sheet, sink);
        return;
    }
    try {
        compute(sheet, addin, [&](uint32_t rows) { final_rows.advance(rows); });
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

int list_command(const std::string &module_path)
{
    AddIn addin(module_path);
    std::size_t name_width = 4;
    for (const DirectoryEntry &e : addin.entries())
        name_width = std::max(name_width, e.signature.name.size());
    std::printf("%3s  %-*s  %-6s  %s\n", "#", static_cast<int>(name_width), "NAME", "RESULT",
                "ARGUMENTS");
    int index = 1;
    for (const DirectoryEntry &e : addin.entries()) {
        std::string args = format_arguments(e.signature);
        char line[512];
        std::snprintf(line, sizeof line, "%3d  %-*s  %-6s  %s", index++,
                      static_cast<int>(name_width), printable(e.signature.name).c_str(),
                      std::string(type_name(e.signature.result)).c_str(), args.c_str());
        std::string text = line;
        text.erase(text.find_last_not_of(' ') + 1);
        std::printf("%s\n", text.c_str());
    }
    return 0;
}

int eval_command(const std::string &module_path, const std::string &sheet_path,
                 const std::string &formula)
{
    Sheet sheet = sheet_path.empty() ? Sheet(CsvTable{}) : load_sheet(sheet_path);
    AddIn addin(module_path);
    report_bad_results(addin);
    if (!sheet_path.empty())
        compute(sheet, addin);
    std::string text = to_text(sheet.evaluate_formula(formula, addin));
    std::printf("%s\n", isatty(STDOUT_FILENO) ? printable(text).c_str() : text.c_str());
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

// A written sheet is the command's last work: its cells are left for the
// system to take back at exit, all at once, instead of freed one by one.
Sheet *left_to_exit = nullptr;

void leave_to_exit(std::unique_ptr<Sheet> sheet)
{
    delete left_to_exit;
    left_to_exit = sheet.release();
}

int calc_command(const std::string &module_path, const std::string &sheet_path, std::string format,
                 const std::string &out_path, bool overwrite_input)
{
    if (!overwrite_input && !out_path.empty() && is_input(sheet_path, out_path))
        throw OutputError("'" + out_path + "' is the sheet being read; writing it would " +
                          "replace its formulas with their values (--overwrite-input does so)");
    // Opened first, so that an output that cannot be written fails before the work.
    OutputFile out(out_path.empty() ? "-" : out_path);
    auto computed = std::make_unique<Sheet>(load_sheet(sheet_path));
    Sheet &sheet = *computed;
    AddIn addin(module_path);
    refuse_code_in_use(out.hidden_until_commit() ? out_path : "-"); // nothing written yet
    report_bad_results(addin);
    if (format.empty())
        format = (out_path.empty() || out_path == "-") && isatty(STDOUT_FILENO) ? "table" : "csv";
    auto sink = [&out](std::string_view s) { out.write(s); };
    // A file that is only seen once complete is written as the rows come;
    // anything else only once the whole sheet is computed, so that a
    // failure on the way writes nothing.
    if (format == "csv" && out.hidden_until_commit()) {
        compute_and_write_csv(sheet, addin, sink);
    } else {
        compute(sheet, addin);
        if (format == "table")
            write_table(sheet, sink);
        else
            write_csv(sheet, sink);
    }
    out.commit();
    leave_to_exit(std::move(computed));
    return 0;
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
        return "The following argument was not expected: " + extra[0];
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
        std::fprintf(stderr, "zanbok: out of memory\n");
    } catch (const std::exception &e) {
        // Module errors quote the module's texts and formula errors the formula.
        std::fprintf(stderr, "zanbok: %s\n", printable(e.what()).c_str());
    }
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    set_up_process();

    CLI::App app{
        "zanbok: compute spreadsheets with the functions of an add-in module.\n"
        "Formulas use the module's functions, numbers, \"texts\", cell references (A1, $A$1),\n"
        "ranges (A1:C3), + - * / ^ and & for joining texts.",
        "zanbok"};
    app.set_version_flag("--version", version);
    app.require_subcommand(1);

    std::string module_path = default_module();
    // --module may come before the command's name or after it.
    auto module_option = [&](CLI::App *cmd) {
        cmd->add_option(
            "--module", module_path,
            "Module that offers a function directory (default: ZANBOK.so beside zanbok "
            "or in " ZANBOK_INSTALLED_MODULE_DIR ")");
    };

    module_option(&app);

    CLI::App *list = app.add_subcommand("list", "Print the functions in the module's directory");
    module_option(list);

    std::string sheet_path, formula;
    CLI::App *eval = app.add_subcommand("eval", "Evaluate one formula and print its value");
    module_option(eval);
    eval->add_option("--sheet", sheet_path, "CSV sheet whose cells the formula may use");
    eval->add_option("formula", formula,
                     "The formula; a leading '=' is optional (required; one that starts with "
                     "'-' may be given as it is)");
    eval->allow_extras();

    std::string format, out_path, calc_sheet;
    CLI::App *calc = app.add_subcommand(
        "calc", "Compute every formula of a CSV sheet and write the sheet with values.\n"
                "csv prints each number in the shortest form that reads back to the same double;\n"
                "table is for reading: it shows numbers with at most 12 significant digits and\n"
                "cuts texts wider than 40 characters with an ellipsis. csv writes a text that\n"
                "another spreadsheet would run as a formula (=1+1, @A1, -2+x) with the text\n"
                "marker ' ('=1+1), which calc reads back as the same text.");
    module_option(calc);
    calc->footer(limits_text());
    calc->add_option("--format", format, "table or csv (default: table on a terminal, else csv)")
        ->check(CLI::IsMember({"table", "csv"}));
    calc->add_option("--out", out_path,
                     "Write the result here (- for standard output), replacing a file only "
                     "when complete; a device or FIFO is written straight");
    bool overwrite_input = false;
    calc->add_flag("--overwrite-input", overwrite_input,
                   "Let --out name the sheet being read, replacing its formulas with values");
    calc->add_option("sheet", calc_sheet, "CSV file, or - for standard input")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success &e) { // --help, --help-all, --version
        return finish_output(app.exit(e));
    } catch (const CLI::ParseError &e) {
        return usage_error(e.what());
    }
    if (*eval)
        if (std::optional<std::string> problem = take_eval_formula(*eval, formula))
            return usage_error(*problem);
    if (calc->count("--out") > 0 && out_path.empty())
        return usage_error("--out: the file name is empty");

    if (*list)
        return run_command([&] { return finish_output(list_command(module_path)); });
    if (*eval)
        return run_command(
            [&] { return finish_output(eval_command(module_path, sheet_path, formula)); });
    return run_command(
        [&] { return calc_command(module_path, calc_sheet, format, out_path, overwrite_input); });
}
