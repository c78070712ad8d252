// Cell values of the add-in layer and every host above it: empty, number,
// text, an error value or a logical (TRUE, FALSE).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zanbok {

enum class ErrorKind : uint8_t {
    Host,   // the module returned the host error value: "ERR"
    Name,   // unknown function: "#NAME?"
    Value,  // wrong argument type or count: "#VALUE!"
    Ref,    // reference outside the sheet: "#REF!"
    Num,    // number out of range: "#NUM!"
    Div0,   // division by zero: "#DIV/0!"
    Circ,   // the cell is part of a cycle: "#CIRC!"
    Syntax, // the formula does not parse or breaks a limit: "#ERROR!"
};

constexpr std::size_t error_kind_count = static_cast<std::size_t>(ErrorKind::Syntax) + 1;

struct Error {
    ErrorKind kind;
    bool operator==(const Error &) const = default;
};

struct Empty {
    bool operator==(const Empty &) const = default;
};

using Value = std::variant<Empty, double, std::string, Error, bool>;

// "ERR", "#VALUE!"...; the text ends in a NUL, for the C interface.
std::string_view error_name(ErrorKind kind);

// The shortest text that reads back to the same double (1.1400000000000001),
// in plain notation from 1e-4 up to 1e16 and in exponent notation beyond.
// Negative zero is written 0, here and below.
std::string format_number(double number);
// The same into `out`, which has room for 64 characters; returns the length.
std::size_t format_number(double number, char *out);
// At most `digits` significant digits, for display (1.14).
std::string format_number(double number, int digits);
// A number as a spreadsheet's General format writes it where a text is
// needed: 15 significant digits, ties away from zero, trailing zeros dropped;
// plain notation (at most 20 decimals) while the decimal exponent is between
// -14 and 14, otherwise E notation with a sign and at least two exponent
// digits. 0.1+0.2 -> "0.3", 1/3 -> "0.333333333333333", 1e20 -> "1E+20".
std::string format_general(double number);

// A number written the way a sheet cell or a formula text holds one: optional
// sign, digits, optional fraction and exponent; no "inf", "nan" or hex.
std::optional<double> parse_number(std::string_view text);

// ASCII a-z as A-Z and every other byte as it is, in no locale: names of
// functions, column letters, TRUE and FALSE.
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string ascii_upper(std::string_view text);

// TRUE or FALSE in any case, with spaces around as parse_number allows them.
std::optional<bool> parse_logical(std::string_view text);

// A value where a number is wanted: empty is 0, TRUE is 1 and FALSE 0, and a
// text that holds a number is that number. Otherwise false, with the error to
// give (the value's own, or #VALUE! for other texts).
bool number_of(const Value &value, double &number, Error &error);

// How a value reads as text in output: numbers shortest, errors by name,
// logicals as TRUE and FALSE.
std::string to_text(const Value &value);
// A value where a text is wanted: as to_text, but numbers in General format.
std::string text_of(const Value &value);

// A value as a reason names it: the text "abc" (quoted, cut past 20 bytes),
// TRUE, 5, #DIV/0!.
std::string described(const Value &value);

} // namespace zanbok
