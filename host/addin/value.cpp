/*
 * Converts cell values to numbers and to text. Numbers in text go through one strict parser, which
 * number_of uses when a text stands where a number is wanted. In the other direction, to_text
 * writes numbers in their shortest form and errors by name.
 */
#include "value.h"

#include <cctype>
#include <charconv>
#include <cmath>

namespace zanbok {

std::string_view error_name(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Host:
        return "ERR";
    case ErrorKind::Name:
        return "#NAME?";
    case ErrorKind::Value:
        return "#VALUE!";
    case ErrorKind::Ref:
        return "#REF!";
    case ErrorKind::Num:
        return "#NUM!";
    case ErrorKind::Div0:
        return "#DIV/0!";
    case ErrorKind::Circ:
        return "#CIRC!";
    case ErrorKind::Syntax:
        return "#ERROR!";
    }
    return "#ERROR!";
}

std::string format_number(double number)
{
    // Shortest digits either way; plain notation where people expect it
    // (200000, 0.0001), exponent notation beyond (1e+16, 1e-05).
    char buf[400];
    double magnitude = std::fabs(number);
    // Zero needs its own test, since it lies below 1e-4 and would otherwise print as 0e+00.
    auto format = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)
                      ? std::chars_format::fixed
                      : std::chars_format::scientific;
    auto result = std::to_chars(buf, buf + sizeof buf, number, format);
    return std::string(buf, result.ptr);
}

std::string format_number(double number, int digits)
{
    char buf[64];
    // The general form drops trailing zeros and turns to an exponent when the digits run out: with
    // 3 digits, 2.50 gives 2.5 and 123456 gives 1.23e+05.
    auto result = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::general, digits);
    return std::string(buf, result.ptr);
}

std::optional<double> parse_number(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    bool negative = false;
    // The sign is taken off by hand because from_chars does not accept a leading plus.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars would also take "inf", "nan" and a second sign.
    if (text.empty() ||
        !(std::isdigit(static_cast<unsigned char>(text.front())) || text.front() == '.'))
        return std::nullopt;
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be used up, so "12abc" and "0x10" are refused, as is "1e400", which no
    // double can hold.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

bool number_of(const Value &value, double &number, Error &error)
{
    // An empty value matches none of the cases below and so succeeds with this 0. The error is
    // written only when the result is false.
    number = 0;
    if (const double *n = std::get_if<double>(&value)) {
        number = *n;
        return true;
    }
    if (const Error *e = std::get_if<Error>(&value)) {
        error = *e;
        return false;
    }
    if (const std::string *s = std::get_if<std::string>(&value)) {
        auto n = parse_number(*s);
        if (!n) {
            error = Error{ErrorKind::Value};
            return false;
        }
        number = *n;
    }
    return true;
}

std::string to_text(const Value &value)
{
    // One overload for each alternative of Value; std::visit will not compile if a new alternative
    // has none that accepts it.
    struct {
        std::string operator()(Empty) const { return ""; }
        std::string operator()(double n) const { return format_number(n); }
        std::string operator()(const std::string &s) const { return s; }
        std::string operator()(Error e) const { return std::string(error_name(e.kind)); }
    } visit;
    return std::visit(visit, value);
}

} // namespace zanbok
