// The double that a cut to 4 places yields for a decimal text: the integer part
// plus the kept digits divided by 10^4, each with the sign of the value. The
// Linux unit tests and the Windows test host both compare against it.
#ifndef ZANBOK_TEST_CUT_DECIMAL_H
#define ZANBOK_TEST_CUT_DECIMAL_H

#include <cstdlib>
#include <string>

inline double cut_decimal(const std::string &text)
{
    bool negative = text[0] == '-';
    std::string digits = negative ? text.substr(1) : text;
    auto point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string places = point == std::string::npos ? "" : digits.substr(point + 1);
    places.resize(4, '0');
    double integ = std::strtod(whole.c_str(), nullptr);
    double kept = std::strtod(places.c_str(), nullptr);
    if (negative) {
        integ = -integ;
        kept = -kept;
    }
    return integ + kept / 10000.0;
}

#endif
