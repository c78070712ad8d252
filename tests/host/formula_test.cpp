// Compiling formulas: syntax, references and limits.
#include "formula.h"
#include "addin/value.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>
#include <vector>
#include <cmath>
#include <random>

namespace {

using namespace zanbok;

std::optional<uint32_t> known(std::string_view name)
{
    if (name == "F")
        return 0;
    return std::nullopt;
}

std::optional<CompileError> try_compile(const std::string &text, Program &p)
{
    Formula f;
    return compile(text, known, p, f);
}

TEST(Formula, Compiles)
{
    for (const char *text :
         {"1",        "=1",         "  1 + 2 ",  "-1",     "--1",          "+A1",
          "1e5",      "1.5E-3",     ".5",        "\"\"",   "\"a\"\"b\"",   "A1:B2",
          "$A$1:$B2", "f(1,2;3)",   "F()",       "F( 1 )", "F(F(1))",      "(1)&\"x\"",
          "2^-1",     "XFD1048576", "nosuch(1)", "nosuch", "1<>2",         "1<=2",
          "A1>=B1",   "1 = 1 = 1",  "TRUE",      "false",  "5%",           "5 %%",
          "A1%",      "F(1)%",      "(1)%",      "-A1:B2", "+\"a\"<\"b\"", "F(1<2, 1=1)"}) {
        Program p;
        auto error = try_compile(text, p);
        EXPECT_FALSE(error) << text << ": " << error->message;
    }
}

TEST(Formula, RefusesAtACharacter)
{
    struct Case {
        const char *text;
        const char *message;
        std::size_t character;
    } cases[] = {
        {"=", "empty formula", 2},
        {"1+", "formula ends where a value is expected", 3},
        {"(1", "missing ')'", 3},
        {"1)", "unexpected ')'", 2},
        {"F(1,)", "missing argument", 5},
        {"F(,1)", "missing argument", 3},
        {"F(1 2)", "expected ',' or ')'", 5},
        {"\"open", "text not closed by '\"'", 1},
        {"1e", "exponent has no digits", 2},
        {".", "'.' is not a number", 1},
        {"A1:", "':' must be followed by a cell reference", 4},
        {"A1:foo", "':' must be followed by a cell reference", 4},
        {"1 # 2", "unexpected '#'", 3},
        {"1<", "formula ends where a value is expected", 3},
        {"1<>", "formula ends where a value is expected", 4},
        {"1=>2", "unexpected '>'", 3},
        {"1=<2", "unexpected '<'", 3},
        {"%", "unexpected '%'", 1},
        {"1%2", "unexpected '2'", 3},
        {"TRUE:A1", "unexpected ':'", 5},
        {"\"été\" & ", "formula ends where a value is expected", 9},
        {"Sheet2!A1+1",
         "'Sheet2!' names another sheet; zanbok reads one sheet, so refer to its cells without "
         "a sheet name",
         1},
        {"'My sheet'!A1",
         "'My sheet'! names another sheet; zanbok reads one sheet, so refer to its cells without "
         "a sheet name",
         1},
        {"1+C2F(Feuille2!B3)",
         "'Feuille2!' names another sheet; zanbok reads one sheet, so refer to its cells "
         "without a sheet name",
         7},
    };
    for (const Case &c : cases) {
        Program p;
        auto error = try_compile(c.text, p);
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->message, c.message) << c.text;
        EXPECT_EQ(error->character, c.character) << c.text;
    }
}

// The code of a formula in a short notation, one token an instruction.
std::string code_of(const std::string &text)
{
    Program p;
    if (auto error = try_compile(text, p))
        return "error: " + error->message;
    std::string out;
    for (const Instr &in : p.code) {
        if (!out.empty())
            out += ' ';
        switch (in.op) {
        case Op::Number:
            out += format_number(p.numbers[in.index]);
            break;
        case Op::Text:
            out += '"' + p.texts[in.index] + '"';
            break;
        case Op::Logical:
            out += in.index ? "TRUE" : "FALSE";
            break;
        case Op::Ref:
            out += column_name(p.refs[in.index].col0) + std::to_string(p.refs[in.index].row0 + 1);
            break;
        case Op::Error:
            out += error_name(static_cast<ErrorKind>(in.index));
            break;
        case Op::Negate:
            out += "neg";
            break;
        case Op::Percent:
            out += '%';
            break;
        case Op::Add:
            out += '+';
            break;
        case Op::Subtract:
            out += '-';
            break;
        case Op::Multiply:
            out += '*';
            break;
        case Op::Divide:
            out += '/';
            break;
        case Op::Power:
            out += '^';
            break;
        case Op::Concat:
            out += '&';
            break;
        case Op::Equal:
            out += '=';
            break;
        case Op::NotEqual:
            out += "<>";
            break;
        case Op::Less:
            out += '<';
            break;
        case Op::LessEqual:
            out += "<=";
            break;
        case Op::Greater:
            out += '>';
            break;
        case Op::GreaterEqual:
            out += ">=";
            break;
        case Op::Call:
            out += "call" + std::to_string(in.argc);
            break;
        }
    }
    return out;
}

TEST(Formula, NumberLiteralsReadAsFromChars)
{
    // Whole numbers are summed digit by digit, others parsed: both must give
    // the double from_chars gives, bit for bit.
    for (const char *text : {"0", "007", "15", "4096", "999999999999999", "9999999999999999",
                             "000000000000000012", "123456789012345678901234567890", "1.15", "2.",
                             ".5", "1e3", "9007199254740993", "18446744073709551617"}) {
        SCOPED_TRACE(text);
        Program p;
        ASSERT_FALSE(try_compile(text, p));
        ASSERT_EQ(p.numbers.size(), 1u);
        double expected = 0;
        std::string_view t(text);
        std::from_chars(t.data(), t.data() + t.size(), expected);
        EXPECT_EQ(std::bit_cast<uint64_t>(p.numbers[0]), std::bit_cast<uint64_t>(expected));
    }
}

TEST(Formula, PrecedenceAndAssociativity)
{
    struct Case {
        const char *text;
        const char *code; // postfix
    } cases[] = {
        {"1+2=3&4", "1 2 + 3 4 & ="},
        {"1=2<>3", "1 2 = 3 <>"},
        {"1<2>=3<=4>5", "1 2 < 3 >= 4 <= 5 >"},
        {"\"a\"&1<\"b\"", "\"a\" 1 & \"b\" <"},
        {"1&2+3", "1 2 3 + &"},
        {"1-2-3", "1 2 - 3 -"},
        {"2^3^2", "2 3 ^ 2 ^"},
        {"2*3^2", "2 3 2 ^ *"},
        {"2^3*2", "2 3 ^ 2 *"},
        {"8/2^2", "8 2 2 ^ /"},
        {"2^3/2", "2 3 ^ 2 /"},
        {"-2^2", "2 neg 2 ^"},
        {"2^200%", "2 200 % ^"},
        {"-50%", "50 % neg"},
        {"5%%", "5 % %"},
        {"2*3%", "2 3 % *"},
        {"+A1", "A1"}, // unary plus leaves its operand as it is
        {"++\"x\"", "\"x\""},
        {"-+-1", "1 neg neg"},
        {"TRUE=false", "TRUE FALSE ="},
        {"F(1=1, 2)", "1 1 = 2 call2"},
        {"(1=1)+1", "1 1 = 1 +"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(code_of(c.text), c.code);
    }
}

TEST(Formula, References)
{
    EXPECT_EQ(column_name(0), "A");
    EXPECT_EQ(column_name(25), "Z");
    EXPECT_EQ(column_name(26), "AA");
    EXPECT_EQ(column_name(16383), "XFD");
    Program p;
    ASSERT_FALSE(try_compile("$C$7", p));
    ASSERT_EQ(p.code.size(), 1u);
    EXPECT_EQ(p.code[0].op, Op::Ref);
    EXPECT_TRUE(p.refs[0].single());
    EXPECT_EQ(p.refs[0].row0, 6u);
    EXPECT_EQ(p.refs[0].col0, 2u);

    p = Program{};
    ASSERT_FALSE(try_compile("B3:A1", p));
    EXPECT_EQ(p.refs[0].row0, 0u);
    EXPECT_EQ(p.refs[0].row1, 2u);
    EXPECT_EQ(p.refs[0].col1, 1u);

    for (const char *past : {"XFE1", "A1048577", "A0", "A1:XFE1"}) {
        Program q;
        ASSERT_FALSE(try_compile(past, q)) << past;
        ASSERT_EQ(q.code.back().op, Op::Error) << past;
        EXPECT_EQ(static_cast<ErrorKind>(q.code.back().index), ErrorKind::Ref) << past;
    }
}

TEST(Formula, Limits)
{
    Program p;
    std::string nested = std::string(64, '(') + "1" + std::string(64, ')');
    EXPECT_FALSE(try_compile(nested, p));
    std::string deeper = "(" + nested + ")";
    auto error = try_compile(deeper, p);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "nested more than 64 levels deep");

    // Far past the limit: refused, not a stack overflow.
    std::string huge = std::string(4000, '(') + "1" + std::string(4000, ')');
    EXPECT_TRUE(try_compile(huge, p));
    EXPECT_TRUE(try_compile(std::string(4000, '-') + "1", p));
    EXPECT_TRUE(try_compile(std::string(2000, 'F') + std::string(2000, '('), p));

    std::string chain = "1";
    while (chain.size() < max_formula_length - 2)
        chain += "+1";
    EXPECT_FALSE(try_compile(chain, p)) << "long operator chains are not nesting";
    error = try_compile(chain + "+1+1", p);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "formula longer than 8192 characters");

    std::string many = "F(1";
    for (int i = 0; i < 255; i++)
        many += ",1";
    error = try_compile(many + ")", p);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "more than 255 arguments");
}

// Numbers of few decimals are written without to_chars: the texts must be
// to_chars's own, around the bounds of that path (2^33, four decimals, signs,
// numbers below 1) and over random numbers of every shape.
TEST(Value, NumbersOfFewDecimalsAreWrittenAsToCharsWritesThem)
{
    auto reference = [](double x) {
        if (x == 0)
            x = 0;
        double m = std::fabs(x);
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, x,
                               m == 0 || (m >= 1e-4 && m < 1e16) ? std::chars_format::fixed
                                                                 : std::chars_format::scientific);
        return std::string(buf, r.ptr);
    };
    std::vector<double> numbers = {0.5,         -0.5,        0.05,         0.0001,     -0.0001,
                                   0.00015,     1033.84,     34.0519,      1e5,        120,
                                   -1.25,       8589934591.5, 8589934592.5, 8589934591.9999,
                                   0.1 + 0.2,   1.1400000000000001, 99999.99995, 2.675,
                                   1e-4 * 3,    4294967296.0001, -8589934591.0001};
    std::mt19937_64 random(7);
    for (int i = 0; i < 200000; i++) {
        switch (i % 4) {
        case 0: // a whole number of up to 13 digits, over ten to the 0 to 4
            numbers.push_back(static_cast<double>(static_cast<int64_t>(random() % 10000000000000) -
                                                  5000000000000) /
                              std::pow(10.0, static_cast<int>(random() % 5)));
            break;
        case 1: // near the bound
            numbers.push_back(std::nextafter(8589934592.0, 0.0) - static_cast<double>(random() % 100000) / 10000);
            break;
        case 2: // any double
            numbers.push_back(std::bit_cast<double>(random()));
            break;
        default: // of few digits, any scale
            numbers.push_back(static_cast<double>(random() % 100000) * std::pow(10.0, static_cast<int>(random() % 20) - 10));
        }
    }
    for (double x : numbers)
        ASSERT_EQ(format_number(x), reference(x)) << std::hexfloat << x;
}

TEST(Value, NumbersReadAndWritten)
{
    EXPECT_EQ(format_number(1.1400000000000001), "1.1400000000000001");
    EXPECT_EQ(format_number(-0.0), "0");
    EXPECT_EQ(format_number(-0.0, 12), "0");
    EXPECT_EQ(format_number(1e300), "1e+300");
    EXPECT_EQ(format_number(200000), "200000");
    EXPECT_EQ(format_number(0.0001), "0.0001");
    EXPECT_EQ(format_number(1e-5), "1e-05");
    EXPECT_EQ(format_number(1e16), "1e+16");
    EXPECT_EQ(format_number(9007199254740993.0), "9007199254740992");
    EXPECT_EQ(format_number(1.1400000000000001, 12), "1.14");
    for (const char *yes : {"1", " 2 ", "-3.5", "+4", ".5", "1e3", "1E-3"})
        EXPECT_TRUE(parse_number(yes)) << yes;
    for (const char *no : {"", "-", "inf", "nan", "-inf", "1e999", "1x", "0x10", "--1", "1 2"})
        EXPECT_FALSE(parse_number(no)) << no;
    for (const char *yes : {"TRUE", "true", " True ", "FALSE", "fAlSe"})
        EXPECT_TRUE(parse_logical(yes)) << yes;
    EXPECT_EQ(parse_logical("TRUE"), true);
    EXPECT_EQ(parse_logical("false"), false);
    for (const char *no : {"", "T", "TRUE1", "TRUEX", "'TRUE", "YES", "1", "TR UE"})
        EXPECT_FALSE(parse_logical(no)) << no;
}

} // namespace
