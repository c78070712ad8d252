// The function pages of `zanbok help`: every example gives what its page says,
// every page fits 80 columns and shows the call with its arguments' names,
// and a module without help entries still gets pages from its types.
#include "eval_helper.h"
#include "help_page.h"

#include "addin/help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using namespace zanbok;

TEST(HelpPage, EveryExampleGivesWhatThePageSays)
{
    for (const FunctionHelp &help : function_help()) {
        SCOPED_TRACE(std::string(help.name));
        ASSERT_FALSE(help.example.empty());
        Rows cells;
        std::istringstream values{std::string(help.example_cells)};
        for (std::string v; std::getline(values, v, ',');)
            cells.push_back({v});
        Sheet sheet(cells);
        sheet.compute(zanbok_addin());
        EXPECT_EQ(text_of(sheet.evaluate_formula(std::string(help.example), zanbok_addin())),
                  help.example_result);
    }
}

// A conversion's help shows the formula it computes; cut to 4 places, that
// formula computed by the command must give the function's own result, but
// at a value whose exact result the description names ("212 gives exactly
// 100").
TEST(HelpPage, ConversionsComputeTheFormulaTheirHelpShows)
{
    const double values[] = {-40, -1.5, -0.0001, 0, 1, 2.54, 12, 37, 98.6, 100, 212, 1000, 12345.678};
    int conversions = 0;
    for (const FunctionHelp &help : function_help()) {
        if (help.formula.empty())
            continue;
        SCOPED_TRACE(std::string(help.name));
        conversions++;
        EXPECT_NE(help.description.find(help.formula), std::string_view::npos);
        ASSERT_EQ(help.args.size(), 1u);
        for (double v : values) {
            std::ostringstream value;
            value.precision(17);
            value << v;
            std::string formula(help.formula);
            formula.replace(formula.find(help.args[0].name), help.args[0].name.size(),
                            "(" + value.str() + ")");
            Sheet sheet(Rows{});
            std::string by_formula = text_of(
                sheet.evaluate_formula("TRUNCATE(" + formula + ", 4)", zanbok_addin()));
            std::string by_function = text_of(sheet.evaluate_formula(
                std::string(help.name) + "(" + value.str() + ")", zanbok_addin()));
            if (by_formula != by_function) {
                EXPECT_NE(help.description.find(value.str() + " gives exactly " + by_function),
                          std::string_view::npos)
                    << help.name << "(" << v << ") is " << by_function << ", its formula gives "
                    << by_formula;
            }
        }
    }
    EXPECT_EQ(conversions, 12);
}

TEST(HelpPage, EveryPageFitsAndNamesItsArguments)
{
    const auto &entries = zanbok_addin().entries();
    for (const DirectoryEntry &e : entries) {
        SCOPED_TRACE(e.signature.name);
        std::string page = function_page(e, 80);
        std::istringstream lines(page);
        for (std::string line; std::getline(lines, line);)
            EXPECT_LE(line.size(), 80u) << line;
        const FunctionHelp *help = find_help(e.signature.name);
        ASSERT_NE(help, nullptr);
        EXPECT_EQ(page.substr(0, page.find('\n')), call_form(*help));
        EXPECT_NE(page.find("Example: " + std::string(help->example)), std::string::npos);
        EXPECT_NE(page.find("Prototype: PURE "), std::string::npos);
    }
}

TEST(HelpPage, SaysWhatSurprises)
{
    struct Case {
        const char *name, *says;
    } cases[] = {
        {"C2F", "cut toward zero to\n  4 decimal places, not rounded"},
        {"C2F", "(C2F(1) is 33.7999, not 33.8)"},
        {"F2C", "(fahrenheit - 32) * 0.555"},
        {"F2C", "F2C(98.6) is\n  36.963, not 37"},
        {"F2C", "Example: F2C(98.6) gives 36.963."},
        {"M2K", "Miles to kilometres"},
        {"M2F", "Metres to feet"},
        {"L2G", "Returns: a number, the volume in US gallons."},
        {"MEDIAN", "MEDIAN(range, direction)\n"},
        {"MEDIAN", "direction: a whole number from -32768 to 32767. 0: down the range's first"},
        {"MEDIAN", "It neither sorts nor checks the order"},
        {"MEDIAN", "In LibreOffice Calc: ORDEREDMEDIAN."},
        {"CENTER", "CENTER(text, range[, width])\n"},
        {"TRUNCATE", "places: a whole number from -32768 to 32767."},
        {"RADIX", "Example: RADIX(-1, 16) gives \"ffff\"."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto index = zanbok_addin().find(c.name);
        ASSERT_TRUE(index);
        std::string page = function_page(zanbok_addin().entries()[*index], 80);
        EXPECT_NE(page.find(c.says), std::string::npos) << page;
    }
}

TEST(HelpPage, AFunctionWithoutHelpIsShownByItsTypes)
{
    std::string why;
    auto sig = parse_prototype("PURE double ADD3(double,int,RefHandle)", why);
    ASSERT_TRUE(sig) << why;
    std::string page = function_page({*sig, nullptr}, 80);
    EXPECT_EQ(page, "ADD3(argument1, argument2, argument3)\n"
                    "  No description: the module's directory gives only its types.\n"
                    "Arguments:\n"
                    "  argument1: a number\n"
                    "  argument2: a whole number from -32768 to 32767\n"
                    "  argument3: a range\n"
                    "Returns: a number.\n"
                    "Prototype: PURE double ADD3(double,int,RefHandle)\n");
}

TEST(HelpPage, WrapsAtSpacesWithAHangingIndent)
{
    struct Case {
        const char *text;
        std::size_t indent, width, hanging;
        const char *lines;
    } cases[] = {
        {"one two three", 2, 20, 4, "  one two three\n"},
        {"one two three four", 2, 13, 4, "  one two\n    three\n    four\n"},
        {"averyveryverylongword x", 0, 12, 0, "averyveryverylongword\nx\n"},
        {"gives A,BB,CCC,DD,E.", 2, 10, 4, "  gives\n    A,BB,\n    CCC,\n    DD,E.\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(wrapped(c.text, c.indent, c.width, c.hanging), c.lines);
    }
}

} // namespace

// The command's page's table of limits is the one of limits_table.h, row for row.
TEST(HelpPage, ThePageOfLimitsIsTheTable)
{
    std::ifstream in(COMMAND_PAGE_PATH);
    std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string table = "| what | limit |\n|---|---|\n";
    for (const Limit &limit : limits)
        table += "| " + std::string(limit.what) + " | " + limit_value(limit) + " |\n";
    std::size_t at = readme.find("| what | limit |\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(readme.substr(at, readme.find("\n\n", at) + 1 - at), table);
}
