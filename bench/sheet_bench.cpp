// zanbok calc on generated sheets of 10^4, 10^5 and 10^6 formula cells, then
// of ten columns of 10^5 rows and of a spreadsheet's full height, 1048576 rows
// (about 10^7 cells): per formula cell, the time of the whole run on one
// core (the command as it runs by default, its process bound to one CPU), on
// one thread (--threads 1: the formulas are computed on one thread, the
// phases around them still take their threads) and on all that the command
// takes by default, the ratios of the first two to the last, the peak memory
// of the run on all threads, and how time and memory per cell grow from one
// size to the next (1.00 is linear). Each size runs three times each way, the
// ways taking turns; the fastest run counts. What --verbose and --times said
// of the default's threads and phases on the last sheet is below the table.
//
//   sheet_bench path/to/zanbok [largest-count]
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Each row: a number, then five formulas that use the row's number, the row
// above and a short range, so the sheet has dependencies but no cycles.
constexpr int formulas_per_row = 5;

void write_row(std::ostream &out, long r)
{
    std::string n = std::to_string(r);
    out << r % 1000 << ",\"=TRUNCATE(A" << n << "*1.15,2)\",=C2F(B" << n << "),\"=RADIX(A" << n
        << ",16)\",\"=MEDIAN(A" << (r > 4 ? r - 4 : 1) << ":A" << n << ",0)\","
        << "\"=CENTER(\"\"x\"\",A1:B1," << r % 30 << ")\"";
}

void write_sheet(const fs::path &path, long formula_cells)
{
    std::ofstream out(path);
    long rows = formula_cells / formulas_per_row;
    for (long r = 1; r <= rows; r++) {
        write_row(out, r);
        out << "\n";
    }
}

// Ten columns a row: the five formulas above, a second number and three
// formulas of it.
constexpr int wide_formulas_per_row = 8;

void write_wide_sheet(const fs::path &path, long rows)
{
    std::ofstream out(path);
    for (long r = 1; r <= rows; r++) {
        std::string n = std::to_string(r);
        write_row(out, r);
        out << "," << r % 7 << ",=C2F(G" << n << "),\"=TRUNCATE(H" << n << ",1)\",\"=RADIX(G" << n
            << ",2)\"\n";
    }
}

struct Run {
    double seconds = 1e300, peak = 0;
};

// Binds this process to the last CPU it may run on.
void bind_to_one_cpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; cpu++)
        if (CPU_ISSET(cpu, &set))
            last = cpu;
    CPU_ZERO(&set);
    CPU_SET(last, &set);
    sched_setaffinity(0, sizeof set, &set);
}

enum class Way { one_core, one_thread, all };

// One run; nothing if zanbok failed.
std::optional<Run> run_once(const char *zanbok, const fs::path &sheet, const fs::path &result,
                            Way way, const fs::path &told)
{
    const char *threads = way == Way::one_thread ? "1" : nullptr;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (way == Way::one_core)
            bind_to_one_cpu();
        std::vector<const char *> args{zanbok, "calc", "--format", "csv", "--out", result.c_str()};
        if (threads)
            args.insert(args.end(), {"--threads", threads});
        else if (way == Way::all) // what the default comes to, on stderr
            args.insert(args.end(), {"--verbose", "--times"});
        args.push_back(sheet.c_str());
        args.push_back(nullptr);
        if (way == Way::all)
            std::freopen(told.c_str(), "w", stderr);
        execv(zanbok, const_cast<char *const *>(args.data()));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return Run{s, usage.ru_maxrss * 1024.0};
}

// The fastest of three runs each way, the ways taking turns, and the
// largest peak memory of each.
bool run_zanbok(const char *zanbok, const fs::path &sheet, const fs::path &result,
                const fs::path &told, Run &core, Run &one, Run &all)
{
    core = one = all = Run{};
    for (int round = 0; round < 3; round++) {
        for (auto [way, kept] : {std::pair{Way::one_core, &core}, std::pair{Way::one_thread, &one},
                                 std::pair{Way::all, &all}}) {
            auto run = run_once(zanbok, sheet, result, way, told);
            if (!run)
                return false;
            kept->seconds = std::min(kept->seconds, run->seconds);
            kept->peak = std::max(kept->peak, run->peak);
        }
    }
    return true;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: sheet_bench path/to/zanbok [largest-count]\n");
        return 2;
    }
    long largest = argc > 2 ? std::atol(argv[2]) : 1000000;
    fs::path dir = fs::temp_directory_path() / ("zanbok-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("%10s %11s %11s %11s %9s %9s %9s %10s %11s %11s\n", "formulas", "ns/cell", "ns/cell",
                "ns/cell", "", "", "peak", "bytes", "time", "bytes");
    std::printf("%10s %11s %11s %11s %9s %9s %9s %10s %11s %11s\n", "", "1 core", "1 thread", "all",
                "core/all", "1/all", "MiB", "a cell", "growth", "growth");
    double last_ns = 0, last_bytes = 0;
    auto show = [&](const char *label, long count, const Run &core, const Run &one,
                    const Run &all) {
        double ns_core = core.seconds * 1e9 / count, ns_one = one.seconds * 1e9 / count,
               ns = all.seconds * 1e9 / count, bytes = all.peak / count;
        std::printf("%10ld %11.1f %11.1f %11.1f %9.2f %9.2f %9.1f %10.1f", count, ns_core, ns_one,
                    ns, core.seconds / all.seconds, one.seconds / all.seconds,
                    all.peak / (1 << 20), bytes);
        if (last_ns > 0)
            std::printf(" %11.2f %11.2f", ns / last_ns, bytes / last_bytes);
        std::printf("%s\n", label);
        std::fflush(stdout);
        last_ns = ns;
        last_bytes = bytes;
    };
    fs::path sheet = dir / "sheet.csv", result = dir / "out.csv", told = dir / "told.txt";
    Run core, one, all;
    for (long count = 10000; count <= largest; count *= 10) {
        write_sheet(sheet, count);
        if (!run_zanbok(argv[1], sheet, result, told, core, one, all)) {
            std::fprintf(stderr, "zanbok failed on %ld formula cells\n", count);
            return 1;
        }
        show("", count, core, one, all);
    }
    // Growth from the 10^6 sheet above to a full-height one of ten columns.
    for (long rows : {100000L, 1048576L}) {
        if (rows * wide_formulas_per_row > largest * 10)
            break;
        write_wide_sheet(sheet, rows);
        if (!run_zanbok(argv[1], sheet, result, told, core, one, all)) {
            std::fprintf(stderr, "zanbok failed on %ld rows of ten columns\n", rows);
            return 1;
        }
        show(rows == 1048576 ? "  1048576 rows x 10 columns" : "  100000 rows x 10 columns",
             rows * wide_formulas_per_row, core, one, all);
    }
    // What the default came to on the last sheet, as --verbose says it.
    std::ifstream said(told);
    for (std::string line; std::getline(said, line);)
        std::printf("all: %s\n", line.c_str());
    fs::remove_all(dir);
    return 0;
}
