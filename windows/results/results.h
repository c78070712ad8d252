// Every function of a loaded module over one fixed sweep of arguments, one
// line per call with the arguments and results written exactly (doubles as
// their bits), so that two builds of the module can be compared line by line.
// QPW.EXE and the Linux program zanbok_results print the same sweep; both are
// checked against expected.txt.
//
//   TRUNCATE(bfd3333333333333,2) 8000000000000000
//   RADIX(-1,16) "ffff"
//   CENTER("Hello",cols 2) 17 "            Hello"
#ifndef ZANBOK_RESULTS_H
#define ZANBOK_RESULTS_H

#include "qpw/qpw_standin.h"
#include "zanbok/types.h"

#include <bit>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace results {

inline std::string hex(double v)
{
    char buf[20];
    // The zero padding gives every double sixteen digits: 1.0 becomes 3ff0000000000000 and -0.0
    // becomes 8000000000000000. Decimal output could hide a difference in the last bit.
    std::snprintf(buf, sizeof buf, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(v)));
    return buf;
}

// A result text in full when short, else its length and its FNV-1a digest.
inline std::string text(const char *s)
{
    if (s == nullptr)
        return "(null)";
    std::string t = s;
    // Forty characters are still written out, forty-one become a digest. The length stands in
    // front in both forms.
    if (t.size() <= 40)
        return std::to_string(t.size()) + " \"" + t + "\"";
    uint64_t h = 14695981039346656037ULL;
    // The bytes must be unsigned: a negative char would be sign-extended and change the upper bits
    // of the digest. The product wraps modulo 2^64, as the hash requires.
    for (unsigned char c : t)
        h = (h ^ c) * 1099511628211ULL;
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return std::to_string(t.size()) + " fnv " + buf;
}

// The same numbers on every machine: a fixed generator, no library random.
struct Lcg {
    uint64_t state;
    uint64_t next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods, so eleven of them are
        // dropped and 53 remain. Changing the constants or the shift changes the arguments, and
        // with them the expected lines.
        return state >> 11;
    }
};

inline std::vector<double> numbers()
{
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    std::vector<double> v = {
        0.0, -0.0, 1.0, -1.0, 0.5, -0.5, 1.15, -1.15, 0.29, 8.2, 2.54, 0.3048, 0.62137,
        32.0, 100.0, 212.0, -40.0, 37.0, 98.6, -18.0, 3.785, 2.205, 0.454, 0.264,
        -2.0, -3.0, -7.0, -100.0, -1e15, -4503599627370497.0, 4503599627370497.0,
        9007199254740993.0, -9007199254740992.0, 1e300, -1e300, DBL_MAX, -DBL_MAX, DBL_MIN,
        -DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, -0.00001, 0.99999999, -0.99999999, inf, -inf,
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
    };
    // clang-format on
    Lcg g{20261222};
    for (int i = 0; i < 40; i++) { // decimals of a few places, either sign
        double places[] = {1, 10, 100, 1000, 10000, 100000, 1000000};
        // The remainder runs from 0 to 2000000, so d is a whole number from -1000000 to 1000000.
        // Dividing by up to a million then leaves at most six decimals: -314159 over 100000 gives
        // -3.14159.
        double d = static_cast<double>(g.next() % 2000001) - 1000000.0;
        v.push_back(d / places[g.next() % 7]);
    }
    for (int i = 0; i < 40; i++) { // any finite bit pattern
        uint64_t bits = (g.next() << 11) ^ g.next();
        double d = std::bit_cast<double>(bits);
        // For an infinity or a NaN, d - d is NaN and the comparison fails, so such patterns are
        // skipped. This loop can therefore add fewer than forty numbers.
        if (d - d == 0)
            v.push_back(d);
    }
    return v;
}

inline std::vector<std::string> sweep(const SelfDefStructure *dir)
{
    std::map<std::string, FarProc> fn;
    std::vector<std::string> names;
    for (const SelfDefStructure *e = dir; e->ProcPrototype != nullptr && names.size() < 64; e++) {
        std::string p = e->ProcPrototype;
        // The name is cut out without the prototype parser: it starts after the first space found
        // from index 5 on and ends before the first parenthesis. A prototype laid out differently
        // would yield a wrong name, and that function would drop out of the sweep.
        auto start = p.find(' ', 5) + 1;
        std::string name = p.substr(start, p.find('(') - start);
        fn[name] = e->ProcLocation;
        names.push_back(name);
    }
    std::vector<std::string> out;
    out.push_back("directory " + std::to_string(names.size()));
    // count is used because fn[n] on a missing name would insert a null address. A function that
    // is absent simply produces no lines, and the comparison then shows the difference.
    auto has = [&](const char *n) { return fn.count(n) != 0; };
    const std::vector<double> xs = numbers();

    for (const char *n : {"AUTHOR", "LIST"})
        if (has(n))
            out.push_back(std::string(n) + "() " +
                          text(reinterpret_cast<const char *(*)()>(fn[n])()));

    if (has("TRUNCATE")) {
        // The signature is stated by hand here and in the casts below, so each one must agree with
        // the function the module lists under that name.
        auto truncate = reinterpret_cast<double (*)(double, zint)>(fn["TRUNCATE"]);
        for (double x : xs)
            for (zint prec : {-1, 0, 1, 2, 4, 9, 17, 23, 308, 309})
                out.push_back("TRUNCATE(" + hex(x) + "," + std::to_string(prec) + ") " +
                              hex(truncate(x, prec)));
    }
    for (const char *n :
         {"C2F", "F2C", "C2I", "I2C", "M2K", "K2M", "F2M", "M2F", "K2P", "P2K", "L2G", "G2L"}) {
        if (!has(n))
            continue;
        auto f = reinterpret_cast<double (*)(double)>(fn[n]);
        for (double x : xs)
            out.push_back(std::string(n) + "(" + hex(x) + ") " + hex(f(x)));
    }

    if (has("MEDIAN")) {
        auto median = reinterpret_cast<double (*)(RefHandle, zint)>(fn["MEDIAN"]);
        for (std::size_t n = 0; n <= 6; n++)
            for (std::size_t from = 0; from + n <= xs.size(); from += 13) {
                // The cells are a window of n neighbours, and the loop condition keeps it inside
                // xs. "2 from 13" takes 32.0 and 100.0. With n = 0 the range is empty.
                std::vector<double> cells(xs.begin() + from, xs.begin() + from + n);
                for (zint order : {0, 1, 2}) {
                    qpw::Call call;
                    // Order 1 gets its cells as a row, the other orders as a column, so both
                    // shapes of range are covered.
                    RefHandle h = call.range(order == 1 ? qpw::row(cells) : qpw::column(cells));
                    double m = median(h, order);
                    out.push_back("MEDIAN(" + std::to_string(n) + " from " + std::to_string(from) +
                                  "," + std::to_string(order) + ") " +
                                  (qpw::is_error_value(m) ? std::string("ERR") : hex(m)));
                }
            }
    }

    if (has("RADIX")) {
        auto radix = reinterpret_cast<const char *(*)(zint, zint)>(fn["RADIX"]);
        std::vector<zint> values = {-32768, -32767, -256, -1, 0, 1, 7, 35, 36, 255, 1000, 32767};
        Lcg g{36};
        // Each draw is cut to its low 16 bits before it becomes an argument. The generator has its
        // own seed, so changing the list in numbers() does not disturb these values.
        for (int i = 0; i < 20; i++)
            values.push_back(static_cast<zint>(static_cast<uint16_t>(g.next())));
        // The bases include -1, 0, 1 and 37, outside the range 2 to 36 that digits and letters can
        // write, so the answers to unusable bases are recorded too.
        for (zint v : values)
            for (zint r : {-1, 0, 1, 2, 3, 7, 8, 10, 16, 35, 36, 37})
                out.push_back("RADIX(" + std::to_string(v) + "," + std::to_string(r) + ") " +
                              text(radix(v, r)));
    }

    if (has("CENTER")) {
        auto center = reinterpret_cast<const char *(*)(OAHandle)>(fn["CENTER"]);
        const double inf = std::numeric_limits<double>::infinity();
        for (const std::string &t : {std::string(), std::string("a"), std::string("Hello"),
                                     std::string(13, 'x'), std::string(300, 'y')}) {
            // The label names a long text by its length, as in "300ch", to keep lines short. The
            // lengths in the list above must therefore stay distinct, or two calls would share a
            // label.
            std::string shown = t.size() <= 5 ? "\"" + t + "\"" : std::to_string(t.size()) + "ch";
            for (uint32_t cols : {0u, 1u, 2u, 3u, 2341u, 2400u}) {
                qpw::Call call;
                OAHandle h = call.args(
                    {qpw::OptArg::of(t),
                     qpw::OptArg::of(qpw::grid(1, cols, std::vector<qpw::CellValue>(cols)))});
                out.push_back("CENTER(" + shown + ",cols " + std::to_string(cols) + ") " +
                              text(center(h)));
            }
            // The widths straddle the signed 16-bit limit at 32767 and 32768, and include both
            // zeros, a negative, the infinities and NaN. The label uses the bits because -0.0 and
            // 0.0 are separate cases.
            for (double w : {-0.0, 0.0, 9.7, -9.7, 20.0, 32767.0, 32768.0, 70000.0, -5.0, 1e300,
                             inf, -inf, std::numeric_limits<double>::quiet_NaN()}) {
                qpw::Call call;
                OAHandle h = call.args(
                    {qpw::OptArg::of(t), qpw::OptArg::of(qpw::column({1})), qpw::OptArg::of(w)});
                out.push_back("CENTER(" + shown + ",width " + hex(w) + ") " + text(center(h)));
            }
        }
    }
    return out;
}

// Compares the sweep with the expected lines read from `expected`: each line
// is one check. Prints the first differences and closes with the summary line;
// returns the exit status.
inline int compare(const std::vector<std::string> &lines, FILE *expected)
{
    std::vector<std::string> want;
    std::string line;
    // c is an int so that EOF stays distinct from a byte of value 255. Carriage returns are
    // dropped, so a file with Windows line ends matches one without.
    for (int c; (c = std::fgetc(expected)) != EOF;) {
        if (c == '\n') {
            want.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line += static_cast<char>(c);
        }
    }
    // A last line without a newline still counts. An empty remainder is ignored, so a closing
    // newline does not add an extra line.
    if (!line.empty())
        want.push_back(line);

    int passed = 0, failed = 0;
    // The longer list sets the number of checks. Each line that one side lacks is compared with
    // "(nothing)" and fails, so a sweep that stops early cannot pass.
    std::size_t n = lines.size() > want.size() ? lines.size() : want.size();
    for (std::size_t i = 0; i < n; i++) {
        const std::string got = i < lines.size() ? lines[i] : "(nothing)";
        const std::string exp = i < want.size() ? want[i] : "(nothing)";
        if (got == exp) {
            passed++;
            continue;
        }
        // Only the first twenty differences are printed, but all are counted. One line missing
        // near the start shifts the rest and makes nearly everything after it differ.
        if (++failed <= 20)
            std::printf("line %s: got  %s\n      want %s\n", std::to_string(i + 1).c_str(),
                        got.c_str(), exp.c_str());
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    // Two empty lists give 1, not 0, because nothing was compared.
    return failed == 0 && passed > 0 ? 0 : 1;
}

} // namespace results

#endif
