// A small check list for the Windows test programs, which have no GoogleTest:
// each failed check prints what it was and where, and the program closes with
// "N passed, N failed", which the Wine harness reads beside the exit status.
#ifndef ZANBOK_WINDOWS_CHECK_H
#define ZANBOK_WINDOWS_CHECK_H

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace check {

inline int passed = 0;
inline int failed = 0;
inline std::string scope; // the case being checked, like SCOPED_TRACE

inline bool that(bool ok, const char *what, const char *file, int line,
                 const std::string &detail = "")
{
    if (ok) {
        passed++;
        return true;
    }
    failed++;
    std::printf("FAILED %s:%d: %s%s%s%s%s%s\n", file, line, what, scope.empty() ? "" : " [",
                scope.c_str(), scope.empty() ? "" : "]", detail.empty() ? "" : ": ",
                detail.c_str());
    std::fflush(stdout);
    return false;
}

inline std::string exact(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g (%016llx)", v,
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
    return buf;
}

// Same bits: -0.0 is not 0.0, and a NaN matches only the same NaN.
inline bool same_double(double got, double want, const char *what, const char *file, int line)
{
    return that(std::bit_cast<uint64_t>(got) == std::bit_cast<uint64_t>(want), what, file, line,
                "got " + exact(got) + ", want " + exact(want));
}

inline bool same_text(const char *got, const std::string &want, const char *what, const char *file,
                      int line)
{
    bool ok = got != nullptr && want == got;
    return that(ok, what, file, line,
                "got \"" + std::string(got ? got : "(null)") + "\", want \"" + want + "\"");
}

inline int finish()
{
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace check

#define CHECK(cond) check::that((cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(a, b)                                                                             \
    check::that((a) == (b), #a " == " #b, __FILE__, __LINE__,                                      \
                std::to_string(a) + " vs " + std::to_string(b))
#define CHECK_BITS(got, want) check::same_double((got), (want), #got, __FILE__, __LINE__)
#define CHECK_TEXT(got, want) check::same_text((got), (want), #got, __FILE__, __LINE__)

#endif
