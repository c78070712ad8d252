// The words for where an error value arose: the instruction that made it,
// what it was given, and what the module's directory declares.
#include "error_reason.h"

#include "spreadsheet_functions.h"
#include "suggest.h"
#include "utf8.h"

#include <cmath>
#include <vector>

namespace zanbok {
namespace {

std::string_view operator_name(Op op)
{
    switch (op) {
    case Op::Negate:
        return "-";
    case Op::Percent:
        return "%";
    case Op::Add:
        return "+";
    case Op::Subtract:
        return "-";
    case Op::Multiply:
        return "*";
    case Op::Divide:
        return "/";
    case Op::Power:
        return "^";
    case Op::Concat:
        return "&";
    default:
        return "a comparison";
    }
}

// A text of the formula or the sheet, cut with "..." past `most` bytes, at
// the start of a character, never inside one.
std::string shortened(std::string_view text, std::size_t most)
{
    if (text.size() <= most)
        return std::string(text);
    std::size_t cut = most;
    while (cut > 0 && continues_character(text[cut]))
        cut--;
    return std::string(text.substr(0, cut)) + "...";
}

std::string what_it_is(const Value &v)
{
    if (const std::string *s = std::get_if<std::string>(&v))
        return "the text \"" + shortened(*s, 20) + "\"";
    if (std::holds_alternative<bool>(v))
        return std::get<bool>(v) ? "TRUE" : "FALSE";
    return to_text(v);
}

// Whether a reference's text (A0, $B$00, A1:A0) names a row 0 on either side.
bool names_row_zero(std::string_view reference)
{
    while (!reference.empty()) {
        std::size_t colon = reference.find(':');
        std::string_view cell = reference.substr(0, colon);
        std::size_t digits = cell.find_last_not_of("0123456789") + 1;
        if (digits < cell.size() && cell.find_first_not_of('0', digits) == std::string_view::npos)
            return true;
        reference = colon == std::string_view::npos ? "" : reference.substr(colon + 1);
    }
    return false;
}

std::string plural(std::size_t n, const char *word)
{
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string unknown_function(std::string_view name, const AddIn &addin)
{
    std::vector<std::string_view> names;
    for (const DirectoryEntry &e : addin.entries())
        names.push_back(e.signature.name);
    std::string reason = "no function named " + shortened(name, 40);
    if (auto near = closest_name(name, names))
        reason += " (did you mean " + *near + "?)";
    if (auto spreadsheet = spreadsheet_function_reason(name))
        reason += ": " + *spreadsheet;
    return reason;
}

// A call the add-in layer refused or whose result it could not take.
std::string call_reason(const ErrorOrigin &origin, const Instr &in, const AddIn &addin)
{
    const Signature &sig = addin.entries()[in.index].signature;
    const std::string &name = sig.name;
    ErrorKind kind = std::get<Error>(origin.result).kind;
    bool list = sig.args.size() == 1 && sig.args[0] == ArgType::OAHandle;
    if (!list && in.argc != sig.args.size())
        return name + " takes " + plural(sig.args.size(), "argument") + ", " +
               std::to_string(in.argc) + " given";
    for (std::size_t i = 0; !list && i < origin.given.size(); i++) {
        ArgType type = sig.args[i];
        std::string which = "argument " + std::to_string(i + 1) + " of " + name;
        if (type == ArgType::RefHandle && !origin.refs[i])
            return which + " is " + what_it_is(origin.given[i]) + " where a range belongs";
        if (type == ArgType::RefHandle) {
            const RangeRef &r = *origin.refs[i];
            if (r.rows() > 0xFFFF || r.cols() > 0xFFFF)
                return which + ", " + reference_text(r) +
                       ", has more than 65535 rows or columns, which the module's 16-bit "
                       "counts cannot describe";
            continue;
        }
        double n = 0;
        Error e{};
        if (!number_of(origin.given[i], n, e))
            return "a text where " + name + " wants a number: " + which + " is " +
                   what_it_is(origin.given[i]);
        if (type == ArgType::Int && !(std::trunc(n) >= -32768.0 && std::trunc(n) <= 32767.0))
            return which + ", " + format_general(n) + ", is outside -32768 to 32767";
    }
    if (list)
        for (std::size_t i = 0; i < origin.refs.size(); i++)
            if (const auto &r = origin.refs[i]; r && (r->rows() > 0xFFFF || r->cols() > 0xFFFF))
                return "argument " + std::to_string(i + 1) + " of " + name + ", " +
                       reference_text(*r) +
                       ", has more than 65535 rows or columns, which the module's 16-bit "
                       "counts cannot describe";
    switch (kind) {
    case ErrorKind::Host:
        return name + " returned the host error value" +
               (name == "MEDIAN" ? std::string(" (its direction must be 0 or 1, and its range "
                                               "1 to 32767 cells that way)")
                                 : "");
    case ErrorKind::Num:
        return name + "'s result is not a finite number";
    default:
        return name + " returned a text that cannot be read";
    }
}

} // namespace

std::string reference_text(const RangeRef &ref)
{
    std::string text = column_name(ref.col0) + std::to_string(ref.row0 + 1);
    if (!ref.single())
        text += ":" + column_name(ref.col1) + std::to_string(ref.row1 + 1);
    return text;
}

std::string describe_origin(const ErrorOrigin &origin, const Program &program, const AddIn &addin,
                            CellPos at)
{
    const Error &error = std::get<Error>(origin.result);
    if (origin.read) {
        const RangeRef &r = *origin.read;
        if (auto cell = value_cell(r, at.row, at.col))
            return reference_text({cell->first, cell->second, cell->first, cell->second}) +
                   " holds " + std::string(error_name(error.kind));
        if (at.row == CellPos{}.row) // zanbok eval
            return reference_text(r) + " is a range where one value belongs, and a formula " +
                   "outside the sheet has no row or column of its own to take it from";
        return reference_text(r) + " is a range where one value belongs, and neither the " +
               "formula's row nor its column runs through it";
    }
    const Instr &in = program.code[origin.pc];
    switch (in.op) {
    case Op::Error: {
        std::string text = shortened(unknown_text(program, origin.pc), 40);
        if (error.kind == ErrorKind::Name)
            return "no name " + text + " (a text goes in quotes: \"" + text + "\")";
        if (error.kind == ErrorKind::Ref)
            return text + (names_row_zero(unknown_text(program, origin.pc))
                               ? " names row 0; a sheet's rows count from 1"
                               : " is past the last cell a sheet has, XFD1048576");
        if (error.kind == ErrorKind::Num)
            return text + " is larger than any number (about 1.8E+308)";
        return std::string(error_name(error.kind)) + " written in the formula";
    }
    case Op::Call:
        if (in.index == no_such_function)
            return unknown_function(unknown_text(program, origin.pc), addin);
        return call_reason(origin, in, addin);
    case Op::Concat:
        return "the joined text is longer than " + std::to_string(max_text_length) + " bytes";
    default:
        break;
    }
    if (error.kind == ErrorKind::Div0)
        return in.op == Op::Power ? "0 to a negative power" : "division by zero";
    if (error.kind == ErrorKind::Num)
        return in.op == Op::Power && origin.given.size() == 2 && origin.given[0] == Value(0.0) &&
                       origin.given[1] == Value(0.0)
                   ? "0^0 has no value"
                   : "the result of " + std::string(operator_name(in.op)) +
                         " is not a finite number";
    for (const Value &v : origin.given) {
        double n = 0;
        Error e{};
        if (!number_of(v, n, e))
            return "a text where " + std::string(operator_name(in.op)) +
                   " wants a number: " + what_it_is(v);
    }
    return std::string(error_name(error.kind)) + " from " + std::string(operator_name(in.op));
}

} // namespace zanbok
