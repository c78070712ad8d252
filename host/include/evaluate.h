// Running compiled formulas: postfix code over an explicit stack of operands,
// with calls of the module's functions through the add-in layer.
#pragma once

#include "addin/calls.h"
#include "addin/value.h"
#include "formula.h"

#include <optional>
#include <string>
#include <vector>

namespace zanbok {

// Reads the value of any cell of the sheet; cells past its data are empty.
class CellReader {
public:
    virtual ~CellReader() = default;
    virtual const Value &value_at(uint32_t row, uint32_t col) const = 0;
};

// What a formula hands an operator or a function: a value, or a reference to
// cells.
struct Operand {
    Value value;
    std::optional<RangeRef> ref;

    Operand() = default;
    template <class V> Operand(V &&v, std::optional<RangeRef> r) : value(std::forward<V>(v)), ref(r)
    {
    }
};

// The cell a formula sits in. A formula outside the sheet (zanbok eval) has
// none, and no row or column is its own.
struct CellPos {
    uint32_t row = UINT32_MAX, col = UINT32_MAX;
};

// A reference operand as the add-in layer reads it.
class SheetRange : public CellRange {
public:
    SheetRange(RangeRef ref, const CellReader &cells) : ref_(ref), cells_(&cells) {}
    uint32_t rows() const override { return ref_.rows(); }
    uint32_t cols() const override { return ref_.cols(); }
    const Value &cell(uint32_t row, uint32_t col) const override
    {
        return cells_->value_at(ref_.row0 + row, ref_.col0 + col);
    }
    std::string name() const override { return reference_text(ref_); }
    std::string cell_name(uint32_t row, uint32_t col) const override
    {
        uint32_t r = ref_.row0 + row, c = ref_.col0 + col;
        return reference_text({r, c, r, c});
    }

private:
    RangeRef ref_;
    const CellReader *cells_;
};

// Scratch space of the evaluator, reused between formulas.
struct EvalScratch {
    std::vector<Operand> stack;
    std::vector<Argument> args;
    std::vector<SheetRange> ranges;
};

namespace detail {
// Whether the usual formulas take their short ways: a formula of numbers over
// a stack of doubles, and one call of plain operands without the operand
// stack; tests turn it off to compare the two ways.
inline bool plain_calls = true;
} // namespace detail

// Runs a compiled formula of cell `at` against the cells.
Value evaluate(const Program &program, Formula formula, AddIn &addin, const CellReader &cells,
               EvalScratch &scratch, CellPos at = {});

// Where a formula's error value arose, to tell why once the sheet is computed
// (never on the per-cell path): the first instruction whose result is an
// error value though what it was given held none, with what it was given; or
// the reference whose value, read by that instruction, was the error.
struct ErrorOrigin {
    uint32_t pc = 0;
    std::vector<Value> given; // the instruction's operands, first to last (a range: empty)
    std::vector<std::optional<RangeRef>> refs; // the references they came from
    Value result;
    std::optional<RangeRef> read; // set when the error was a reference's value
    std::string reason;           // of a call: why, as the add-in layer's check says it
};

// Runs the formula again, one instruction at a time, to find that origin;
// nothing when its value is no error.
std::optional<ErrorOrigin> error_origin(const Program &program, Formula formula, AddIn &addin,
                                        const CellReader &cells, CellPos at = {});

} // namespace zanbok
