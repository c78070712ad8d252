// zanbok calc on generated sheets of 10^4, 10^5 and 10^6 formula cells:
// prints formula cells per second, the peak memory of the run per formula
// cell, and how the time and memory per cell grow from one size to the next
// (1.00 is linear). Each size runs three times; the fastest run counts.
//
//   sheet_bench path/to/zanbok [largest-count]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

// Each row: a number, then five formulas that use the row's number, the row
// above and a short range, so the sheet has dependencies but no cycles.
constexpr int formulas_per_row = 5;

void write_sheet(const fs::path &path, long formula_cells)
{
    std::ofstream out(path);
    long rows = formula_cells / formulas_per_row;
    for (long r = 1; r <= rows; r++) {
        std::string n = std::to_string(r);
        out << r % 1000 << ",\"=TRUNCATE(A" << n << "*1.15,2)\",=C2F(B" << n << "),\"=RADIX(A" << n
            << ",16)\",\"=MEDIAN(A" << (r > 4 ? r - 4 : 1) << ":A" << n << ",0)\","
            << "\"=CENTER(\"\"x\"\",A1:B1," << r % 30 << ")\"\n";
    }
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
    std::printf("%10s %9s %12s %10s %12s %12s %12s\n", "formulas", "seconds", "formulas/s",
                "peak MiB", "bytes/cell", "time growth", "bytes growth");
    double last_ns = 0, last_bytes = 0;
    for (long count = 10000; count <= largest; count *= 10) {
        fs::path sheet = dir / "sheet.csv", result = dir / "out.csv";
        write_sheet(sheet, count);
        double seconds = 1e300, peak = 0;
        for (int run = 0; run < 3; run++) {
            auto start = std::chrono::steady_clock::now();
            pid_t pid = fork();
            if (pid == 0) {
                execl(argv[1], argv[1], "calc", "--format", "csv", "--out", result.c_str(),
                      sheet.c_str(), static_cast<char *>(nullptr));
                _exit(127);
            }
            int status = 0;
            rusage usage{};
            wait4(pid, &status, 0, &usage);
            double s =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                std::fprintf(stderr, "zanbok failed on %ld formula cells\n", count);
                return 1;
            }
            seconds = std::min(seconds, s);
            peak = std::max(peak, usage.ru_maxrss * 1024.0);
        }
        double ns = seconds * 1e9 / count, bytes = peak / count;
        std::printf("%10ld %9.3f %12.0f %10.1f %12.1f", count, seconds, count / seconds,
                    peak / (1 << 20), bytes);
        if (last_ns > 0)
            std::printf(" %12.2f %12.2f", ns / last_ns, bytes / last_bytes);
        std::printf("\n");
        last_ns = ns;
        last_bytes = bytes;
    }
    fs::remove_all(dir);
    return 0;
}
