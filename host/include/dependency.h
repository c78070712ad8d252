// The order in which a sheet's formulas are computed: each after the formulas
// whose cells it reads, directly or through a range, with the formulas of a
// cycle marked.
#pragma once

#include "formula.h"
#include "limits_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zanbok {

struct FormulaCells {
    uint32_t rows, cols;
    std::span<const uint32_t> cell_of;   // per formula: its cell, row * cols + col, ascending
    std::span<const int32_t> formula_of; // per cell: its formula, or a negative number
    std::span<const Formula> formulas;
    std::span<const Program> programs; // formula f's code is in programs[f / per_program]
    std::size_t per_program;
    // Whether argument `arg` of `argc` given to function `function` is read
    // as a range (a RefHandle, or a range in an optional-argument list);
    // otherwise a reference there reads one cell, as everywhere else.
    std::function<bool(uint32_t function, uint32_t argc, uint32_t arg)> takes_range;
};

// The formulas in the order they are computed in: the cells' own, as on
// most sheets (no list is then made), or a list.
class FormulaOrder {
public:
    FormulaOrder() = default;
    // The cells' own order of `count` formulas.
    explicit FormulaOrder(std::size_t count) : count_(count) {}
    explicit FormulaOrder(std::vector<uint32_t> list) : count_(list.size()), list_(std::move(list))
    {
    }
    std::size_t size() const { return count_; }
    // The formula that comes k-th.
    uint32_t operator[](std::size_t k) const
    {
        return list_.empty() ? static_cast<uint32_t>(k) : list_[k];
    }
    // Whether the formulas come in the order of their cells.
    bool in_cells_order() const
    {
        return list_.empty() || std::is_sorted(list_.begin(), list_.end());
    }

private:
    std::size_t count_ = 0;
    std::vector<uint32_t> list_;
};

// Formulas in an order where each comes after the formulas it reads;
// `cyclic` marks those on a cycle. Throws ComputeError for a sheet whose
// ranges link more formula cells than max_dependency_work.
FormulaOrder dependency_order(const FormulaCells &sheet, std::vector<bool> &cyclic);

// The first reference in one formula's code that is read as one value (not
// handed whole to a function that takes a range), or nothing.
std::optional<RangeRef> first_value_read(
    const Program &program, const Formula &formula,
    const std::function<bool(uint32_t function, uint32_t argc, uint32_t arg)> &takes_range);

namespace detail {
// Whether a sheet whose formulas read only earlier cells is computed in the
// cells' own order, without a graph; tests turn it off to compare the two.
inline bool order_by_cells = true;
} // namespace detail

} // namespace zanbok
