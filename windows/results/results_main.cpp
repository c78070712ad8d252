// zanbok_results: the results sweep of ZANBOK.so through the loader, for
// comparison with ZANBOK.DLL's (QPW.EXE --results).
//
//   zanbok_results MODULE        print the sweep
//   zanbok_results MODULE -      compare it with the expected lines on stdin
#include "loader/loader.h"
#include "results.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3 || (argc == 3 && std::string(argv[2]) != "-")) {
        std::fprintf(stderr, "usage: zanbok_results MODULE [-]\n");
        return 2;
    }
    std::vector<std::string> lines;
    try {
        zanbok::Module module(argv[1]);
        lines = results::sweep(module.directory(0));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "zanbok_results: %s\n", e.what());
        return 2;
    }
    if (argc == 2) {
        for (const std::string &line : lines)
            std::printf("%s\n", line.c_str());
        return 0;
    }
    return results::compare(lines, stdin);
}
