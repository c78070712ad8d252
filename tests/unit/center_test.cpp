// CENTER over the QPW stand-in: results, error texts and the order of host calls.
#include "library.h"
#include "qpw_calls.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using qpw::OptArg;

qpw::Range columns(uint32_t n) { return qpw::grid(1, n, std::vector<qpw::CellValue>(n)); }

std::string center(std::vector<OptArg> args)
{
    qpw::Call call;
    return CENTER(call.args(std::move(args)));
}

std::string spaces(size_t n) { return std::string(n, ' '); }

struct Case {
    const char *what;
    std::vector<OptArg> args;
    std::string expected;
};

TEST(Center, PadsToCentreTheText)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // clang-format off
    const Case cases[] = {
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(center(c.args), c.expected);
    }
}

TEST(Center, ErrorTexts)
{
    qpw::record_journal(true);
    // clang-format off
    const Case cases[] = {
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(center(c.args), c.expected);
        for (const std::string &op : host_calls())
            EXPECT_EQ(op.find("GETOPTSTRING"), std::string::npos) << "text fetched: " << op;
    }
}

TEST(Center, AsksTheHostInOrder)
{
    qpw::record_journal(true);
    center({OptArg::of("Hello"), OptArg::of(columns(2))});
    EXPECT_EQ(host_calls(), (std::vector<std::string>{"GETOPTVALUECOUNT()", "GETOPTVALUETYPE(0)",
                                                      "GETOPTVALUETYPE(1)", "GETOPTSTRING(0,255)",
                                                      "GETOPTREFHANDLE(1)", "COLUMNCOUNT()"}));

    center({OptArg::of("Hello"), OptArg::of(columns(2)), OptArg::of(20)});
    EXPECT_EQ(host_calls(), (std::vector<std::string>{"GETOPTVALUECOUNT()", "GETOPTVALUETYPE(0)",
                                                      "GETOPTVALUETYPE(1)", "GETOPTVALUETYPE(2)",
                                                      "GETOPTSTRING(0,255)", "GETOPTNUMBER(2)"}));

    center({OptArg::of(1), OptArg::of(2), OptArg::of("x")});
    EXPECT_EQ(host_calls(), (std::vector<std::string>{"GETOPTVALUECOUNT()", "GETOPTVALUETYPE(0)",
                                                      "GETOPTVALUETYPE(1)", "GETOPTVALUETYPE(2)"}));

    center({OptArg::of(1)});
    EXPECT_EQ(host_calls(), (std::vector<std::string>{"GETOPTVALUECOUNT()"}));
}

TEST(Center, LongTextsAreCutToTheBuffer)
{
    std::string long_text(300, 'x');
    EXPECT_EQ(center({OptArg::of(long_text), OptArg::of(columns(1))}), std::string(254, 'x'));
    EXPECT_EQ(center({OptArg::of(long_text), OptArg::of(columns(1)), OptArg::of(32767)}),
              spaces(16383 - 127) + std::string(254, 'x'));
}

TEST(Center, ResultTextLastsUntilTheNextCenter)
{
    qpw::Call call;
    const char *first = CENTER(call.args({OptArg::of("Hi"), OptArg::of(columns(1))}));
    RADIX(255, 16);
    AUTHOR();
    EXPECT_STREQ(first, "      Hi");
}

} // namespace
