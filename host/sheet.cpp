#include "sheet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace zanbok {
namespace {

const Value empty_value{};

FunctionLookup lookup_in(AddIn &addin)
{
    return [&addin](std::string_view name) { return addin.find(name); };
}

Value literal(const std::string &field)
{
    if (field.empty())
        return Empty{};
    if (field.front() == '\'')
        return field.substr(1);
    if (auto n = parse_number(field))
        return *n;
    return field;
}

} // namespace

Sheet::Sheet(std::vector<std::vector<std::string>> rows)
{
    std::size_t width = 0;
    for (const auto &r : rows)
        width = std::max(width, r.size());
    if (rows.size() > max_rows)
        throw std::runtime_error("sheet has " + std::to_string(rows.size()) + " rows; at most " +
                                 std::to_string(max_rows) + " are allowed");
    if (width > max_columns)
        throw std::runtime_error("sheet has " + std::to_string(width) + " columns; at most " +
                                 std::to_string(max_columns) + " are allowed");
    if (rows.size() * width > max_sheet_cells)
        throw std::runtime_error("sheet has " + std::to_string(rows.size() * width) +
                                 " cells; at most " + std::to_string(max_sheet_cells) +
                                 " are allowed");
    rows_ = static_cast<uint32_t>(rows.size());
    cols_ = static_cast<uint32_t>(width);
    sources_.resize(rows.size() * width);
    values_.resize(rows.size() * width);
    formula_of_.assign(rows.size() * width, -1);
    for (uint32_t r = 0; r < rows_; r++) {
        for (uint32_t c = 0; c < rows[r].size(); c++) {
            std::size_t i = at(r, c);
            sources_[i] = std::move(rows[r][c]);
            if (!sources_[i].empty() && sources_[i].front() == '=') {
                formula_of_[i] = static_cast<int32_t>(formula_cells_.size());
                formula_cells_.push_back(static_cast<uint32_t>(i));
            } else {
                values_[i] = literal(sources_[i]);
            }
        }
        std::vector<std::string>().swap(rows[r]); // release as we go
    }
}

const Value &Sheet::value_at(uint32_t row, uint32_t col) const
{
    if (row >= rows_ || col >= cols_)
        return empty_value;
    return values_[at(row, col)];
}

void Sheet::compile_all(AddIn &addin)
{
    FunctionLookup lookup = lookup_in(addin);
    formulas_.assign(formula_cells_.size(), Formula{});
    for (std::size_t f = 0; f < formula_cells_.size(); f++) {
        uint32_t cell = formula_cells_[f];
        if (auto error = compile(sources_[cell], lookup, program_, formulas_[f])) {
            values_[cell] = Error{ErrorKind::Syntax};
            diagnostics_.push_back(
                {cell / cols_, cell % cols_,
                 error->message + " (column " + std::to_string(error->column) + ")"});
        }
    }
}

void Sheet::compute(AddIn &addin, const Progress &progress)
{
    compile_all(addin);
    std::vector<bool> cyclic;
    std::vector<uint32_t> order =
        dependency_order({rows_, cols_, formula_cells_, formula_of_, formulas_, program_}, cyclic);
    EvalScratch scratch;
    std::size_t done = 0;
    for (uint32_t f : order) {
        uint32_t cell = formula_cells_[f];
        if (cyclic[f])
            values_[cell] = Error{ErrorKind::Circ};
        else if (formulas_[f].end > formulas_[f].begin)
            values_[cell] = evaluate(program_, formulas_[f], addin, *this, scratch);
        if (progress && (++done % 4096 == 0 || done == order.size()))
            progress(done, order.size());
    }
}

Value Sheet::evaluate_formula(const std::string &text, AddIn &addin) const
{
    Program program;
    Formula formula;
    FunctionLookup lookup = lookup_in(addin);
    if (auto error = compile(text, lookup, program, formula))
        throw std::runtime_error("formula: " + error->message + " at column " +
                                 std::to_string(error->column));
    EvalScratch scratch;
    return evaluate(program, formula, addin, *this, scratch);
}

} // namespace zanbok
