// The cases both builds of the module are checked with: the unit tests call
// the module's objects with them, and QPW.EXE calls ZANBOK.DLL with them under
// Wine, so a case added here is checked on both. Each gives the arguments and
// the result the function must return, bit for bit, and for the functions that
// ask the host, the host calls they make.
#ifndef ZANBOK_TEST_FUNCTION_CASES_H
#define ZANBOK_TEST_FUNCTION_CASES_H

#include "cut_decimal.h"
#include "qpw/qpw_standin.h"
#include "zanbok/types.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace cases {

// Holds tables of expected behaviour and the few helpers that build them; nothing here calls the
// module. The simple tables are constants, while those made of ranges and optional arguments sit
// in functions that build them once, on the first call, and return the same one afterwards. Two
// tables need a step before use: Conversion::expected is a decimal text for cut_decimal, and
// Median::calls needs with_handle() to put in the real handle. Infinity and NaN are named first
// because rows further down use them.
inline const double inf = std::numeric_limits<double>::infinity();
inline const double nan = std::numeric_limits<double>::quiet_NaN();

// The directory in its order, byte for byte.
inline const char *const prototypes[18] = {
    "PURE asciiz AUTHOR()",
    "PURE asciiz LIST()",
    "PURE double TRUNCATE(double,int)",
    "PURE double C2F(double)",
    "PURE double F2C(double)",
    "PURE double C2I(double)",
    "PURE double I2C(double)",
    "PURE double M2K(double)",
    "PURE double K2M(double)",
    "PURE double F2M(double)",
    "PURE double M2F(double)",
    "PURE double K2P(double)",
    "PURE double P2K(double)",
    "PURE double L2G(double)",
    "PURE double G2L(double)",
    "PURE double MEDIAN(RefHandle,int)",
    "PURE asciiz RADIX(int,int)",
    "PURE asciiz CENTER(OAHandle)",
};

// The expected value is the integer part plus the kept digits over 10^prec, worked in doubles.
// 0.29 is stored a little low, so 0.29 * 100 is 28.99... and the cut keeps 28, giving 0.28.
struct Truncate {
    double number;
    // Zero and below both drop just the fraction: with -3, 123.456 still gives 123.
    zint prec;
    // -0.0 and 0.0 are equal under ==, so the rows on the sign of zero mean something only when
    // bits are compared.
    double expected; // a NaN: any NaN
};

// The large precisions probe the scaling. With 308, the fraction 0.25 of 7.25 becomes 2.5e307 and
// fits a double, whereas scaling the whole of 7.25 would overflow. 1e300 and DBL_MAX have no
// fraction, so they come back unchanged.
inline const Truncate truncate[] = {
    {3.14159, 2, 3.14},
    {-2.71828, 3, -2.718},
    {99.99999, 4, 99.9999},
    {12345.6789, 2, 12345.67},
    {123.456, 0, 123},
    {123.456, -3, 123}, // no cutting to hundreds
    {123.456, -32768, 123},
    {-3.0, 2, -3},
    {5.0, 4, 5},
    {2.5, 1, 2.5},
    {0.29, 2, 0.28}, // stored just below the text: one unit lower
    {8.2, 1, 8.1},
    // 1 + 14/100: one unit in the last place above the double nearest to 1.14.
    {1.15, 2, std::strtod("1.140000000000000124344978758017532527446746826171875", nullptr)},
    {1e300, 10, 1e300},
    {-1e300, 300, -1e300},
    {DBL_MAX, 20, DBL_MAX},
    {DBL_TRUE_MIN, 4, 0},
    {0.5, 308, 0.5},
    {7.25, 308, 7.25},
    // The sign of zero, where the C library's modf has a say in it: the zero
    // fraction of -0.0 keeps its sign.
    {-0.5, 0, -0.0},
    {-0.00001, 4, -0.0},
    {-DBL_TRUE_MIN, 4, -0.0},
    {-0.0, 0, -0.0},
    {-0.0, 2, -0.0},
    {-0.0, 4, -0.0},
    {-0.0, -3, -0.0},
    {-0.0, -5, -0.0},
    {-0.0, 308, -0.0},
    {0.0, 5, 0.0},
    // Negative whole numbers: a zero fraction of the argument's sign.
    {-7.0, 0, -7},
    {-4503599627370497.0, 4, -4503599627370497.0},
    {inf, 0, inf},
    {-inf, 308, -inf},
    {nan, 2, nan},
};

struct Conversion {
    const char *name;
    double argument;
    // Kept as text because the result is a sum, which can differ in the last bit from the double
    // nearest to the decimal. cut_decimal pads the places of "98.6" to 6000 and gives 98 +
    // 6000/10000.
    const char *expected; // the decimal cut to 4 places
};

// The factors are rounded, so paired functions are not exact inverses. F2C fits (F - 32) * 0.555:
// 50 gives 18 * 0.555 = 9.99 and 212.0001 gives 99.9, yet 212 itself must give exactly 100, a case
// apart from the formula.
inline const Conversion conversions[] = {
    {"C2F", 0, "32"},
    {"C2F", 100, "212"},
    {"C2F", -40, "-40"},
    {"C2F", 10, "50"},
    {"C2F", 37, "98.6"},
    {"C2F", 1, "33.7999"}, // 33.8 is stored just below: cut, not rounded
    {"C2F", 32, "89.5999"},
    {"C2F", -18, "-0.3999"}, // the product is rounded to double first
    {"F2C", 212, "100"},
    {"F2C", 212.0001, "99.9"},
    {"F2C", 32, "0"},
    {"F2C", 0, "-17.76"},
    {"F2C", -40, "-39.96"},
    {"F2C", 98.6, "36.963"},
    {"F2C", 50, "9.99"},
    {"F2C", 100, "37.74"},
    {"C2I", 2.54, "1"},
    {"C2I", 1, "0.3937"},
    {"C2I", 0, "0"},
    {"I2C", 1, "2.54"},
    {"I2C", 12, "30.48"},
    {"I2C", 100, "254.0005"},
    {"M2K", 1, "1.6093"},
    {"M2K", 100, "160.9347"},
    {"M2K", 0.62137, "1"},
    {"K2M", 1, "0.6213"},
    {"K2M", 100, "62.137"},
    {"K2M", -1, "-0.6213"},
    {"K2M", 1.609344, "0.9999"},
    {"F2M", 1, "0.3048"},
    {"F2M", -10, "-3.048"},
    {"M2F", 1, "3.2808"},
    {"M2F", 100, "328.0839"},
    {"M2F", 0.3048, "1"},
    {"K2P", 1, "2.205"},
    {"K2P", 100, "220.5"},
    {"P2K", 1, "0.454"},
    {"P2K", 2.205, "1.001"},
    {"P2K", 100, "45.3999"},
    {"P2K", 50, "22.6999"},
    {"L2G", 1, "0.264"},
    {"L2G", 100, "26.4"},
    {"L2G", 3.785, "0.9992"},
    {"L2G", 0, "0"},
    {"G2L", 1, "3.785"},
    {"G2L", 100, "378.5"},
};

// A conversion of -0.0: one that only scales keeps the sign of the zero, as
// TRUNCATE does; one that adds an offset gives the offset's result.
struct ConversionOfZero {
    const char *name;
    double expected;
};

inline const ConversionOfZero conversions_of_zero[] = {
    {"C2F", 32},   {"F2C", cut_decimal("-17.76")},
    {"C2I", -0.0}, {"I2C", -0.0},
    {"M2K", -0.0}, {"K2M", -0.0},
    {"F2M", -0.0}, {"M2F", -0.0},
    {"K2P", -0.0}, {"P2K", -0.0},
    {"L2G", -0.0}, {"G2L", -0.0},
};

struct Radix {
    // Base 10 writes the signed value, so -5 gives "-5". The other bases in the table read the
    // same 16 bits as unsigned: -100 becomes 65536 - 100 = 65436, which is ff9c in base 16.
    zint in_val;
    // Valid from 2 to 36, with digits 0 to 9 and then a to z, so 35 in base 36 is z and 36 is
    // "10". The rows with 1 and 37 sit just outside the range.
    zint radix;
    std::string expected;
};

inline const Radix radix[] = {
    {255, 16, "ff"},
    {-1, 16, "ffff"},
    {-100, 16, "ff9c"},
    {-32768, 16, "8000"},
    {0, 10, "0"},
    {-5, 10, "-5"},
    {-32768, 10, "-32768"},
    {32767, 10, "32767"},
    {5, 2, "101"},
    {255, 2, "11111111"},
    {-1, 2, std::string(16, '1')},
    {-32768, 2, "1" + std::string(15, '0')},
    {-1, 8, "177777"},
    {35, 36, "z"},
    {36, 36, "10"},
    {32767, 36, "pa7"},
    {-1, 36, "1ekf"},
    {-1, 3, "10022220020"},
    {1, 1, "Error!"},
    {1, 0, "Error!"},
    {1, -10, "Error!"},
    {1, 37, "Error!"},
    {1, -32768, "Error!"},
    {1, 32767, "Error!"},
};

// The host calls of MEDIAN with the handle written as 0; with_handle() puts
// the call's own in.
struct Median {
    const char *what;
    qpw::Range range;
    // 0 takes the middle of the first column and asks ROWCOUNT; 1 takes the middle of the first
    // row and asks COLUMNCOUNT. The other values tried give the error value without a look at the
    // range.
    zint order;
    // With n cells, the one at index n / 2 is read, and for an even n also the one before it, the
    // result being their mean. For 1, 2, 3, 4 the cells at 2 and 1 hold 3 and 2, so 2.5. Two cells
    // of DBL_MAX must average to DBL_MAX, though their plain sum would overflow to infinity.
    double expected;
    // The order counts: for an even number of cells the upper middle one is read before the lower.
    // After the handle, a cell's arguments give its row, then its column; the last stays 0 in
    // these rows.
    std::vector<qpw::JournalEntry> calls;
};

// Takes the list by value, so the shared table keeps its zeros for the next handle. An entry
// without arguments, such as ERR, is passed over.
inline std::vector<qpw::JournalEntry> with_handle(std::vector<qpw::JournalEntry> calls, RefHandle h)
{
    for (qpw::JournalEntry &e : calls)
        if (!e.args.empty())
            e.args[0] = h;
    return calls;
}

// Cells are numbered row by row, so row r, column c holds 3r + c. The first column is 0, 3, 6, 9,
// whose middle cells 6 and 3 have the mean 4.5; the first row is 0, 1, 2, with middle 1.
inline qpw::Range grid4x3()
{
    std::vector<qpw::CellValue> cells;
    for (int i = 0; i < 12; i++)
        cells.push_back(qpw::CellValue::of(i));
    return qpw::grid(4, 3, cells);
}

inline const std::vector<Median> &median()
{
    const double err = qpw::error_value();
    // clang-format off
    static const std::vector<Median> all = {
        {"odd column", qpw::column({1, 3, 5, 7, 9}), 0, 5,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 2, 0, 0}}}},
        {"even column", qpw::column({1, 2, 3, 4}), 0, 2.5,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 2, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 1, 0, 0}}}},
        {"odd row", qpw::row({10, 20, 30}), 1, 20,
         {{"COLUMNCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 1, 0}}}},
        {"even row", qpw::row({10, 20}), 1, 15,
         {{"COLUMNCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 1, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"single cell, order 0", qpw::column({42}), 0, 42,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"single cell, order 1", qpw::column({42}), 1, 42,
         {{"COLUMNCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"4x3, order 0 reads the first column", grid4x3(), 0, (6.0 + 3.0) / 2.0,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 2, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 1, 0, 0}}}},
        {"4x3, order 1 reads the first row", grid4x3(), 1, 1,
         {{"COLUMNCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 1, 0}}}},
        {"one row with order 0", qpw::row({4, 5, 6, 7, 8}), 0, 4,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"nothing is sorted", qpw::column({9, 1, 5}), 0, 1,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 1, 0, 0}}}},
        {"order 2", qpw::column({1, 2, 3}), 2, err, {{"ERR", {}}}},
        {"order 7", qpw::column({1, 2, 3}), 7, err, {{"ERR", {}}}},
        {"order -1", qpw::column({1, 2, 3}), -1, err, {{"ERR", {}}}},
        {"empty range has no middle", qpw::column({}), 0, err, {{"ROWCOUNT", {0}}, {"ERR", {}}}},
        {"finite mean near the largest double", qpw::column({DBL_MAX, DBL_MAX}), 0, DBL_MAX,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 1, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"mean of opposite extremes", qpw::column({-DBL_MAX, DBL_MAX}), 0, 0,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 1, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
        {"negative zeros", qpw::column({-0.0, -0.0}), 0, -0.0,
         {{"ROWCOUNT", {0}}, {"GETCELLNUMBERVALUE", {0, 1, 0, 0}},
          {"GETCELLNUMBERVALUE", {0, 0, 0, 0}}}},
    };
    // clang-format on
    return all;
}

using qpw::OptArg;

// The cells are default ones, as only the number of columns matters here: without a width argument
// CENTER counts 14 characters for each.
inline qpw::Range columns(uint32_t n) { return qpw::grid(1, n, std::vector<qpw::CellValue>(n)); }
inline std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Width and length are halved separately, each cut to a whole number, and the difference is the
// number of leading spaces: one column is 14 wide, so "Hello" gets 7 - 2 = 5, where halving 14 - 5
// = 9 in one step would give 4. A difference of zero or less leaves the text unpadded, and no
// spaces follow the text.
struct Center {
    const char *what;
    // Text, range and an optional width. A finite width is cut to a whole number and its low 16
    // bits are read as signed: 70000 - 65536 = 4464, so "Hello" gets 2232 - 2 = 2230 spaces, while
    // -70000 reads as -4464 and pads nothing.
    std::vector<OptArg> args;
    // Doubles just above 2^63 are 2048 apart, and 3 * 65536 + 10240 is 101 * 2048, so the width in
    // that row is exact.
    std::string expected;
};

// CENTER's padded texts.
inline const std::vector<Center> &center_texts()
{
    // clang-format off
    static const std::vector<Center> all = {
        {"one column", {OptArg::of("Hello"), OptArg::of(columns(1))}, spaces(5) + "Hello"},
        {"two columns", {OptArg::of("Hello"), OptArg::of(columns(2))}, spaces(12) + "Hello"},
        {"width 20", {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(20)},
         spaces(8) + "Hello"},
        {"width 9.7 cuts to 9", {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(9.7)},
         spaces(2) + "Hello"},
        {"odd width", {OptArg::of("Hi"), OptArg::of(columns(3)), OptArg::of(15)}, spaces(6) + "Hi"},
        {"exact fit", {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(5)}, "Hello"},
        {"too narrow", {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(4)}, "Hello"},
        {"negative width", {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(-3.9)}, "Hello"},
        {"width -0.0", {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(-0.0)}, "Hi"},
        // A negative fraction is cut toward zero before its low 16 bits are
        // taken: -65516.5 gives -65516, whose low bits are 20 (floor would give
        // -65517 and 19).
        {"-65516.5 cuts toward zero to width 20",
         {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(-65516.5)}, spaces(9) + "Hi"},
        {"-65534.9 cuts toward zero to width 2",
         {OptArg::of(""), OptArg::of(columns(1)), OptArg::of(-65534.9)}, spaces(1)},
        {"-65535.5 cuts toward zero to width 1",
         {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(-65535.5)}, "Hi"},
        {"-0.5 cuts to width 0, not -1",
         {OptArg::of(""), OptArg::of(columns(1)), OptArg::of(-0.5)}, ""},
        {"32768 wraps negative", {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(32768)},
         "Hello"},
        {"70000 keeps its low 16 bits",
         {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(70000)}, spaces(2230) + "Hello"},
        {"-70000 keeps its low 16 bits",
         {OptArg::of("Hello"), OptArg::of(columns(1)), OptArg::of(-70000)}, "Hello"},
        {"longest width", {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(32767)},
         spaces(16382) + "Hi"},
        {"sixteen characters in one column",
         {OptArg::of("abcdefghijklmnop"), OptArg::of(columns(1))}, "abcdefghijklmnop"},
        {"fourteen characters in one column",
         {OptArg::of("abcdefghijklmn"), OptArg::of(columns(1))}, "abcdefghijklmn"},
        {"empty text", {OptArg::of(""), OptArg::of(columns(1))}, spaces(7)},
        {"empty text, width 0", {OptArg::of(""), OptArg::of(columns(1)), OptArg::of(0)}, ""},
        {"column count wraps in 16 bits", {OptArg::of("Hi"), OptArg::of(columns(2341))},
         "Hi"}, // 2341 * 14 = 32774 reads as -32762
        {"width of 1e300", {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(1e300)}, "Hi"},
        {"width 2^63 + 3 * 2^16 + 10240 keeps 10240",
         {OptArg::of("Hi"), OptArg::of(columns(1)),
          OptArg::of(std::ldexp(1.0, 63) + 3 * 65536.0 + 10240.0)},
         spaces(5119) + "Hi"},
        {"NaN width", {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(nan)}, "Hi"},
        {"infinite width", {OptArg::of(""), OptArg::of(columns(1)), OptArg::of(inf)}, ""},
    };
    // clang-format on
    return all;
}

// CENTER's error texts: none of these fetches the text.
inline const std::vector<Center> &center_errors()
{
    // clang-format off
    static const std::vector<Center> all = {
        {"no arguments", {}, "Too Many/Few Args"},
        {"one argument", {OptArg::of("Hi")}, "Too Many/Few Args"},
        {"four arguments",
         {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of(3), OptArg::of(4)},
         "Too Many/Few Args"},
        {"number, range", {OptArg::of(1), OptArg::of(columns(1))}, "Wrong Args/Arg Order"},
        {"range, text", {OptArg::of(columns(1)), OptArg::of("Hi")}, "Wrong Args/Arg Order"},
        {"text, number", {OptArg::of("Hi"), OptArg::of(3)}, "Wrong Args/Arg Order"},
        {"text, range, text", {OptArg::of("Hi"), OptArg::of(columns(1)), OptArg::of("x")},
         "Wrong Args/Arg Order"},
        {"text, number, number", {OptArg::of("Hi"), OptArg::of(1), OptArg::of(2)},
         "Wrong Args/Arg Order"},
    };
    // clang-format on
    return all;
}

// The host calls CENTER makes, in their order, as host_calls() writes them.
struct CenterCalls {
    const char *what;
    std::vector<OptArg> args;
    // The count comes first, and a wrong one stops before any type is asked. Three arguments have
    // all three types read even when the first is already wrong. A given width replaces the range:
    // GETOPTNUMBER(2) takes the place of GETOPTREFHANDLE and COLUMNCOUNT.
    std::vector<std::string> calls;
};

inline const std::vector<CenterCalls> &center_calls()
{
    static const std::vector<CenterCalls> all = {
        {"text, range",
         {OptArg::of("Hello"), OptArg::of(columns(2))},
         {"GETOPTVALUECOUNT()", "GETOPTVALUETYPE(0)", "GETOPTVALUETYPE(1)", "GETOPTSTRING(0,255)",
          "GETOPTREFHANDLE(1)", "COLUMNCOUNT()"}},
        {"text, range, width",
         {OptArg::of("Hello"), OptArg::of(columns(2)), OptArg::of(20)},
         {"GETOPTVALUECOUNT()", "GETOPTVALUETYPE(0)", "GETOPTVALUETYPE(1)", "GETOPTVALUETYPE(2)",
          "GETOPTSTRING(0,255)", "GETOPTNUMBER(2)"}},
        {"number, number, text",
         {OptArg::of(1), OptArg::of(2), OptArg::of("x")},
         {"GETOPTVALUECOUNT()", "GETOPTVALUETYPE(0)", "GETOPTVALUETYPE(1)", "GETOPTVALUETYPE(2)"}},
        {"range, text",
         {OptArg::of(columns(1)), OptArg::of("Hi")},
         {"GETOPTVALUECOUNT()", "GETOPTVALUETYPE(0)", "GETOPTVALUETYPE(1)"}},
        {"one argument", {OptArg::of(1)}, {"GETOPTVALUECOUNT()"}},
    };
    return all;
}

inline qpw::Range one_column() { return qpw::grid(1, 1, {qpw::CellValue::empty()}); }

// CENTER with its `refuse`th allocation refused (0: none): its text, how many
// allocations it made, and whether it fetched the text from the host.
struct CenterAllocation {
    const char *what;
    int refuse;
    std::vector<OptArg> args;
    std::string text;
    // Refused attempts count too: 1 for a refused first, 2 for a refused second. A text too long
    // to pad takes only one.
    int allocations;
    // The first allocation comes before the fetch, so a refusal there leaves the text unasked; the
    // second comes after it. Wrong arguments are turned away before either, so refuse 1 has no
    // effect on those rows.
    bool fetched;
};

inline const std::vector<CenterAllocation> &center_allocations()
{
    // clang-format off
    static const std::vector<CenterAllocation> all = {
        {"padded", 0, {OptArg::of("Hello"), OptArg::of(one_column())}, "     Hello", 2, true},
        {"too long", 0, {OptArg::of("Hello"), OptArg::of(one_column()), OptArg::of(3)}, "Hello", 1,
         true},
        {"first refused", 1, {OptArg::of("Hello"), OptArg::of(one_column())},
         "Memory Allocation Error", 1, false},
        {"first refused, width given", 1,
         {OptArg::of("Hello"), OptArg::of(one_column()), OptArg::of(20)},
         "Memory Allocation Error", 1, false},
        {"second refused", 2, {OptArg::of("Hello"), OptArg::of(one_column())},
         "Memory Allocation Error", 2, true},
        {"second refused, width given", 2,
         {OptArg::of("Hello"), OptArg::of(one_column()), OptArg::of(20)},
         "Memory Allocation Error", 2, true},
        {"wrong types take nothing", 1, {OptArg::of(1), OptArg::of(one_column())},
         "Wrong Args/Arg Order", 0, false},
        {"wrong count takes nothing", 1, {OptArg::of("x")}, "Too Many/Few Args", 0, false},
    };
    // clang-format on
    return all;
}

} // namespace cases

#endif
