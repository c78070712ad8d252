// The help table: each function's name in formulas, its description, its
// arguments' names, what it returns and an example, as every host shows them
// (the Calc adapter's Function Wizard and `zanbok help` read the same texts).
#include "addin/help.h"

namespace zanbok {
namespace {

constexpr ArgumentHelp truncate_args[] = {
    {"number", "The number to cut toward zero"},
    {"places", "How many decimal places to keep; 0 or less keeps the integer part"},
};
constexpr ArgumentHelp celsius[] = {{"celsius", "Degrees Celsius"}};
constexpr ArgumentHelp fahrenheit[] = {{"fahrenheit", "Degrees Fahrenheit"}};
constexpr ArgumentHelp centimetres[] = {{"centimetres", "A length in centimetres"}};
constexpr ArgumentHelp inches[] = {{"inches", "A length in inches"}};
constexpr ArgumentHelp miles[] = {{"miles", "A distance in miles"}};
constexpr ArgumentHelp kilometres[] = {{"kilometres", "A distance in kilometres"}};
constexpr ArgumentHelp feet[] = {{"feet", "A length in feet"}};
constexpr ArgumentHelp metres[] = {{"metres", "A length in metres"}};
constexpr ArgumentHelp kilograms[] = {{"kilograms", "A mass in kilograms"}};
constexpr ArgumentHelp pounds[] = {{"pounds", "A mass in pounds"}};
constexpr ArgumentHelp litres[] = {{"litres", "A volume in litres"}};
constexpr ArgumentHelp gallons[] = {{"gallons", "A volume in US gallons"}};
constexpr ArgumentHelp median_args[] = {
    {"range", "Cells whose values are already in order, smallest first or largest first",
     Passed::Range},
    {"direction", "0: down the range's first column; 1: along its first row"},
};
constexpr ArgumentHelp radix_args[] = {
    {"value", "The number to write in the radix"},
    {"radix", "The radix, 2 to 36; other than 10, the value's 16 bits are read unsigned"},
};
// The list's text and range as their own parameters, so that a one-cell
// reference still reaches the module as a range.
constexpr ArgumentHelp center_args[] = {
    {"text", "The text to centre", Passed::Value, {"a text", "text"}},
    {"range", "Cells across which to centre: 14 characters per column", Passed::Range,
     {"a range", "range"}},
    {"width", "Optional: the width in characters, in place of the range's", Passed::Rest,
     {"a number", "number"}},
};

// What the twelve conversions say of their results.
#define CUT_NOTE "cut toward zero to 4 decimal places, not rounded"

constexpr FunctionHelp table[] = {
    {.name = "AUTHOR",
     .spreadsheet_name = "AUTHOR",
     .description = "The author of the ZANBOK functions",
     .args = {},
     .returns = "the author's name",
     .example = "AUTHOR()",
     .example_result = "K. Dorvane"},
    {.name = "LIST",
     .spreadsheet_name = "LIST",
     .description = "The names of the ZANBOK functions",
     .args = {},
     .returns = "the names, separated by commas",
     .example = "LIST()",
     .example_result = "AUTHOR,LIST,C2F,F2C,C2I,I2C,M2K,K2M,F2M,M2F,K2P,P2K,L2G,G2L,CENTER,"
                       "TRUNCATE,MEDIAN,RADIX"},
    {.name = "TRUNCATE",
     .spreadsheet_name = "TRUNCATE",
     .description = "Cuts a number toward zero to a count of decimal places; it never rounds up",
     .args = truncate_args,
     .returns = "the number cut toward zero",
     .example = "TRUNCATE(-2.567, 2)",
     .example_result = "-2.56"},
    {.name = "C2F",
     .spreadsheet_name = "C2F",
     .description = "Degrees Celsius to degrees Fahrenheit: celsius * 1.8 + 32, " CUT_NOTE "; a result that a double holds a hair below its decimal is cut below it (C2F(1) is 33.7999, not 33.8); 100 gives exactly 212",
     .args = celsius,
     .returns = "the temperature in degrees Fahrenheit",
     .example = "C2F(1)",
     .example_result = "33.7999",
     .formula = "celsius * 1.8 + 32"},
    {.name = "F2C",
     .spreadsheet_name = "F2C",
     .description = "Degrees Fahrenheit to degrees Celsius: (fahrenheit - 32) * 0.555, " CUT_NOTE "; 0.555 is 5/9 rounded, so F2C(98.6) is 36.963, not 37, and F2C(-40) is -39.96; 212 gives exactly 100",
     .args = fahrenheit,
     .returns = "the temperature in degrees Celsius",
     .example = "F2C(98.6)",
     .example_result = "36.963",
     .formula = "(fahrenheit - 32) * 0.555"},
    {.name = "C2I",
     .spreadsheet_name = "C2I",
     .description = "Centimetres to inches: centimetres / 2.54, " CUT_NOTE "",
     .args = centimetres,
     .returns = "the length in inches",
     .example = "C2I(100)",
     .example_result = "39.37",
     .formula = "centimetres / 2.54"},
    {.name = "I2C",
     .spreadsheet_name = "I2C",
     .description = "Inches to centimetres: inches / 0.3937, " CUT_NOTE "; 0.3937 is 1/2.54 rounded, so I2C(100) is 254.0005, not 254",
     .args = inches,
     .returns = "the length in centimetres",
     .example = "I2C(100)",
     .example_result = "254.0005",
     .formula = "inches / 0.3937"},
    {.name = "M2K",
     .spreadsheet_name = "M2K",
     .description = "Miles to kilometres: miles / 0.62137, " CUT_NOTE "; 0.62137 is the miles in a kilometre rounded, so M2K(100) is 160.9347, not 160.9344",
     .args = miles,
     .returns = "the distance in kilometres",
     .example = "M2K(100)",
     .example_result = "160.9347",
     .formula = "miles / 0.62137"},
    {.name = "K2M",
     .spreadsheet_name = "K2M",
     .description = "Kilometres to miles: kilometres * 0.62137, " CUT_NOTE "; 0.62137 is rounded, so K2M(100) is 62.137, not 62.1371",
     .args = kilometres,
     .returns = "the distance in miles",
     .example = "K2M(100)",
     .example_result = "62.137",
     .formula = "kilometres * 0.62137"},
    {.name = "F2M",
     .spreadsheet_name = "F2M",
     .description = "Feet to metres: feet * 0.3048, " CUT_NOTE "",
     .args = feet,
     .returns = "the length in metres",
     .example = "F2M(100)",
     .example_result = "30.48",
     .formula = "feet * 0.3048"},
    {.name = "M2F",
     .spreadsheet_name = "M2F",
     .description = "Metres to feet: metres / 0.3048, " CUT_NOTE "",
     .args = metres,
     .returns = "the length in feet",
     .example = "M2F(100)",
     .example_result = "328.0839",
     .formula = "metres / 0.3048"},
    {.name = "K2P",
     .spreadsheet_name = "K2P",
     .description = "Kilograms to pounds: kilograms * 2.205, " CUT_NOTE "; 2.205 is rounded, so K2P(1000) is 2205, not 2204.6226",
     .args = kilograms,
     .returns = "the mass in pounds",
     .example = "K2P(1000)",
     .example_result = "2205",
     .formula = "kilograms * 2.205"},
    {.name = "P2K",
     .spreadsheet_name = "P2K",
     .description = "Pounds to kilograms: pounds * 0.454, " CUT_NOTE "; 0.454 is rounded, so P2K(100) is 45.3999, not 45.3592",
     .args = pounds,
     .returns = "the mass in kilograms",
     .example = "P2K(100)",
     .example_result = "45.3999",
     .formula = "pounds * 0.454"},
    {.name = "L2G",
     .spreadsheet_name = "L2G",
     .description = "Litres to US gallons: litres * 0.264, " CUT_NOTE "; 0.264 is rounded, so L2G(1000) is 264, not 264.1720",
     .args = litres,
     .returns = "the volume in US gallons",
     .example = "L2G(1000)",
     .example_result = "264",
     .formula = "litres * 0.264"},
    {.name = "G2L",
     .spreadsheet_name = "G2L",
     .description = "US gallons to litres: gallons * 3.785, " CUT_NOTE "; 3.785 is rounded, so G2L(100) is 378.5, not 378.5411",
     .args = gallons,
     .returns = "the volume in litres",
     .example = "G2L(100)",
     .example_result = "378.5",
     .formula = "gallons * 3.785"},
    // Calc's own MEDIAN would win over an add-in's function of that name.
    {.name = "MEDIAN",
     .spreadsheet_name = "ORDEREDMEDIAN",
     .description =
         "The median of a range whose values are already in order, down its first column "
         "(direction 0) or along its first row (direction 1): the middle cell, or the mean of the "
         "two middle cells. It neither sorts nor checks the order: over values out of order it "
         "still gives the middle cell, and in the direction the range does not run (1 for a "
         "single column) it gives the range's first cell",
     .args = median_args,
     .returns = "the middle value; the host error value (ERR) for a direction other than 0 or 1, "
                "or a range of no cells or of more than 32767 in that direction",
     .host_error = "its direction must be 0 or 1, and its range 1 to 32767 cells that way",
     .example = "MEDIAN(A1:A4, 0)",
     .example_result = "2.5",
     .example_cells = "1,2,3,40"},
    {.name = "RADIX",
     .spreadsheet_name = "RADIX",
     .description = "A whole number written as text in a radix from 2 to 36",
     .args = radix_args,
     .returns = "the digits, 0-9 and a-z, or Error! for a radix outside 2 to 36",
     .example = "RADIX(-1, 16)",
     .example_result = "ffff"},
    {.name = "CENTER",
     .spreadsheet_name = "CENTER",
     .description = "A text with spaces in front so that it stands centred in a width: 14 "
                    "characters per column of the range, or the width given",
     .args = center_args,
     .returns = "the text after its leading spaces",
     .example = "CENTER(\"Hi\", A1, 10)",
     .example_result = "    Hi"},
};

} // namespace

std::span<const FunctionHelp> function_help() { return table; }

TypeWords type_in_words(ArgType type)
{
    switch (type) {
    case ArgType::Double:
        return {"a number", "number"};
    case ArgType::Int:
        return {"a whole number from -32768 to 32767", "whole number"};
    case ArgType::RefHandle:
        return {"a range", "range"};
    case ArgType::OAHandle:
        return {"further arguments", "further arguments"};
    }
    return {};
}

TypeWords type_in_words(ResultType type)
{
    return type == ResultType::Double ? TypeWords{"a number", "number"}
                                      : TypeWords{"a text", "text"};
}

std::string call_form(const FunctionHelp &help)
{
    std::string form(help.name);
    form += '(';
    for (std::size_t i = 0; i < help.args.size(); i++) {
        bool optional = help.args[i].passed == Passed::Rest;
        form += optional ? "[" : "";
        form += i > 0 ? ", " : "";
        form += help.args[i].name;
        form += optional ? "]" : "";
    }
    return form + ')';
}

const FunctionHelp *find_help(std::string_view name)
{
    for (const FunctionHelp &help : table)
        if (help.name == name)
            return &help;
    return nullptr;
}

} // namespace zanbok
