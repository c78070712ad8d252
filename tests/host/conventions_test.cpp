// Formulas give what a spreadsheet gives. The expected values are LibreOffice
// Calc's, except where Calc has a convention of its own and the other common
// spreadsheets agree on another: texts compare without regard to case, a
// logical is not a number in comparisons, numbers become texts with at most
// 15 significant digits and two exponent digits (Calc writes whole numbers
// below 2^53 in full and three exponent digits: 1E+020).
#include "eval_helper.h"
#include "csv_writer.h"
#include "table_writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

using namespace zanbok;

TEST(Conventions, NumbersBecomeTextsInGeneralFormat)
{
    struct Case {
        double number;
        const char *text;
    } cases[] = {
        {0.1 + 0.2, "0.3"},
        {1e-5, "0.00001"},
        {1.0 / 3, "0.333333333333333"},
        {2.0 / 3, "0.666666666666667"},
        {-1.0 / 3, "-0.333333333333333"},
        {1e20, "1E+20"},
        {-1e20, "-1E+20"},
        {1e300, "1E+300"},
        {1e-300, "1E-300"},
        {0.1 + 0.7, "0.8"},
        {3 * 1.1, "3.3"},
        {1 - 0.9, "0.1"},
        {1 + 1e-7, "1.0000001"},
        {1234567.1234567, "1234567.1234567"},
        {0.0001, "0.0001"},
        {-1e-5, "-0.00001"},
        // Plain notation while the exponent is -14 to 14.
        {123456789012345, "123456789012345"},
        {99999999999999.9, "99999999999999.9"},
        {999999999999999.9, "1000000000000000"},
        {1e15, "1E+15"},
        {1e15 + 0.5, "1E+15"},
        {1.1e15, "1.1E+15"},
        {4503599627370495.5, "4.5035996273705E+15"},
        {9007199254740992, "9.00719925474099E+15"},
        {1152921504606846976, "1.15292150460685E+18"},
        {1e-14, "0.00000000000001"},
        {1.5e-14, "0.000000000000015"},
        {1e-15, "1E-15"},
        {1.2345678901234568e-15, "1.23456789012346E-15"},
        // The notation follows the exponent before rounding.
        {9.999999999999999e-15, "1E-14"},
        // Plain notation keeps at most 20 decimals.
        {1.2345678901234568e-14, "0.00000000000001234568"},
        {1.2345678901234567e-7, "0.00000012345678901235"},
        {1.2345678901234567e-6, "0.00000123456789012346"},
        {1.2345678901234567e-5, "0.0000123456789012346"},
        // An exact tie at the 15th digit rounds away from zero.
        {123456789012344.5, "123456789012345"},
        {-123456789012344.5, "-123456789012345"},
        {12345678901234450, "1.23456789012345E+16"},
        {0.5, "0.5"},
        {-0.0, "0"},
        {0.0, "0"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(format_general(c.number), c.text);
    }
}

// Any double outside the 20-decimal range reads back as itself rounded to 15
// significant digits, written without a trailing zero.
TEST(Conventions, GeneralFormatSweep)
{
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(1, 10);
    std::uniform_int_distribution<int> exponent(-307, 307);
    for (int i = 0; i < 20000; i++) {
        double x = mantissa(random) * std::pow(10.0, exponent(random));
        if (i % 2)
            x = -x;
        if (std::fabs(x) >= 1e-14 && std::fabs(x) < 1e-6)
            continue;
        // Exact ties are the table's: printf rounds them to even.
        char exact[900];
        std::snprintf(exact, sizeof exact, "%.15e", x);
        if (exact[(x < 0) + 16] == '5') {
            std::snprintf(exact, sizeof exact, "%.800e", x);
            std::string tail(exact + (x < 0) + 16, std::strchr(exact, 'e'));
            if (tail.find_first_not_of('0', 1) == std::string::npos)
                continue;
        }
        std::string text = format_general(x);
        char want[64];
        std::snprintf(want, sizeof want, "%.14e", x);
        SCOPED_TRACE(text + " for " + want);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), std::strtod(want, nullptr));
        std::size_t e = text.find('E');
        std::string digits = text.substr(0, e);
        if (digits.find('.') != std::string::npos) {
            ASSERT_NE(digits.back(), '0');
        }
        ASSERT_NE(digits.back(), '.');
        if (e != std::string::npos) {
            ASSERT_TRUE(text[e + 1] == '+' || text[e + 1] == '-');
            ASSERT_GE(text.size() - e - 2, 2u);
        }
    }
}

TEST(Conventions, Formulas)
{
    const Rows data = {{"", "x", "TRUE", "abc"}};
    struct Case {
        const char *formula;
        const char *expected;
    } cases[] = {
        // Numbers joined to texts.
        {"0.1+0.2&\"\"", "0.3"},
        {"1e-5&\"\"", "0.00001"},
        {"1/3&\"\"", "0.333333333333333"},
        {"1e20&\"\"", "1E+20"},
        {"\"x\"&-0", "x0"},
        {"2^-50%&\"\"", "0.707106781186548"},
        {"0.1+0.2", "0.30000000000000004"}, // a number stays a number
        // Negative zero.
        {"-0", "0"},
        {"-1e-300*1e-300", "0"},
        {"TRUNCATE(-0.5, 0)", "0"},
        // Unary plus.
        {"+\"abc\"", "abc"},
        {"+D1", "abc"},
        {"+C1", "TRUE"},
        {"++\"4\"&\"\"", "4"},
        {"-\"abc\"", "#VALUE!"},
        {"MEDIAN(+A1:A3, 0)", "0"}, // still a range
        // Percent, tighter than ^ and looser than unary minus.
        {"50%", "0.5"},
        {"-50%", "-0.5"},
        {"-2%", "-0.02"},
        {"5%%", "0.0005"},
        {"2^200%", "4"},
        // ^ before * and /.
        {"2*3^2", "18"},
        {"2^3*2", "16"},
        {"8/2^2", "2"},
        {"2^3/2", "4"},
        {"(1+1)%", "0.02"},
        {"\"50\"%", "0.5"},
        {"\"abc\"%", "#VALUE!"},
        // Comparisons, below & in precedence.
        {"1+2=3", "TRUE"},
        {"1<>1", "FALSE"},
        {"1<2", "TRUE"},
        {"2<=2", "TRUE"},
        {"3>3", "FALSE"},
        {"3>=3", "TRUE"},
        {"1&2=12", "FALSE"}, // the text "12" is not the number 12
        {"1&2=\"12\"", "TRUE"},
        {"1=1=TRUE", "TRUE"},
        {"1<2<3", "FALSE"}, // TRUE < 3: a logical is above every number
        {"(1<2)+1", "2"},
        {"0.1+0.2=0.3", "TRUE"}, // equal to 15 digits
        {"0.3<0.1+0.2", "FALSE"},
        {"1+1e-15=1", "TRUE"},
        {"1E15+0.2=1E15+0.4", "TRUE"},
        {"2^50=2^50+1", "FALSE"}, // whole numbers compare exactly
        {"1=1.0000000001", "FALSE"},
        {"\"abc\"=\"ABC\"", "TRUE"},
        {"\"x\"<>\"X\"", "FALSE"},
        {"\"a\"<\"B\"", "TRUE"},
        {"\"B\"<\"a\"", "FALSE"},
        {"\"Z\"<\"a\"", "FALSE"},
        {"\"\"<\"a\"", "TRUE"},
        {"\"a\"<\"ab\"", "TRUE"},
        {"\"abc\"<\"abd\"", "TRUE"},
        {"1<\"a\"", "TRUE"},
        {"1E300<\"\"", "TRUE"},
        {"\"a\"<TRUE", "TRUE"},
        {"\"zzz\"<FALSE", "TRUE"},
        {"\"12\"=12", "FALSE"},
        {"TRUE=1", "FALSE"},
        {"FALSE<TRUE", "TRUE"},
        {"A1=0", "TRUE"}, // an empty cell is 0, "" or FALSE, as the other side
        {"A1=\"\"", "TRUE"},
        {"A1=FALSE", "TRUE"},
        {"A1<1", "TRUE"},
        {"A1<\"a\"", "TRUE"},
        {"A1=Z9", "TRUE"},
        {"1/0=1", "#DIV/0!"},
        {"1=1/0", "#DIV/0!"},
        {"NOSUCH()=1/0", "#NAME?"}, // the left error first
        // Logical values.
        {"TRUE", "TRUE"},
        {"false", "FALSE"},
        {"True", "TRUE"},
        {"TRUE+1", "2"},
        {"FALSE*5", "0"},
        {"-TRUE", "-1"},
        {"+TRUE", "TRUE"},
        {"TRUE%", "0.01"},
        {"TRUE&\"\"", "TRUE"},
        {"true&\"x\"", "TRUEx"},
        {"C1*2", "2"},
        {"C1=TRUE", "TRUE"},
        {"\"TRUE\"=TRUE", "FALSE"},
        {"\"TRUE\"+1", "#VALUE!"},
        {"TRUNCATE(TRUE, 0)", "1"}, // 1 or 0 for double and int arguments
        {"RADIX(TRUE, 2)", "1"},
        {"RADIX(255, TRUE+15)", "ff"},
        {"C2F(FALSE)", "32"},
        {"TRUNCATE(1.99, C1)", "1.9"},
        {"CENTER(\"Hi\", A1, TRUE*6)", "  Hi"},
        {"MEDIAN(C1, 0)", "1"}, // the host reads a logical cell as 1 or 0
        {"MEDIAN(B1:C1, 1)", "0.5"},
        // No built-in functions: only the module's.
        {"TRUE()", "#NAME?"},
        {"SUM(1)", "#NAME?"},
        // Texts read as numbers in plain decimal notation only.
        {"\"10\"+1", "11"},
        {"\" 10 \"+1", "11"},
        {"\"-1.5e3\"+1", "-1499"},
        {"\"1,000\"+1", "#VALUE!"},
        {"\"50%\"+1", "#VALUE!"},
        {"\"$5\"+1", "#VALUE!"},
        {"\"2024-01-01\"+1", "#VALUE!"},
        // A formula outside the sheet has no row or column of its own.
        {"A1:A3*2", "#VALUE!"},
        {"A1:D1&\"\"", "#VALUE!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.formula);
        EXPECT_EQ(eval(c.formula, data), c.expected);
    }
    // In a list of optional arguments a logical is the number 1 or 0.
    EXPECT_EQ(eval("CENTER(\"Hi\", A1, TRUE)", data), eval("CENTER(\"Hi\", A1, 1)", data));
    EXPECT_EQ(eval("CENTER(\"Hi\", A1, FALSE)", data), eval("CENTER(\"Hi\", A1, 0)", data));
}

TEST(Conventions, ARangeWhereOneValueIsNeededTakesTheFormulasRowOrColumn)
{
    Rows out = computed({
        {"1", "=A1:A3*2", "", "=TRUNCATE(A1:A3, 0)"},
        {"2", "=A1:A3*2", "=+A1:A3", "=MEDIAN(A1:A3, 0)"},
        {"3", "=A1:A3&\"\"", "=-A1:A3", "=A1:A3=3"},
        {"text", "=A1:A3*2", "=A1:A3", "=+A4"},
        {"10", "20", "30", "40"},
        {"=A5:D5+1", "=A5:D5", "=A5:D5&\"!\"", "=A1:D3"},
        {"=A5:C5", "=A1:B2", "=TRUNCATE(A5:D5, 0)", "=MEDIAN(A1:A3, 0)"},
        {"=CENTER(\"Hi\", A1:A3)", "=MEDIAN(A5:D5, 1)", "=A3:A1", "=$A$5:$D$5*1"},
    });
    EXPECT_EQ(out, (Rows{
                       {"1", "2", "", "1"},
                       {"2", "4", "2", "2"},
                       {"3", "3", "-3", "TRUE"},
                       {"text", "#VALUE!", "#VALUE!", "text"},
                       {"10", "20", "30", "40"},
                       {"11", "20", "30!", "#VALUE!"},
                       {"10", "#VALUE!", "30", "2"}, // ranges as ranges: in any row
                       {"      Hi", "25", "#VALUE!", "40"},
                   }));
}

// Such a range depends on the one cell it reads, not on the rest of it: no
// cycle through cells it does not read, and the cell it reads comes first.
TEST(Conventions, ARangeWhereOneValueIsNeededDependsOnTheCellItReads)
{
    struct Case {
        const char *what;
        Rows sheet, expected;
    } cases[] = {
        {"a range over the formula's own column but another row",
         {{"1", ""}, {"2", ""}, {"3", "=A1:A5"}, {"4", ""}, {"=B3", ""}},
         {{"1", ""}, {"2", ""}, {"3", "3"}, {"4", ""}, {"3", ""}}},
        {"the cell read is a formula further on",
         {{"=B1:B3*2", "=5"}, {"", "1"}, {"", "2"}},
         {{"10", "5"}, {"", "1"}, {"", "2"}}},
        {"a cycle through the cell it reads",
         {{"", "1"}, {"", "2"}, {"=B1:B5", "=A3"}},
         {{"", "1"}, {"", "2"}, {"#CIRC!", "#CIRC!"}}},
        {"a whole range taken by a function is read whole",
         {{"1"}, {"2"}, {"=MEDIAN(A1:A5, 0)"}, {"4"}, {"5"}},
         {{"1"}, {"2"}, {"#CIRC!"}, {"4"}, {"5"}}},
        {"the same range as a number argument reads one cell",
         {{"1", "=TRUNCATE(A1:A3, 0)"}, {"2", "=B1+A1:A3"}, {"3", "=B2*A1:A3"}},
         {{"1", "1"}, {"2", "3"}, {"3", "9"}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(computed(c.sheet), c.expected);
    }
}

TEST(Conventions, LogicalFieldsOfACsvSheet)
{
    Sheet sheet({{"TRUE", "false", " True ", "'TRUE", "TRUEX", "1"},
                 {"=A1+1", "=B1*1", "=C1&\"\"", "=D1=TRUE", "=E1&\"\"", "=F1=TRUE"}});
    sheet.compute(zanbok_addin());
    EXPECT_EQ(sheet.value_at(0, 0), Value(true));
    EXPECT_EQ(sheet.value_at(0, 1), Value(false));
    EXPECT_EQ(sheet.value_at(0, 2), Value(true));
    EXPECT_EQ(sheet.value_at(0, 3), Value(std::string("TRUE")));
    EXPECT_EQ(sheet.value_at(0, 4), Value(std::string("TRUEX")));
    const char *expected[] = {"2", "0", "TRUE", "FALSE", "TRUEX", "FALSE"};
    for (uint32_t c = 0; c < 6; c++)
        EXPECT_EQ(to_text(sheet.value_at(1, c)), expected[c]) << c;
}

TEST(Conventions, NegativeZeroIsShownAsZeroAndKeptAsComputed)
{
    Sheet sheet({{"=-0", "=TRUNCATE(-0.5, 0)", "=-0&\"\"", "=-1e-300*1e-300", "=1<2"}});
    sheet.compute(zanbok_addin());
    for (uint32_t c : {0u, 1u, 3u}) {
        const double *n = std::get_if<double>(&sheet.value_at(0, c));
        ASSERT_TRUE(n) << c;
        EXPECT_TRUE(*n == 0 && std::signbit(*n)) << c;
        EXPECT_EQ(1 / *n, -INFINITY) << "the sign is still there: " << c;
    }
    EXPECT_EQ(sheet_csv(sheet), "0,0,0,0,TRUE\n");
    std::string table = sheet_table(sheet);
    EXPECT_EQ(table.find("-0"), std::string::npos) << table;
    EXPECT_NE(table.find("TRUE"), std::string::npos) << table;
    EXPECT_EQ(eval("-0"), "0");
}

} // namespace
