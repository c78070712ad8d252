// Reports that everything passed, and then crashes or fails in the way asked
// for. Each mode is a test that must fail: a harness that passes any of them
// could pass a broken build.
//
//   CRASH.EXE crash         an access violation after the summary line
//   CRASH.EXE failed-line   exit status 0, but the summary counts a failure
//   CRASH.EXE no-summary    exit status 0 and no summary line
//   CRASH.EXE status        the summary says all passed, the status says 3
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    const char *mode = argc > 1 ? argv[1] : "crash";
    if (std::strcmp(mode, "no-summary") == 0) {
        std::printf("nothing to say\n");
        return 0;
    }
    if (std::strcmp(mode, "failed-line") == 0) {
        std::printf("1 passed, 1 failed\n");
        return 0;
    }
    std::printf("3 passed, 0 failed\n");
    std::fflush(stdout);
    if (std::strcmp(mode, "status") == 0)
        return 3;
    volatile int *nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
