// The help table: each function's name in formulas, its description and its
// arguments' names, as every host shows them.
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
    {"text", "The text to centre"},
    {"range", "Cells across which to centre: 14 characters per column", Passed::Range},
    {"width", "Optional: the width in characters, in place of the range's", Passed::Rest},
};

constexpr FunctionHelp table[] = {
    {"AUTHOR", "AUTHOR", "The author of the ZANBOK functions", {}},
    {"LIST", "LIST", "The names of the ZANBOK functions", {}},
    {"TRUNCATE", "TRUNCATE", "Cuts a number toward zero to a count of decimal places",
     truncate_args},
    {"C2F", "C2F", "Celsius to Fahrenheit, cut to 4 decimal places", celsius},
    {"F2C", "F2C", "Fahrenheit to Celsius, cut to 4 decimal places", fahrenheit},
    {"C2I", "C2I", "Centimetres to inches, cut to 4 decimal places", centimetres},
    {"I2C", "I2C", "Inches to centimetres, cut to 4 decimal places", inches},
    {"M2K", "M2K", "Miles to kilometres, cut to 4 decimal places", miles},
    {"K2M", "K2M", "Kilometres to miles, cut to 4 decimal places", kilometres},
    {"F2M", "F2M", "Feet to metres, cut to 4 decimal places", feet},
    {"M2F", "M2F", "Metres to feet, cut to 4 decimal places", metres},
    {"K2P", "K2P", "Kilograms to pounds, cut to 4 decimal places", kilograms},
    {"P2K", "P2K", "Pounds to kilograms, cut to 4 decimal places", pounds},
    {"L2G", "L2G", "Litres to US gallons, cut to 4 decimal places", litres},
    {"G2L", "G2L", "US gallons to litres, cut to 4 decimal places", gallons},
    // Calc's own MEDIAN would win over an add-in's function of that name.
    {"MEDIAN", "ORDEREDMEDIAN",
     "The median of the first column or row of a range whose values are already in order",
     median_args},
    {"RADIX", "RADIX", "A whole number written as text in a radix from 2 to 36", radix_args},
    {"CENTER", "CENTER", "A text with spaces in front so that it stands centred in a width",
     center_args},
};

} // namespace

std::span<const FunctionHelp> function_help() { return table; }

const FunctionHelp *find_help(std::string_view name)
{
    for (const FunctionHelp &help : table)
        if (help.name == name)
            return &help;
    return nullptr;
}

} // namespace zanbok
