// Cell values of the zanbok host: empty, number, text or an error value.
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

struct Error {
    ErrorKind kind;
    bool operator==(const Error &) const = default;
};

struct Empty {
    bool operator==(const Empty &) const = default;
};

using Value = std::variant<Empty, double, std::string, Error>;

std::string_view error_name(ErrorKind kind);

// The shortest text that reads back to the same double (1.1400000000000001),
// in plain notation from 1e-4 up to 1e16 and in exponent notation beyond.
std::string format_number(double number);
// At most `digits` significant digits, for display (1.14).
std::string format_number(double number, int digits);

// A number written the way a sheet cell or a formula text holds one: optional
// sign, digits, optional fraction and exponent; no "inf", "nan" or hex.
std::optional<double> parse_number(std::string_view text);

// A value where a number is wanted: empty is 0 and a text that holds a number
// is that number. Otherwise false, with the error to give (the value's own, or
// #VALUE! for other texts).
bool number_of(const Value &value, double &number, Error &error);

// How a value reads as text in output: numbers shortest, errors by name.
std::string to_text(const Value &value);

} // namespace zanbok
