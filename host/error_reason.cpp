// The words for where an error value arose: the instruction that made it,
// what it was given, and what the module's directory declares.
#include "error_reason.h"

#include "spreadsheet_functions.h"
#include "suggest.h"
#include "addin/utf8.h"

#include <vector>

namespace zanbok {
namespace {

// An operator as a reason names it: "+", or "a comparison".
std::string operator_name(Op op)
{
    for (const BinaryOperator &b : binary_operators)
        if (b.op == op && b.precedence == 1)
            return "a comparison";
    return std::string(operator_text(op));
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

} // namespace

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
        return origin.reason;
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
                   : "the result of " + operator_name(in.op) +
                         " is not a finite number";
    for (const Value &v : origin.given) {
        double n = 0;
        Error e{};
        if (!number_of(v, n, e))
            return "a text where " + operator_name(in.op) +
                   " wants a number: " + described(v);
    }
    return std::string(error_name(error.kind)) + " from " + operator_name(in.op);
}

} // namespace zanbok
