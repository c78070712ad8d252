#include "sheet.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <unordered_map>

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
    if (auto b = parse_logical(field))
        return *b;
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

namespace {

struct RangeKey {
    uint32_t row0, col0, row1, col1;
    bool operator==(const RangeKey &) const = default;
};

struct RangeKeyHash {
    std::size_t operator()(const RangeKey &k) const
    {
        uint64_t a = (uint64_t{k.row0} << 32) | k.col0, b = (uint64_t{k.row1} << 32) | k.col1;
        return std::hash<uint64_t>()(a * 0x9E3779B97F4A7C15ULL ^ b);
    }
};

} // namespace

// Nodes 0 to n-1 are the formulas; after them come the distinct ranges that
// hold formulas, each shared by every formula that names it. A formula links
// to the formulas it names and to its ranges, a range to the formulas inside.
// Finding a range's formulas looks only at columns and rows that hold
// formulas, so ranges over plain data cost nothing.
Sheet::Graph Sheet::dependency_graph() const
{
    const auto n = static_cast<uint32_t>(formulas_.size());
    std::vector<std::vector<uint32_t>> rows_in(cols_); // ascending, as cells are row by row
    for (uint32_t cell : formula_cells_)
        rows_in[cell % cols_].push_back(cell / cols_);
    std::vector<uint32_t> formula_cols;
    for (uint32_t c = 0; c < cols_; c++)
        if (!rows_in[c].empty())
            formula_cols.push_back(c);

    std::size_t work = 0;
    auto spend = [&work](std::size_t units) {
        work += units;
        if (work > max_dependency_work)
            throw std::runtime_error("the ranges of this sheet's formulas reach more than " +
                                     std::to_string(max_dependency_work) +
                                     " formula cells; split it into smaller sheets");
    };

    constexpr uint32_t no_formulas = UINT32_MAX;
    std::unordered_map<RangeKey, uint32_t, RangeKeyHash> range_nodes;
    std::vector<uint32_t> range_start{0}, range_targets;
    auto range_node = [&](const RangeRef &ref) {
        RangeKey key{ref.row0, ref.col0, ref.row1, ref.col1};
        if (auto it = range_nodes.find(key); it != range_nodes.end())
            return it->second;
        std::size_t before = range_targets.size();
        auto col = std::lower_bound(formula_cols.begin(), formula_cols.end(), ref.col0);
        for (; col != formula_cols.end() && *col <= ref.col1; ++col) {
            const std::vector<uint32_t> &rows = rows_in[*col];
            auto lo = std::lower_bound(rows.begin(), rows.end(), ref.row0);
            auto hi = std::upper_bound(lo, rows.end(), ref.row1);
            spend(1 + static_cast<std::size_t>(hi - lo));
            for (auto r = lo; r != hi; ++r)
                range_targets.push_back(static_cast<uint32_t>(formula_of_[at(*r, *col)]));
        }
        uint32_t id = no_formulas;
        if (range_targets.size() > before) {
            id = n + static_cast<uint32_t>(range_start.size() - 1);
            range_start.push_back(static_cast<uint32_t>(range_targets.size()));
        }
        range_nodes.emplace(key, id);
        return id;
    };

    Graph g;
    g.start.reserve(n + 1);
    for (uint32_t f = 0; f < n; f++) {
        g.start.push_back(static_cast<uint32_t>(g.targets.size()));
        for (uint32_t pc = formulas_[f].begin; pc < formulas_[f].end; pc++) {
            if (program_.code[pc].op != Op::Ref)
                continue;
            const RangeRef &ref = program_.refs[program_.code[pc].index];
            spend(1);
            if (ref.single()) {
                if (ref.row0 < rows_ && ref.col0 < cols_ &&
                    formula_of_[at(ref.row0, ref.col0)] >= 0)
                    g.targets.push_back(static_cast<uint32_t>(formula_of_[at(ref.row0, ref.col0)]));
            } else if (uint32_t node = range_node(ref); node != no_formulas) {
                g.targets.push_back(node);
            }
        }
    }
    auto base = static_cast<uint32_t>(g.targets.size());
    g.targets.insert(g.targets.end(), range_targets.begin(), range_targets.end());
    for (uint32_t s : range_start)
        g.start.push_back(base + s);
    return g;
}

// Formulas in an order where each comes after the formulas it reads (Tarjan's
// strongly connected components, run with an explicit stack); `cyclic` marks
// the formulas that lie on a cycle.
std::vector<uint32_t> Sheet::dependency_order(std::vector<bool> &cyclic) const
{
    const Graph g = dependency_graph();
    const std::size_t n = formulas_.size();
    const std::size_t nodes = g.start.size() - 1;

    constexpr uint32_t unvisited = UINT32_MAX;
    std::vector<uint32_t> index(nodes, unvisited), low(nodes, 0), order, component;
    std::vector<bool> on_stack(nodes, false);
    struct Frame {
        uint32_t node, next_edge;
    };
    std::vector<Frame> frames;
    uint32_t counter = 0;
    order.reserve(n);
    cyclic.assign(n, false);

    auto visit = [&](uint32_t v) {
        index[v] = low[v] = counter++;
        component.push_back(v);
        on_stack[v] = true;
        frames.push_back({v, g.start[v]});
    };
    for (uint32_t root = 0; root < n; root++) {
        if (index[root] != unvisited)
            continue;
        visit(root);
        while (!frames.empty()) {
            Frame &top = frames.back();
            uint32_t v = top.node;
            if (top.next_edge < g.start[v + 1]) {
                uint32_t w = g.targets[top.next_edge++];
                if (index[w] == unvisited)
                    visit(w);
                else if (on_stack[w])
                    low[v] = std::min(low[v], index[w]);
                continue;
            }
            frames.pop_back();
            if (!frames.empty())
                low[frames.back().node] = std::min(low[frames.back().node], low[v]);
            if (low[v] != index[v])
                continue;
            auto first = std::find(component.rbegin(), component.rend(), v).base() - 1;
            bool cycle = component.end() - first > 1 ||
                         std::count(g.targets.begin() + g.start[v],
                                    g.targets.begin() + g.start[v + 1], v) > 0;
            for (auto it = first; it != component.end(); ++it) {
                on_stack[*it] = false;
                if (*it < n) {
                    cyclic[*it] = cycle;
                    order.push_back(*it);
                }
            }
            component.erase(first, component.end());
        }
    }
    return order;
}

void Sheet::compute(AddIn &addin, const Progress &progress)
{
    compile_all(addin);
    std::vector<bool> cyclic;
    std::vector<uint32_t> order = dependency_order(cyclic);
    EvalScratch scratch;
    std::size_t done = 0;
    for (uint32_t f : order) {
        uint32_t cell = formula_cells_[f];
        if (cyclic[f])
            values_[cell] = Error{ErrorKind::Circ};
        else if (formulas_[f].end > formulas_[f].begin)
            values_[cell] =
                evaluate(program_, formulas_[f], addin, *this, scratch, {cell / cols_, cell % cols_});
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
