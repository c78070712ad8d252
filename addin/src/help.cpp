// The help table of the module's functions, read by every host: the Calc
// adapter's Function Wizard and `zanbok help` show the same texts.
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
    {"range", "Cells whose values are already in order", Passed::Range},
    {"order", "0: the values run down the first column; 1: across the first row"},
};
constexpr ArgumentHelp radix_args[] = {
    {"value", "A whole number from -32768 to 32767"},
    {"radix", "The radix, 2 to 36; other than 10, the value's 16 bits are read unsigned"},
};
// The list's text and range as their own parameters, so that a one-cell
// reference still reaches the module as a range.
constexpr ArgumentHelp center_args[] = {
    {"text", "The text to centre", Passed::Value, "a text"},
    {"range", "Cells across which to centre: 14 characters per column", Passed::Range, "a range"},
    {"width", "Optional: the width in characters, in place of the range's", Passed::Rest,
     "a number"},
};

// What the twelve conversions say of their results.
#define CUT_NOTE "cut to 4 decimal places, not rounded"

constexpr FunctionHelp table[] = {
    {"AUTHOR",
     "AUTHOR",
     "The author of the ZANBOK functions",
     {},
     "the author's name",
     "AUTHOR()",
     "K. Dorvane"},
    {"LIST",
     "LIST",
     "The names of the ZANBOK functions",
     {},
     "the names, separated by commas",
     "LIST()",
     "AUTHOR,LIST,C2F,F2C,C2I,I2C,M2K,K2M,F2M,M2F,K2P,P2K,L2G,G2L,CENTER,TRUNCATE,MEDIAN,RADIX"},
    {"TRUNCATE", "TRUNCATE",
     "Cuts a number toward zero to a count of decimal places; it never rounds up", truncate_args,
     "the number cut toward zero", "TRUNCATE(-2.567, 2)", "-2.56"},
    {"C2F", "C2F", "Celsius to Fahrenheit, " CUT_NOTE " (C2F(1) is 33.7999, not 33.8)", celsius,
     "the converted value", "C2F(1)", "33.7999"},
    {"F2C", "F2C", "Fahrenheit to Celsius, " CUT_NOTE "", fahrenheit, "the converted value",
     "F2C(212)", "100"},
    {"C2I", "C2I", "Centimetres to inches, " CUT_NOTE "", centimetres, "the converted value",
     "C2I(2.54)", "1"},
    {"I2C", "I2C", "Inches to centimetres, " CUT_NOTE "", inches, "the converted value", "I2C(12)",
     "30.48"},
    {"M2K", "M2K", "Miles to kilometres, " CUT_NOTE "", miles, "the converted value", "M2K(100)",
     "160.9347"},
    {"K2M", "K2M", "Kilometres to miles, " CUT_NOTE "", kilometres, "the converted value",
     "K2M(100)", "62.137"},
    {"F2M", "F2M", "Feet to metres, " CUT_NOTE "", feet, "the converted value", "F2M(100)",
     "30.48"},
    {"M2F", "M2F", "Metres to feet, " CUT_NOTE "", metres, "the converted value", "M2F(100)",
     "328.0839"},
    {"K2P", "K2P", "Kilograms to pounds, " CUT_NOTE "", kilograms, "the converted value",
     "K2P(100)", "220.5"},
    {"P2K", "P2K", "Pounds to kilograms, " CUT_NOTE "", pounds, "the converted value", "P2K(100)",
     "45.3999"},
    {"L2G", "L2G", "Litres to US gallons, " CUT_NOTE "", litres, "the converted value",
     "L2G(3.785)", "0.9992"},
    {"G2L", "G2L", "US gallons to litres, " CUT_NOTE "", gallons, "the converted value", "G2L(100)",
     "378.5"},
    // Calc's own MEDIAN would win over an add-in's function of that name.
    {"MEDIAN", "ORDEREDMEDIAN",
     "The median of the first column or row of a range whose values are already in order: "
     "the middle cell, or the mean of the two middle cells; it does not sort",
     median_args, "the middle value; the host error value (ERR) for an order other than 0 or 1",
     "MEDIAN(A1:A4, 0)", "2.5", "1,2,3,40"},
    {"RADIX", "RADIX", "A whole number written as text in a radix from 2 to 36", radix_args,
     "the digits, 0-9 and a-z, or Error! for a radix outside 2 to 36", "RADIX(-1, 16)", "ffff"},
    {"CENTER", "CENTER",
     "A text with spaces in front so that it stands centred in a width: 14 characters per "
     "column of the range, or the width given",
     center_args, "the text after its leading spaces", "CENTER(\"Hi\", A1, 10)", "    Hi"},
};

} // namespace

std::span<const FunctionHelp> function_help() { return table; }

std::string_view type_in_words(ArgType type)
{
    switch (type) {
    case ArgType::Double:
        return "a number";
    case ArgType::Int:
        return "a whole number from -32768 to 32767";
    case ArgType::RefHandle:
        return "a range";
    case ArgType::OAHandle:
        return "further arguments";
    }
    return "";
}

std::string_view type_in_words(ResultType type)
{
    return type == ResultType::Double ? "a number" : "a text";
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
