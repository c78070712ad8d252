// Formulas: parsed once into postfix code that the evaluator runs with an
// explicit stack, so neither deep nesting nor long operator chains can
// overflow the machine stack.
#pragma once

#include "limits_table.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zanbok {

// The largest sheet a reference can name is max_rows by max_columns.

// A rectangle of cells, zero-based and inclusive; a single cell has
// first == last.
struct RangeRef {
    uint32_t row0, col0, row1, col1;
    bool single() const { return row0 == row1 && col0 == col1; }
    uint32_t rows() const { return row1 - row0 + 1; }
    uint32_t cols() const { return col1 - col0 + 1; }
};

// The one cell a reference gives where a single value is wanted, for a
// formula in cell (own_row, own_col): a range over several rows gives its
// cell in the formula's own row, one over several columns its cell in the
// formula's own column, as in spreadsheets; none where that row or column is
// outside the range.
inline std::optional<std::pair<uint32_t, uint32_t>> value_cell(const RangeRef &ref,
                                                               uint32_t own_row, uint32_t own_col)
{
    uint32_t row = ref.row0, col = ref.col0;
    if (ref.row1 != ref.row0) {
        if (own_row < ref.row0 || own_row > ref.row1)
            return std::nullopt;
        row = own_row;
    }
    if (ref.col1 != ref.col0) {
        if (own_col < ref.col0 || own_col > ref.col1)
            return std::nullopt;
        col = own_col;
    }
    return std::pair{row, col};
}

enum class Op : uint8_t {
    Number,  // push numbers[index]
    Text,    // push texts[index]
    Logical, // push TRUE (index 1) or FALSE (index 0)
    Ref,     // push refs[index] as a reference
    Error,   // push the error value whose ErrorKind is index
    Negate,
    Percent, // postfix %: divides by 100
    Add,
    Subtract,
    Multiply,
    Divide,
    Power,
    Concat,
    Equal,
    NotEqual,
    Less,
    LessEqual,
    Greater,
    GreaterEqual,
    Call, // call function `index` with `argc` operands
};

// The binary operators as formulas write them, by how tightly they bind (all
// associate to the left); a longer spelling before its first character's
// shorter one.
struct BinaryOperator {
    std::string_view text;
    Op op;
    int precedence;
};
constexpr BinaryOperator binary_operators[] = {
    {"<>", Op::NotEqual, 1}, {"<=", Op::LessEqual, 1}, {"<", Op::Less, 1},
    {">=", Op::GreaterEqual, 1}, {">", Op::Greater, 1}, {"=", Op::Equal, 1},
    {"&", Op::Concat, 2}, {"+", Op::Add, 3}, {"-", Op::Subtract, 3},
    {"*", Op::Multiply, 4}, {"/", Op::Divide, 4}, {"^", Op::Power, 5},
};

// An operator's spelling: "+", "<=", "%"; empty for an instruction that is
// none.
constexpr std::string_view operator_text(Op op)
{
    if (op == Op::Negate)
        return "-";
    if (op == Op::Percent)
        return "%";
    for (const BinaryOperator &b : binary_operators)
        if (b.op == op)
            return b.text;
    return {};
}

// How many operands an instruction takes from the stack before it pushes
// one; a call takes its argc.
inline uint32_t operands_taken(Op op, uint32_t argc)
{
    switch (op) {
    case Op::Number:
    case Op::Text:
    case Op::Logical:
    case Op::Ref:
    case Op::Error:
        return 0;
    case Op::Negate:
    case Op::Percent:
        return 1;
    case Op::Add:
    case Op::Subtract:
    case Op::Multiply:
    case Op::Divide:
    case Op::Power:
    case Op::Concat:
    case Op::Equal:
    case Op::NotEqual:
    case Op::Less:
    case Op::LessEqual:
    case Op::Greater:
    case Op::GreaterEqual:
        return 2;
    case Op::Call:
        return argc;
    }
    return 0;
}

struct Instr {
    Op op;
    uint16_t argc;
    uint32_t index;
};

// The index of a call whose name the module does not have: it computes to
// #NAME?.
constexpr uint32_t no_such_function = UINT32_MAX;

// The code of many formulas, kept in shared pools.
// How a compiled reference is placed: each coordinate of its corners is
// either where the formula's text put it ($) or an offset from the formula's
// own cell, so that one formula's code serves every cell that holds it in
// the same relative form (a formula copied down a column).
enum RefPlacing : uint8_t {
    row0_relative = 1,
    col0_relative = 2,
    row1_relative = 4,
    col1_relative = 8,
    // One corner's coordinate is fixed and the other's relative, so which is
    // first depends on the cell: the corners are put in order when placed.
    ordered_when_placed = 16,
};

struct Program {
    std::vector<Instr> code;
    std::vector<double> numbers;
    std::vector<std::string> texts;
    // References as compiled: with ref_placing[i] 0 a fixed rectangle, else
    // coordinates that are offsets from the formula's cell (in 32 bits, so
    // that adding the cell's wraps back into the sheet). A formula compiled
    // for cell A1 (row and column 0) holds each rectangle as it is.
    std::vector<RangeRef> refs;
    std::vector<uint8_t> ref_placing;
    // The text of each unknown name and of each reference past the sheet,
    // by the instruction it compiled to: what a message about its #NAME? or
    // #REF! quotes. Rare, so it costs the usual formula nothing.
    std::vector<std::pair<uint32_t, std::string>> unknown;
};

// Reference `index` of `program` placed for the formula in cell (own_row,
// own_col); a formula outside the sheet is placed in A1.
inline RangeRef placed(const Program &program, uint32_t index, uint32_t own_row, uint32_t own_col)
{
    RangeRef r = program.refs[index];
    uint8_t placing = program.ref_placing[index];
    if (placing == 0)
        return r;
    if (own_row == UINT32_MAX)
        own_row = own_col = 0;
    r.row0 += placing & row0_relative ? own_row : 0;
    r.col0 += placing & col0_relative ? own_col : 0;
    r.row1 += placing & row1_relative ? own_row : 0;
    r.col1 += placing & col1_relative ? own_col : 0;
    if (placing & ordered_when_placed)
        r = {std::min(r.row0, r.row1), std::min(r.col0, r.col1), std::max(r.row0, r.row1),
             std::max(r.col0, r.col1)};
    return r;
}

// The text `unknown` holds for instruction `pc`, or an empty one.
std::string_view unknown_text(const Program &program, uint32_t pc);

struct Formula {
    uint32_t begin = 0, end = 0; // instructions [begin, end) of Program::code
};

struct CompileError {
    std::string message;
    std::size_t character; // 1-based, in the formula text
};

// Resolves a function name (upper case) to an index; nothing if unknown.
using FunctionLookup = std::function<std::optional<uint32_t>(std::string_view name)>;

// Compiles a formula text (a leading '=' is allowed) into `program`. Unknown
// names compile to #NAME? and references past the largest sheet to #REF!, as
// values; only text that does not parse, or breaks a limit, is an error.
// The references are placed relative to the formula's own cell, (own_row,
// own_col).
std::optional<CompileError> compile(std::string_view text, const FunctionLookup &lookup,
                                    Program &program, Formula &formula, uint32_t own_row = 0,
                                    uint32_t own_col = 0);

// The text of a formula in cell (own_row, own_col) with each reference in
// its relative form, into `key`: two formulas that compile without an error
// and have the same key compile to the same code. False for a text that this
// cannot promise for (a reference past the sheet, a quote of a sheet name,
// the characters the key marks references with), which is compiled on its own.
bool relative_key(std::string_view text, uint32_t own_row, uint32_t own_col, std::string &key);

// Column letters for a zero-based index: 0 -> "A", 27 -> "AB".
std::string column_name(uint32_t col);

// A reference as a formula writes it: "B7", "A1:C3".
std::string reference_text(const RangeRef &ref);

} // namespace zanbok
