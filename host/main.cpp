// zanbok: load a function-directory module and compute spreadsheets with it.
//
//   zanbok list
//   zanbok eval 'TRUNCATE(1.15, 2)'
//   zanbok calc sheet.csv
#include "addin.h"
#include "csv.h"
#include "output.h"
#include "sheet.h"

#include <CLI/CLI.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace {

using namespace zanbok;

constexpr const char *version = "zanbok 1.0.0";

// A failure that ends the command with status 2 and one message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string default_module()
{
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ((ec ? std::filesystem::path(".") : exe.parent_path()) / "ZANBOK.so").string();
}

std::string shown_name(const std::string &path) { return path == "-" ? "standard input" : path; }

// The whole input, read in blocks and refused as soon as it passes the limit,
// so an endless or huge input never fills memory.
std::string read_input(const std::string &path)
{
    std::ifstream file;
    std::istream *in = &std::cin;
    if (path != "-") {
        std::error_code ec;
        if (std::filesystem::is_directory(path, ec))
            throw Failure("cannot read '" + path + "': it is a directory");
        file.open(path, std::ios::binary);
        if (!file)
            throw Failure("cannot read '" + path + "': " + std::strerror(errno));
        in = &file;
    }
    std::string text;
    char block[1 << 16];
    while (in->read(block, sizeof block) || in->gcount() > 0) {
        text.append(block, static_cast<std::size_t>(in->gcount()));
        if (text.size() > max_csv_bytes)
            throw Failure(shown_name(path) + ": larger than " +
                          std::to_string(max_csv_bytes >> 20) + " MiB");
    }
    if (in->bad())
        throw Failure("cannot read '" + shown_name(path) + "': read error");
    return text;
}

Sheet load_sheet(const std::string &path)
{
    std::string text = read_input(path);
    try {
        return Sheet(parse_csv(text));
    } catch (const std::runtime_error &e) {
        throw Failure(shown_name(path) + ": " + e.what());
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
                     d[i].message.c_str());
    if (d.size() > 10)
        std::fprintf(stderr, "zanbok: ... and %zu more formulas that do not parse\n",
                     d.size() - 10);
}

// Computes the sheet with progress on a terminal, then names the formulas
// that did not parse.
void compute(Sheet &sheet, AddIn &addin)
{
    {
        ProgressLine progress;
        sheet.compute(addin, std::ref(progress));
    }
    report(sheet);
}

// A function's unreadable result text is told once, on stderr.
void report_bad_results(AddIn &addin)
{
    addin.set_reporter(
        [](const std::string &message) { std::fprintf(stderr, "zanbok: %s\n", message.c_str()); });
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
        std::string args;
        for (ArgType t : e.signature.args)
            args += (args.empty() ? "" : ",") + std::string(type_name(t));
        char line[512];
        std::snprintf(line, sizeof line, "%3d  %-*s  %-6s  %s", index++,
                      static_cast<int>(name_width), e.signature.name.c_str(),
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
    Sheet sheet = sheet_path.empty() ? Sheet({}) : load_sheet(sheet_path);
    AddIn addin(module_path);
    report_bad_results(addin);
    if (!sheet_path.empty())
        compute(sheet, addin);
    Value v;
    try {
        v = sheet.evaluate_formula(formula, addin);
    } catch (const std::runtime_error &e) {
        throw Failure(e.what());
    }
    std::printf("%s\n", to_text(v).c_str());
    return 0;
}

int calc_command(const std::string &module_path, const std::string &sheet_path, std::string format,
                 const std::string &out_path)
{
    Sheet sheet = load_sheet(sheet_path);
    AddIn addin(module_path);
    report_bad_results(addin);
    compute(sheet, addin);
    if (format.empty())
        format = out_path.empty() && isatty(STDOUT_FILENO) ? "table" : "csv";
    std::string text = format == "table" ? sheet_table(sheet) : sheet_csv(sheet);
    if (!out_path.empty()) {
        try {
            write_file_atomically(out_path, text);
        } catch (const std::runtime_error &e) {
            throw Failure(e.what());
        }
        return 0;
    }
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
        throw Failure("cannot write the sheet to standard output");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    CLI::App app{
        "zanbok: compute spreadsheets with the functions of an add-in module.\n"
        "Formulas use the module's functions, numbers, \"texts\", cell references (A1, $A$1),\n"
        "ranges (A1:C3), + - * / ^ and & for joining texts.",
        "zanbok"};
    app.set_version_flag("--version", version);
    app.require_subcommand(1);

    std::string module_path = default_module();
    auto module_option = [&](CLI::App *cmd) {
        cmd->add_option(
            "--module", module_path,
            "Module that offers a function directory (default: ZANBOK.so beside zanbok)");
    };

    CLI::App *list = app.add_subcommand("list", "Print the functions in the module's directory");
    module_option(list);

    std::string sheet_path, formula;
    CLI::App *eval = app.add_subcommand("eval", "Evaluate one formula and print its value");
    module_option(eval);
    eval->add_option("--sheet", sheet_path, "CSV sheet whose cells the formula may use");
    eval->add_option("formula", formula, "The formula; a leading '=' is optional")->required();

    std::string format, out_path, calc_sheet;
    CLI::App *calc = app.add_subcommand(
        "calc", "Compute every formula of a CSV sheet and write the sheet with values.\n"
                "csv prints each number in the shortest form that reads back to the same double;\n"
                "table is for reading: it shows numbers with at most 12 significant digits and\n"
                "cuts texts wider than 40 characters with an ellipsis.");
    module_option(calc);
    calc->add_option("--format", format, "table or csv (default: table on a terminal, else csv)")
        ->check(CLI::IsMember({"table", "csv"}));
    calc->add_option("--out", out_path,
                     "Write the result here, replacing the file only when complete");
    calc->add_option("sheet", calc_sheet, "CSV file, or - for standard input")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        std::fprintf(stderr, "zanbok: %s\nRun 'zanbok --help' for usage.\n", e.what());
        return 2;
    }

    try {
        if (*list)
            return list_command(module_path);
        if (*eval)
            return eval_command(module_path, sheet_path, formula);
        return calc_command(module_path, calc_sheet, format, out_path);
    } catch (const ModuleError &e) {
        std::fprintf(stderr, "zanbok: %s\n", e.what());
    } catch (const Failure &e) {
        std::fprintf(stderr, "zanbok: %s\n", e.what());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "zanbok: out of memory\n");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zanbok: %s\n", e.what());
    }
    return 2;
}
