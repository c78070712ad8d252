// Cell values: the error names, numbers written in the host's formats and
// read back, and the conversions a value takes where a number or a text is
// wanted.
#include "addin/value.h"

#include "addin/utf8.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zanbok {

namespace {

// The names of the error values, by kind: the one table every host and the C
// interface read them from.
constexpr const char *error_names[] = {"ERR",   "#NAME?",  "#VALUE!", "#REF!",
                                       "#NUM!", "#DIV/0!", "#CIRC!",  "#ERROR!"};
static_assert(std::size(error_names) == error_kind_count);

} // namespace

std::string_view error_name(ErrorKind kind)
{
    auto k = static_cast<std::size_t>(kind);
    return k < error_kind_count ? error_names[k] : error_names[error_kind_count - 1];
}

namespace {

// The text of a number of at most four decimals below 2^33, the usual
// number of a sheet, written without to_chars, or 0 for any other. Its
// decimals are the fewest d for which n / 10^d, n the whole number nearest
// to number * 10^d, is the number itself. Below 2^33 the doubles that read
// back as one lie within 2^-19 of each other, closer than two texts of four
// decimals, so no text of d decimals but that one reads back, none of fewer
// does: it is the shortest one, which to_chars writes.
std::size_t format_few_decimals(double number, char *out)
{
    constexpr double powers[] = {1, 10, 100, 1000, 10000};
    constexpr double below = 8589934592.0; // 2^33
    if (!(std::fabs(number) < below))
        return 0;
    for (int decimals = 0; decimals <= 4; decimals++) {
        double scaled = std::nearbyint(number * powers[decimals]);
        if (scaled / powers[decimals] != number)
            continue;
        char digits[24];
        int count = 0;
        for (auto n = static_cast<uint64_t>(std::fabs(scaled)); n > 0 || count <= decimals; n /= 10)
            digits[count++] = static_cast<char>('0' + n % 10);
        char *p = out;
        if (number < 0)
            *p++ = '-';
        for (int k = count - 1; k >= 0; k--) {
            *p++ = digits[k];
            if (k == decimals && k > 0)
                *p++ = '.';
        }
        return static_cast<std::size_t>(p - out);
    }
    return 0;
}

} // namespace

std::size_t format_number(double number, char *out)
{
    if (number == 0)
        number = 0; // -0 too
    if (std::size_t written = format_few_decimals(number, out))
        return written;
    // Shortest digits either way; plain notation where people expect it
    // (200000, 0.0001), exponent notation beyond (1e+16, 1e-05). Neither
    // takes more than 24 characters.
    double magnitude = std::fabs(number);
    auto format = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16)
                      ? std::chars_format::fixed
                      : std::chars_format::scientific;
    auto result = std::to_chars(out, out + 64, number, format);
    return static_cast<std::size_t>(result.ptr - out);
}

std::string format_number(double number)
{
    char digits[64];
    return std::string(digits, format_number(number, digits));
}

std::string format_number(double number, int digits)
{
    if (number == 0)
        number = 0;
    char buf[64];
    auto result = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::general, digits);
    return std::string(buf, result.ptr);
}

namespace {

// Whether `number` lies exactly halfway between the two texts of `precision`
// digits next to it: the digit after them is 5 and nothing follows. to_chars
// rounds such a tie to even, a spreadsheet away from zero. Only for numbers in
// fixed notation below 1e15, or in scientific notation.
bool is_tie(double number, std::chars_format format, int precision)
{
    char buf[1200]; // every digit of any such double: at most 1074 decimals
    auto mantissa_end = [&](char *end) {
        return format == std::chars_format::scientific ? std::find(buf, end, 'e') : end;
    };
    auto r = std::to_chars(buf, buf + sizeof buf, number, format, precision + 1);
    if (mantissa_end(r.ptr)[-1] != '5')
        return false; // cheap test first: no 5 there, no tie
    r = std::to_chars(buf, buf + sizeof buf, number, format, 1100);
    char *end = mantissa_end(r.ptr);
    char *next = std::find(buf, end, '.') + precision + 1;
    return *next == '5' && std::all_of(next + 1, end, [](char c) { return c == '0'; });
}

} // namespace

std::string format_general(double number)
{
    if (number == 0 || !std::isfinite(number))
        return format_number(number);
    char buf[64];
    // The notation follows the exponent of the number's own shortest digits,
    // before rounding: 9.999999999999999e-15 is written 1E-14.
    auto r = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::scientific);
    const char *e = std::find(buf, r.ptr, 'e');
    int exponent = 0;
    std::from_chars(e + 2, r.ptr, exponent);
    if (e[1] == '-')
        exponent = -exponent;
    bool plain = exponent >= -14 && exponent <= 14;
    auto format = plain ? std::chars_format::fixed : std::chars_format::scientific;
    int precision = plain ? std::min(20, 14 - exponent) : 14;
    if (is_tie(number, format, precision))
        number =
            std::nextafter(number, std::copysign(std::numeric_limits<double>::infinity(), number));
    r = std::to_chars(buf, buf + sizeof buf, number, format, precision);
    char *end = plain ? r.ptr : std::find(buf, r.ptr, 'e');
    char *cut = end;
    if (std::find(buf, end, '.') != end) {
        while (cut[-1] == '0')
            cut--;
        if (cut[-1] == '.')
            cut--;
    }
    std::string text(buf, cut);
    if (!plain) { // to_chars writes at least two exponent digits: e+20, e-05
        text += 'E';
        text.append(end + 1, r.ptr);
    }
    return text;
}

namespace {

// The text without the spaces before and after it, which a number or a
// logical read from a text may have.
std::string_view without_spaces(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<double> parse_number(std::string_view text)
{
    text = without_spaces(text);
    bool negative = false;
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
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return negative ? -value : value;
}

std::string ascii_upper(std::string_view text)
{
    std::string upper(text);
    for (char &c : upper)
        c = ascii_upper(c);
    return upper;
}

std::optional<bool> parse_logical(std::string_view text)
{
    text = without_spaces(text);
    auto is = [text](std::string_view upper) {
        return text.size() == upper.size() &&
               std::equal(text.begin(), text.end(), upper.begin(),
                          [](char a, char b) { return ascii_upper(a) == b; });
    };
    if (is("TRUE"))
        return true;
    if (is("FALSE"))
        return false;
    return std::nullopt;
}

bool number_of(const Value &value, double &number, Error &error)
{
    number = 0;
    if (const double *n = std::get_if<double>(&value)) {
        number = *n;
        return true;
    }
    if (const Error *e = std::get_if<Error>(&value)) {
        error = *e;
        return false;
    }
    if (const bool *b = std::get_if<bool>(&value)) {
        number = *b ? 1 : 0;
        return true;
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

namespace {

template <std::string (*number_text)(double)> std::string text(const Value &value)
{
    struct {
        std::string operator()(Empty) const { return ""; }
        std::string operator()(double n) const { return number_text(n); }
        std::string operator()(const std::string &s) const { return s; }
        std::string operator()(Error e) const { return std::string(error_name(e.kind)); }
        std::string operator()(bool b) const { return b ? "TRUE" : "FALSE"; }
    } visit;
    return std::visit(visit, value);
}

std::string shortest(double n) { return format_number(n); }

} // namespace

std::string to_text(const Value &value) { return text<shortest>(value); }

std::string text_of(const Value &value) { return text<format_general>(value); }

std::string described(const Value &value)
{
    if (const std::string *s = std::get_if<std::string>(&value))
        return "the text \"" + shortened(*s, 20) + "\"";
    return to_text(value);
}

} // namespace zanbok
