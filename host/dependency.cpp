// The order of a sheet's formulas, each after the formulas whose cells it
// reads. A sheet whose formulas read only cells before their own keeps the
// order of its cells; any other gets a graph of its formulas and of the ranges
// they name (a node a distinct range, so a range read by many formulas is
// linked once), whose strongly connected components give the order and the
// cycles.
#include "dependency.h"

#include "errors.h"
#include "parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace zanbok {
namespace {

// Links of each node: targets[start[v]] up to targets[start[v + 1]].
struct Graph {
    std::vector<uint32_t> start;
    std::vector<uint32_t> targets;
};

constexpr uint32_t none = UINT32_MAX;

// Distinct ranges, each given a node id once: open addressing over one flat
// array that doubles when half full, so no heap node per entry.
class RangeTable {
public:
    RangeTable() : slots_(1024) {}

    // The id of `ref`'s slot; `fresh` tells whether it was new.
    uint32_t &find(const RangeRef &ref, bool &fresh)
    {
        if (2 * (used_ + 1) > slots_.size())
            grow();
        Slot &s = probe(ref);
        fresh = s.row0 == empty;
        if (fresh) {
            s = {ref.row0, ref.col0, ref.row1, ref.col1, none};
            used_++;
        }
        return s.id;
    }

private:
    static constexpr uint32_t empty = UINT32_MAX; // no row has this number
    struct Slot {
        uint32_t row0 = empty, col0, row1, col1, id;
    };

    // splitmix64's finalizer over both corners: every input bit reaches the
    // low bits that pick the slot.
    static uint64_t hash(uint32_t row0, uint32_t col0, uint32_t row1, uint32_t col1)
    {
        uint64_t x =
            (uint64_t{row0} << 32 | col0) * 0x9E3779B97F4A7C15ULL ^ (uint64_t{row1} << 32 | col1);
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ULL;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBULL;
        return x ^ (x >> 31);
    }

    Slot &probe(const RangeRef &ref)
    {
        std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(ref.row0, ref.col0, ref.row1, ref.col1) & mask;;
             i = (i + 1) & mask) {
            Slot &s = slots_[i];
            if (s.row0 == empty || (s.row0 == ref.row0 && s.col0 == ref.col0 &&
                                    s.row1 == ref.row1 && s.col1 == ref.col1))
                return s;
        }
    }

    void grow()
    {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot &s : old)
            if (s.row0 != empty)
                probe({s.row0, s.col0, s.row1, s.col1}) = s;
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Per column, the rows of its formulas, ascending, in one flat array: the
// rows of column c are rows[start[c]] up to rows[start[c + 1]]. `used` lists
// the columns that hold formulas.
struct FormulaColumns {
    std::vector<uint32_t> start, rows, used;
    std::size_t cols;

    explicit FormulaColumns(const FormulaCells &sheet)
        : start(sheet.cols + 1, 0), rows(sheet.cell_of.size()), cols(sheet.cols)
    {
        for (uint32_t cell : sheet.cell_of)
            start[cell % sheet.cols + 1]++;
        for (uint32_t c = 0; c < sheet.cols; c++)
            start[c + 1] += start[c];
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t cell : sheet.cell_of)
            rows[fill[cell % sheet.cols]++] = cell / sheet.cols;
        for (uint32_t c = 0; c < sheet.cols; c++)
            if (start[c + 1] > start[c])
                used.push_back(c);
    }

    // The columns from ref's first to its last that hold formulas.
    std::span<const uint32_t> columns_in(const RangeRef &ref) const
    {
        auto first = std::lower_bound(used.begin(), used.end(), ref.col0);
        return {first, std::upper_bound(first, used.end(), ref.col1)};
    }

    // The rows of column c's formulas from row0 to row1.
    std::span<const uint32_t> rows_in(uint32_t c, uint32_t row0, uint32_t row1) const
    {
        auto first = rows.begin() + start[c], last = rows.begin() + start[c + 1];
        auto lo = std::lower_bound(first, last, row0);
        return {lo, std::upper_bound(lo, last, row1)};
    }

    // For a range over at most four formula columns, one past its last
    // formula cell in the cells' order (row * cols + col), or 0 where it
    // holds none; none for a wider range, which callers leave to the
    // general way.
    std::optional<std::size_t> formulas_end(const RangeRef &ref) const
    {
        std::span<const uint32_t> spanned = columns_in(ref);
        if (spanned.size() > 4)
            return std::nullopt;
        std::size_t end = 0;
        for (uint32_t c : spanned)
            if (auto in = rows_in(c, ref.row0, ref.row1); !in.empty())
                end = std::max(end, std::size_t{in.back()} * cols + c + 1);
        return end;
    }
};

// Runs formula f's code over a stack of what each operand is (the
// instruction that pushed a reference, or `none` for a computed value) and
// tells what it reads: `range(ref)` where a function takes a whole range,
// `value(ref)` where a reference gives one value. `spend(1)` is called per
// reference, so a caller can bound its work.
template <class Spend, class OnRange, class OnValue>
void walk_reads(const FormulaCells &sheet, uint32_t f, std::vector<uint32_t> &operands,
                Spend &&spend, OnRange &&range, OnValue &&value)
{
    const Program &program = sheet.programs[f / sheet.per_program];
    const uint32_t own_row = sheet.cols ? sheet.cell_of[f] / sheet.cols : 0,
                   own_col = sheet.cols ? sheet.cell_of[f] % sheet.cols : 0;
    auto ref_of = [&](uint32_t pc) {
        return placed(program, program.code[pc].index, own_row, own_col);
    };
    auto take_values = [&](std::size_t count) {
        count = std::min(count, operands.size());
        for (std::size_t k = operands.size() - count; k < operands.size(); k++)
            if (operands[k] != none)
                value(ref_of(operands[k]));
        operands.resize(operands.size() - count);
        operands.push_back(none);
    };
    operands.clear();
    for (uint32_t pc = sheet.formulas[f].begin; pc < sheet.formulas[f].end; pc++) {
        const Instr &in = program.code[pc];
        if (in.op == Op::Ref) {
            spend(1);
            operands.push_back(pc);
        } else if (in.op == Op::Call) {
            // An unknown function reads none of its arguments.
            std::size_t argc = std::min<std::size_t>(in.argc, operands.size());
            std::size_t first = operands.size() - argc;
            for (std::size_t k = first; in.index != no_such_function && k < operands.size(); k++) {
                if (operands[k] == none)
                    continue;
                if (sheet.takes_range(in.index, static_cast<uint32_t>(argc),
                                      static_cast<uint32_t>(k - first)))
                    range(ref_of(operands[k]));
                else
                    value(ref_of(operands[k]));
            }
            operands.resize(first);
            operands.push_back(none);
        } else {
            take_values(operands_taken(in.op, in.argc)); // values, then one computed
        }
    }
    if (!operands.empty() && operands.back() != none) // the formula's value
        value(ref_of(operands.back()));
}

// Nodes 0 to n-1 are the formulas; after them come the distinct ranges that
// hold formulas, each shared by every formula that names it. A formula links
// to the formulas it names and to its ranges, a range to the formulas inside.
// Finding a range's formulas looks only at columns and rows that hold
// formulas, so ranges over plain data cost nothing.
Graph dependency_graph(const FormulaCells &sheet)
{
    const auto n = static_cast<uint32_t>(sheet.formulas.size());

    const FormulaColumns columns(sheet);

    std::size_t work = 0;
    auto spend = [&work](std::size_t units) {
        work += units;
        if (work > max_dependency_work)
            throw ComputeError("the ranges of this sheet's formulas reach more than " +
                               std::to_string(max_dependency_work) +
                               " formula cells; split it into smaller sheets");
    };
    auto formula_at = [&](uint32_t row, uint32_t col) {
        return sheet.formula_of[std::size_t{row} * sheet.cols + col];
    };

    RangeTable table;
    std::vector<uint32_t> range_start{0}, range_targets;
    auto range_node = [&](const RangeRef &ref) {
        // A range over a few formula columns that holds no formula, the usual
        // range over plain data, is answered without the table.
        if (columns.formulas_end(ref) == 0u)
            return none;
        bool fresh = false;
        uint32_t &id = table.find(ref, fresh);
        if (!fresh)
            return id;
        std::size_t before = range_targets.size();
        for (uint32_t c : columns.columns_in(ref)) {
            std::span<const uint32_t> in = columns.rows_in(c, ref.row0, ref.row1);
            spend(1 + in.size());
            for (uint32_t r : in)
                range_targets.push_back(static_cast<uint32_t>(formula_at(r, c)));
        }
        if (range_targets.size() > before) {
            id = n + static_cast<uint32_t>(range_start.size() - 1);
            range_start.push_back(static_cast<uint32_t>(range_targets.size()));
        }
        return id;
    };

    Graph g;
    auto link_cell = [&](uint32_t row, uint32_t col) {
        if (row < sheet.rows && col < sheet.cols && formula_at(row, col) >= 0)
            g.targets.push_back(static_cast<uint32_t>(formula_at(row, col)));
    };
    // A whole range, as a function that takes it as a range reads it.
    auto link_range = [&](const RangeRef &ref) {
        if (ref.single())
            link_cell(ref.row0, ref.col0);
        else if (uint32_t node = range_node(ref); node != none)
            g.targets.push_back(node);
    };
    auto link_value = [&](const RangeRef &ref, uint32_t own_row, uint32_t own_col) {
        if (auto cell = value_cell(ref, own_row, own_col))
            link_cell(cell->first, cell->second);
    };

    std::vector<uint32_t> operands;
    g.start.reserve(n + 1);
    for (uint32_t f = 0; f < n; f++) {
        g.start.push_back(static_cast<uint32_t>(g.targets.size()));
        const uint32_t own_row = sheet.cell_of[f] / sheet.cols,
                       own_col = sheet.cell_of[f] % sheet.cols;
        walk_reads(sheet, f, operands, spend, link_range,
                   [&](const RangeRef &ref) { link_value(ref, own_row, own_col); });
    }
    auto base = static_cast<uint32_t>(g.targets.size());
    g.targets.insert(g.targets.end(), range_targets.begin(), range_targets.end());
    g.start.reserve(g.start.size() + range_start.size());
    for (uint32_t s : range_start)
        g.start.push_back(base + s);
    return g;
}

// Whether each reference in formula f's code is placed from the formula's
// own cell, its last cell in a row above or to the left in the formula's
// row: then whatever the formula reads of it lies before its own cell. (A
// copied formula's offsets put its references inside the sheet, as its text
// names them.)
bool refs_before_own_cell(const FormulaCells &sheet, uint32_t f)
{
    const Program &program = sheet.programs[f / sheet.per_program];
    constexpr uint8_t relative = row0_relative | col0_relative | row1_relative | col1_relative;
    for (uint32_t pc = sheet.formulas[f].begin; pc < sheet.formulas[f].end; pc++) {
        const Instr &in = program.code[pc];
        if (in.op != Op::Ref)
            continue;
        const uint8_t placing = program.ref_placing[in.index];
        if ((placing & relative) != relative || (placing & ordered_when_placed))
            return false;
        const RangeRef &offsets = program.refs[in.index];
        const auto rows = static_cast<int32_t>(offsets.row1),
                   cols = static_cast<int32_t>(offsets.col1);
        if (!(rows < 0 || (rows == 0 && cols < 0)))
            return false;
    }
    return true;
}

// Whether every formula reads only formulas in cells before its own, row by
// row: then the cells' own order computes each formula after what it reads,
// and there is no cycle. Most sheets are so (formulas read cells above and to
// the left), and are ordered without building a graph.
bool reads_only_earlier(const FormulaCells &sheet)
{
    // Built when a range first needs it, by whichever part comes first.
    std::optional<FormulaColumns> index;
    std::once_flag index_built;
    auto columns = [&]() -> const FormulaColumns & {
        std::call_once(index_built, [&] { index.emplace(sheet); });
        return *index;
    };
    const std::size_t cols = sheet.cols, n = sheet.formulas.size();
    std::atomic<bool> later_found = false;
    auto check_part = [&](uint32_t first, uint32_t last) {
        bool earlier = true;
        std::vector<uint32_t> operands;
        auto no_spend = [](std::size_t) {};
        for (uint32_t f = first; earlier && f < last; f++) {
            if (refs_before_own_cell(sheet, f))
                continue; // so without looking at the cells
            const uint32_t own = sheet.cell_of[f];
            auto cell_before = [&](uint32_t row, uint32_t col) {
                if (row >= sheet.rows || col >= cols)
                    return true;
                int32_t other = sheet.formula_of[row * cols + col];
                return other < 0 || static_cast<uint32_t>(other) < f;
            };
            auto range_before = [&](const RangeRef &ref) {
                if (std::size_t{ref.row1} * cols + ref.col1 < own)
                    return true; // its last cell comes before this one
                // Else its last formula; a wider range is left to the graph.
                std::optional<std::size_t> end = columns().formulas_end(ref);
                return end && *end <= own;
            };
            walk_reads(
                sheet, f, operands, no_spend,
                [&](const RangeRef &ref) {
                    earlier = earlier &&
                              (ref.single() ? cell_before(ref.row0, ref.col0) : range_before(ref));
                },
                [&](const RangeRef &ref) {
                    auto cell = value_cell(ref, own / cols, own % cols);
                    earlier = earlier && (!cell || cell_before(cell->first, cell->second));
                });
            if ((f & 4095) == 0 && later_found.load(std::memory_order_relaxed))
                return; // another part has the answer
        }
        if (!earlier)
            later_found = true;
    };
    run_ranges(n, threads_for(n, 65536), [&](std::size_t, std::size_t first, std::size_t last) {
        check_part(static_cast<uint32_t>(first), static_cast<uint32_t>(last));
    });
    return !later_found;
}

} // namespace

// Tarjan's strongly connected components, run with an explicit stack so a
// long chain of formulas cannot overflow the machine stack.
std::optional<RangeRef> first_value_read(
    const Program &program, const Formula &formula,
    const std::function<bool(uint32_t function, uint32_t argc, uint32_t arg)> &takes_range)
{
    const int32_t no_cells = -1;
    FormulaCells one{0,
                     0,
                     {},
                     std::span<const int32_t>(&no_cells, 1),
                     std::span(&formula, 1),
                     std::span(&program, 1),
                     1,
                     takes_range};
    std::optional<RangeRef> found;
    std::vector<uint32_t> operands;
    walk_reads(
        one, 0, operands, [](std::size_t) {}, [](const RangeRef &) {},
        [&](const RangeRef &ref) {
            if (!found)
                found = ref;
        });
    return found;
}

FormulaOrder dependency_order(const FormulaCells &sheet, std::vector<bool> &cyclic)
{
    const std::size_t n = sheet.formulas.size();
    if (detail::order_by_cells && reads_only_earlier(sheet)) {
        cyclic.assign(n, false);
        return FormulaOrder(n);
    }
    const Graph g = dependency_graph(sheet);
    const std::size_t nodes = g.start.size() - 1;

    std::vector<uint32_t> index(nodes, none), low(nodes, 0), order, component;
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
        if (index[root] != none)
            continue;
        visit(root);
        while (!frames.empty()) {
            Frame &top = frames.back();
            uint32_t v = top.node;
            if (top.next_edge < g.start[v + 1]) {
                uint32_t w = g.targets[top.next_edge++];
                if (index[w] == none)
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
    return FormulaOrder(std::move(order));
}

} // namespace zanbok
