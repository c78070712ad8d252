// A sheet's cells: its CSV fields sorted into literal values and formulas,
// the formulas compiled in parts on several threads, then computed one at a
// time in dependency order through the add-in layer, as the module expects of
// its host.
#include "sheet.h"

#include "error_reason.h"
#include "huge_pages.h"
#include "parallel.h"
#include "phase_times.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace zanbok {
namespace {

const Value empty_value{};

FunctionLookup lookup_in(AddIn &addin)
{
    return [&addin](std::string_view name) { return addin.find(name); };
}

Value literal(std::string_view field)
{
    if (field.empty())
        return Empty{};
    if (field.front() == '\'')
        return std::string(field.substr(1));
    if (auto n = parse_number(field))
        return *n;
    if (auto b = parse_logical(field))
        return *b;
    return std::string(field);
}

} // namespace

// Cells of rows [first_row, end_row) from their fields, the first formula
// and literal of them given their places in the lists; every cell of the rows
// is written, those past a record's last field as empty.
void Sheet::fill_rows(const CsvTable &table, uint32_t first_row, uint32_t end_row,
                      std::size_t formula, std::size_t literal_index, std::size_t literal_count)
{
    uint32_t field = first_row == 0 ? 0 : table.record_end[first_row - 1];
    uint32_t offset = field == 0 ? 0 : table.field_end[field - 1];
    // The literals are made in place; where making one fails (out of
    // memory), the rest of this part's are made empty, so that every
    // element the vector holds is one.
    const std::size_t literals_end = literal_index + literal_count;
    struct Unmade {
        HugeVector<Value> &literals;
        const std::size_t &from, end;
        ~Unmade()
        {
            for (std::size_t j = from; j < end; j++)
                ::new (&literals[j]) Value();
        }
    } unmade{literals_, literal_index, literals_end};
    for (uint32_t r = first_row; r < end_row; r++) {
        uint32_t c = 0;
        for (; field < table.record_end[r]; c++, field++) {
            uint32_t end = table.field_end[field];
            std::size_t i = at(r, c);
            sources_[i] = {offset, end - offset};
            std::string_view text(chars_.data() + offset, end - offset);
            offset = end;
            if (text.starts_with('=')) {
                slot_[i] = static_cast<int32_t>(formula);
                formula_cells_[formula++] = static_cast<uint32_t>(i);
            } else if (!text.empty()) {
                slot_[i] = literal_slot(literal_index);
                ::new (&literals_[literal_index++]) Value(literal(text));
            } else {
                slot_[i] = empty_cell;
            }
        }
        for (; c < cols_; c++) { // past the record's last field
            sources_[at(r, c)] = {};
            slot_[at(r, c)] = empty_cell;
        }
    }
}

Sheet::Sheet(CsvTable table, const Admit &admit)
    : form_(table.form), chars_(std::move(table.chars))
{
    std::size_t width = 0;
    for (std::size_t r = 0, first = 0; r < table.record_end.size(); first = table.record_end[r++])
        width = std::max<std::size_t>(width, table.record_end[r] - first);
    std::size_t records = table.record_end.size();
    rows_ = static_cast<uint32_t>(records);
    cols_ = static_cast<uint32_t>(width);
    // Parts of whole rows, each counted and then filled on a thread of its
    // own; counted first, so that each part knows where its formulas and
    // literals go in the lists, which then neither regrow nor get copied.
    struct Part {
        uint32_t first_row = 0, end_row = 0;
        std::size_t formulas = 0, others = 0;
    };
    std::vector<Part> parts(threads_for(table.field_end.size(), 65536));
    auto first_field = [&](uint32_t row) { return row == 0 ? 0 : table.record_end[row - 1]; };
    run_ranges(rows_, parts.size(), [&](std::size_t k, std::size_t first_row, std::size_t end_row) {
        Part part;
        part.first_row = static_cast<uint32_t>(first_row);
        part.end_row = static_cast<uint32_t>(end_row);
        uint32_t last = first_field(part.end_row);
        for (uint32_t f = first_field(part.first_row); f < last; f++) {
            uint32_t begin = f == 0 ? 0 : table.field_end[f - 1];
            bool filled = table.field_end[f] > begin;
            part.formulas += filled && chars_[begin] == '=';
            part.others += filled && chars_[begin] != '=';
        }
        parts[k] = part;
    });
    std::size_t formulas = 0, others = 0;
    for (const Part &part : parts) {
        formulas += part.formulas;
        others += part.others;
    }
    if (admit)
        admit(table.field_end.size(), formulas);
    // Sized without being written: each part below writes every cell of its
    // rows, on its own thread.
    reserve_huge(sources_, records * width);
    sources_.resize(records * width);
    reserve_huge(slot_, records * width);
    slot_.resize(records * width);
    reserve_huge(formula_cells_, formulas);
    formula_cells_.resize(formulas);
    reserve_huge(literals_, others);
    literals_.resize(others);
    run_parts(parts.size(), [&](std::size_t k) {
        std::size_t formula = 0, literal_index = 0;
        for (std::size_t j = 0; j < k; j++) {
            formula += parts[j].formulas;
            literal_index += parts[j].others;
        }
        fill_rows(table, parts[k].first_row, parts[k].end_row, formula, literal_index,
                  parts[k].others);
    });
}

Sheet::Sheet(const std::vector<std::vector<std::string>> &rows)
    : Sheet([&rows] {
          // The bounds that read_csv checks for a table it reads.
          std::size_t width = 0;
          for (const auto &record : rows)
              width = std::max(width, record.size());
          auto refuse = [&](std::size_t limit, const char *what) {
              throw CsvError(more_than(limit, what) + " (the sheet has " +
                             std::to_string(rows.size()) + " rows of " + std::to_string(width) +
                             " columns)");
          };
          if (rows.size() > max_rows)
              refuse(max_rows, "rows");
          if (width > max_columns)
              refuse(max_columns, "columns");
          CsvTable table;
          for (const auto &record : rows) {
              for (const std::string &field : record) {
                  table.chars += field;
                  table.field_end.push_back(static_cast<uint32_t>(table.chars.size()));
              }
              table.record_end.push_back(static_cast<uint32_t>(table.field_end.size()));
          }
          return table;
      }())
{
}

std::string_view Sheet::source(uint32_t row, uint32_t col) const
{
    const Source &s = sources_[at(row, col)];
    return std::string_view(chars_).substr(s.offset, s.length);
}

const Value &Sheet::value_at(uint32_t row, uint32_t col) const
{
    if (row >= rows_ || col >= cols_)
        return empty_value;
    int32_t slot = slot_[at(row, col)];
    if (slot >= 0)
        return static_cast<std::size_t>(slot) < results_.size() ? results_[slot] : empty_value;
    return slot == empty_cell ? empty_value : literals_[-2 - slot];
}

// Formulas compile independently, so a large sheet is cut into parts, each
// compiled on a thread of its own into a program of its own. Diagnostics keep
// the order of the cells whatever the threads do.
void Sheet::compile_all(AddIn &addin)
{
    const FunctionLookup lookup = lookup_in(addin);
    const std::size_t n = formula_cells_.size();
    reserve_huge(formulas_, n);
    formulas_.assign(n, Formula{});
    std::size_t threads = threads_for(n, 16384);
    per_program_ = std::max<std::size_t>(1, (n + threads - 1) / threads);
    programs_.assign((n + per_program_ - 1) / per_program_ + (n == 0), Program{});
    std::vector<std::vector<Diagnostic>> found(programs_.size());
    std::vector<std::vector<uint32_t>> unparsed(programs_.size());
    auto compile_range = [&](std::size_t part) {
        std::size_t first = part * per_program_, last = std::min(n, first + per_program_);
        // Built here and moved in at the end: the parts' Program objects lie
        // side by side, and the threads growing them would share cache lines.
        Program program;
        // Room for the code of usual formulas, sized by their text (a call
        // with a reference and a number takes about 20 characters for 4
        // instructions), so the pools seldom regrow and copy as they fill,
        // and no more, as reserved room still counts against a limit on
        // address space.
        std::size_t text_bytes = 0;
        for (std::size_t f = first; f < last; f++)
            text_bytes += sources_[formula_cells_[f]].length;
        program.code.reserve(text_bytes / 5);
        program.numbers.reserve(text_bytes / 20);
        program.refs.reserve(text_bytes / 16);
        program.ref_placing.reserve(text_bytes / 16);
        // The last formula of each column by its relative form: a formula
        // copied down a column is compiled once, and its cells share the
        // code. A form whose first formula did not compile is compiled cell
        // by cell, so that each tells its own error.
        struct Last {
            std::string key;
            std::optional<Formula> code;
        };
        std::vector<Last> last_of_column(detail::formula_groups ? cols_ : 0);
        std::string key;
        for (std::size_t f = first; f < last; f++) {
            uint32_t cell = formula_cells_[f];
            const Source &source = sources_[cell];
            std::string_view text = std::string_view(chars_).substr(source.offset, source.length);
            const uint32_t row = cell / cols_, col = cell % cols_;
            bool keyed = detail::formula_groups && relative_key(text, row, col, key);
            if (keyed) {
                Last &above = last_of_column[col];
                if (above.key == key) {
                    if (above.code) {
                        formulas_[f] = *above.code;
                        continue;
                    }
                    keyed = false; // its first copy did not compile
                }
            }
            auto error = compile(text, lookup, program, formulas_[f], row, col);
            if (keyed) {
                Last &above = last_of_column[col];
                above.code = error ? std::nullopt : std::optional(formulas_[f]);
                above.key.swap(key);
            }
            if (error) {
                unparsed[part].push_back(static_cast<uint32_t>(f));
                if (found[part].size() < max_kept_diagnostics)
                    found[part].push_back({cell / cols_, cell % cols_,
                                           error->message + " (at character " +
                                               std::to_string(error->character) + ")"});
            }
        }
        programs_[part] = std::move(program);
    };
    run_parts(programs_.size(), compile_range);
    phase_done("compile");
    for (auto &part : found)
        for (Diagnostic &d : part)
            if (diagnostics_.size() < max_kept_diagnostics)
                diagnostics_.push_back(std::move(d));
    for (const auto &part : unparsed)
        unparsed_.insert(unparsed_.end(), part.begin(), part.end());
}

// Formulas are compiled now: their texts give way to the values to come.
// Done in parts of the cells at once: each part's texts are measured, then
// copied to where the parts before them end.
void Sheet::keep_literal_sources()
{
    const std::size_t cells = sources_.size(), parts = threads_for(cells, std::size_t{1} << 20);
    std::vector<std::size_t> starts(parts + 1, 0);
    run_ranges(cells, parts, [&](std::size_t k, std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; i++)
            if (slot_[i] < 0)
                starts[k + 1] += sources_[i].length;
    });
    for (std::size_t k = 0; k < parts; k++)
        starts[k + 1] += starts[k];
    std::string kept(starts[parts], '\0');
    run_ranges(cells, parts, [&](std::size_t k, std::size_t first, std::size_t last) {
        std::size_t offset = starts[k];
        for (std::size_t i = first; i < last; i++) {
            Source &s = sources_[i];
            if (slot_[i] >= 0) {
                s = {};
                continue;
            }
            std::memcpy(kept.data() + offset, chars_.data() + s.offset, s.length);
            s.offset = static_cast<uint32_t>(offset);
            offset += s.length;
        }
    });
    chars_.swap(kept);
}

FormulaOrder Sheet::prepare(AddIn &addin, std::vector<bool> &cyclic)
{
    compile_all(addin);
    auto takes_range = [&addin](uint32_t function, uint32_t argc, uint32_t arg) {
        return addin.takes_range(function, argc, arg);
    };
    // The formulas' texts are dropped while the order is found: neither
    // touches what the other does.
    FormulaOrder order;
    run_parts(2, [&](std::size_t part) {
        if (part == 1) {
            keep_literal_sources();
            return;
        }
        order = dependency_order(
            {rows_, cols_, formula_cells_, slot_, formulas_, programs_, per_program_, takes_range},
            cyclic);
    });
    phase_done("order");
    // The values come last, after the order's working space is gone.
    fill_huge(results_, formula_cells_.size(), Value{});
    phase_done("values");
    for (uint32_t f : unparsed_)
        results_[f] = Error{ErrorKind::Syntax};
    return order;
}

void Sheet::compute(AddIn &addin, const Progress &progress, const RowsFinal &rows_final)
{
    cycles_.reset(); // found again from the new values when a reason asks
    std::vector<bool> cyclic;
    const FormulaOrder order = prepare(addin, cyclic);
    EvalScratch scratch;
    std::size_t done = 0, &text_bytes = computed_text_bytes_;
    text_bytes = 0;
    // In the cells' own order, every row before the current formula's is final.
    const bool tell_rows = rows_final && order.in_cells_order();
    // Formulas mostly come in the order of their cells: the row and the part
    // of the one before give this one's without a division.
    uint32_t row = 0, row_start = 0;
    std::size_t part = 0, part_first = 0;
    for (std::size_t k = 0; k < order.size(); k++) {
        const uint32_t f = order[k];
        uint32_t cell = formula_cells_[f];
        if (cell < row_start || cell - row_start >= 2 * std::size_t{cols_}) {
            row = cell / cols_;
            row_start = row * cols_;
        } else if (cell - row_start >= cols_) {
            row++;
            row_start += cols_;
        }
        if (f < part_first || f - part_first >= per_program_) {
            part = f / per_program_;
            part_first = part * per_program_;
        }
        if (cyclic[f])
            results_[f] = Error{ErrorKind::Circ};
        else if (formulas_[f].end > formulas_[f].begin)
            results_[f] = evaluate(programs_[part], formulas_[f], addin, *this, scratch,
                                   {row, cell - row_start});
        if (const auto *text = std::get_if<std::string>(&results_[f])) {
            text_bytes += text->size();
            if (text_bytes > max_computed_text_bytes)
                throw ComputeError("the formulas' texts come to more than " +
                                   size_text(max_computed_text_bytes) + " in all (at " +
                                   column_name(cell % cols_) + std::to_string(cell / cols_ + 1) +
                                   "); split the sheet or shorten its texts");
        }
        if (++done % 4096 != 0 && done != order.size())
            continue;
        if (progress)
            progress(done, order.size());
        if (tell_rows)
            rows_final(row);
    }
}

ErrorCells Sheet::error_cells(std::size_t keep, const AddIn *addin) const
{
    // Counted in parts of the formulas at once, each keeping its own first
    // `keep`; the parts' lists are then joined in the cells' order.
    const std::size_t n = results_.size(), parts = threads_for(n, 262144);
    std::vector<ErrorCells> found(parts);
    run_ranges(n, parts, [&](std::size_t k, std::size_t first, std::size_t last) {
        ErrorCells &out = found[k];
        for (std::size_t f = first; f < last; f++) {
            if (const Error *e = std::get_if<Error>(&results_[f]))
                out.count[static_cast<std::size_t>(e->kind)]++;
            else if (auto text = addin ? error_text_of(results_[f], programs_[f / per_program_],
                                                       formulas_[f], *addin)
                                       : std::nullopt)
                out.texts[*text]++;
            else
                continue;
            if (out.total++ < keep)
                out.first.emplace_back(formula_cells_[f] / cols_, formula_cells_[f] % cols_);
        }
    });
    ErrorCells all;
    for (const ErrorCells &part : found) {
        for (std::size_t k = 0; k < error_kind_count; k++)
            all.count[k] += part.count[k];
        for (std::size_t t = 0; t < error_text_count; t++)
            all.texts[t] += part.texts[t];
        all.total += part.total;
        for (auto cell : part.first)
            if (all.first.size() < keep)
                all.first.push_back(cell);
    }
    return all;
}

Sheet::ErrorReason Sheet::explain_error(AddIn &addin, uint32_t row, uint32_t col) const
{
    int32_t slot = slot_[at(row, col)];
    if (slot < 0 || static_cast<std::size_t>(slot) >= results_.size())
        return {};
    auto f = static_cast<uint32_t>(slot);
    const Error *error = std::get_if<Error>(&results_[f]);
    if (!error) {
        auto text = error_text_of(results_[f], programs_[f / per_program_], formulas_[f], addin);
        return {text ? error_text_reason(*text) : "", {}};
    }
    if (error->kind == ErrorKind::Syntax && formulas_[f].end == formulas_[f].begin) {
        for (const Diagnostic &d : diagnostics_)
            if (d.row == row && d.col == col)
                return {d.message, {}};
        return {"the formula does not parse", {}};
    }
    if (error->kind == ErrorKind::Circ)
        return cycle_through(f);
    const Program &program = programs_[f / per_program_];
    auto origin = error_origin(program, formulas_[f], addin, *this, {row, col});
    if (!origin)
        return {};
    return {describe_origin(*origin, program, addin, {row, col}), {}};
}

// A cycle of more cells is told by its length and the cells at each end.
constexpr std::size_t shown_whole = 8, shown_at_each_end = 3;

struct Sheet::Cycles {
    static constexpr uint32_t none = UINT32_MAX;
    std::vector<uint32_t> part;          // per formula, or none for one without #CIRC!
    std::vector<uint8_t> on_cycle, ring; // per part
    std::vector<ErrorReason> ring_reason; // per ring, once told
    std::size_t searched = 0;             // cells that the searches for a cycle visited, in all

    // From the reads between #CIRC! formulas (formula f's are
    // reads[first[f]] to reads[first[f + 1]], sorted): the parts, whether
    // each is a cycle, and which are rings.
    void find_parts(const std::vector<std::size_t> &first, const std::vector<uint32_t> &reads,
                    std::span<const Value> results);
    void mark_rings(const std::vector<std::size_t> &first, const std::vector<uint32_t> &reads);
};

namespace {

// The #CIRC! formulas that `f` reads, in the order it reads them, within a
// bound on the cells visited (false past it).
template <typename Each>
bool circ_reads(const Program &program, const Formula &formula, uint32_t cell, uint32_t rows,
                uint32_t cols,
                std::span<const int32_t> slot, std::span<const Value> results,
                std::size_t &visited, std::size_t budget, Each each)
{
    for (uint32_t pc = formula.begin; pc < formula.end; pc++) {
        if (program.code[pc].op != Op::Ref)
            continue;
        const RangeRef ref = placed(program, program.code[pc].index, cell / cols, cell % cols);
        for (uint32_t r = ref.row0; r <= ref.row1 && r < rows; r++)
            for (uint32_t c = ref.col0; c <= ref.col1 && c < cols; c++) {
                if (++visited > budget)
                    return false;
                int32_t g = slot[std::size_t{r} * cols + c];
                if (g >= 0 && std::holds_alternative<Error>(results[g]) &&
                    std::get<Error>(results[g]).kind == ErrorKind::Circ)
                    if (!each(static_cast<uint32_t>(g)))
                        return true;
            }
    }
    return true;
}

bool is_circ(const Value &v)
{
    return std::holds_alternative<Error>(v) && std::get<Error>(v).kind == ErrorKind::Circ;
}

} // namespace

void Sheet::Cycles::find_parts(const std::vector<std::size_t> &first, const std::vector<uint32_t> &reads,
                               std::span<const Value> results)
{
    // Tarjan's strongly connected parts, with a stack of its own for long cycles.
    std::size_t n = first.size() - 1;
    part.assign(n, none);
    std::vector<uint32_t> order(n, none), low(n, 0), stack;
    std::vector<uint8_t> stacked(n, 0);
    std::vector<std::pair<uint32_t, std::size_t>> walk; // formula, its next read
    uint32_t counter = 0;
    for (std::size_t root = 0; root < n; root++) {
        if (!is_circ(results[root]) || order[root] != none)
            continue;
        walk.emplace_back(static_cast<uint32_t>(root), first[root]);
        order[root] = low[root] = counter++;
        stack.push_back(static_cast<uint32_t>(root));
        stacked[root] = 1;
        while (!walk.empty()) {
            auto &[v, next] = walk.back();
            if (next < first[v + 1]) {
                uint32_t w = reads[next++];
                if (order[w] == none) {
                    order[w] = low[w] = counter++;
                    stack.push_back(w);
                    stacked[w] = 1;
                    walk.emplace_back(w, first[w]);
                } else if (stacked[w]) {
                    low[v] = std::min(low[v], order[w]);
                }
                continue;
            }
            uint32_t done = v;
            walk.pop_back();
            if (!walk.empty())
                low[walk.back().first] = std::min(low[walk.back().first], low[done]);
            if (low[done] != order[done])
                continue;
            auto next_part = static_cast<uint32_t>(on_cycle.size());
            std::size_t size = 0;
            uint32_t w;
            do {
                w = stack.back();
                stack.pop_back();
                stacked[w] = 0;
                part[w] = next_part;
                size++;
            } while (w != done);
            bool self = std::binary_search(reads.begin() + static_cast<std::ptrdiff_t>(first[done]),
                                           reads.begin() + static_cast<std::ptrdiff_t>(first[done + 1]),
                                           done);
            on_cycle.push_back(size > 1 || self);
            ring.push_back(size > 1);
        }
    }
}

void Sheet::Cycles::mark_rings(const std::vector<std::size_t> &first, const std::vector<uint32_t> &reads)
{
    std::size_t n = part.size();
    // A part is a ring when each of its formulas reads exactly one other of it.
    for (std::size_t f = 0; f < n; f++) {
        uint32_t own = part[f];
        if (own == none || !ring[own])
            continue;
        std::size_t inside = 0;
        for (std::size_t k = first[f]; k < first[f + 1]; k++)
            inside += part[reads[k]] == own;
        if (inside != 1)
            ring[own] = 0;
    }
}

const Sheet::Cycles *Sheet::cycles() const
{
    if (cycles_)
        return cycles_->part.empty() && !formula_cells_.empty() ? nullptr : cycles_.get();
    cycles_ = std::make_shared<Cycles>();
    constexpr std::size_t budget = std::size_t{1} << 26;
    std::size_t n = formula_cells_.size(), visited = 0;
    // The reads between #CIRC! formulas, each formula's in a row of its own.
    std::vector<std::size_t> first(n + 1, 0);
    std::vector<uint32_t> reads;
    for (std::size_t f = 0; f < n; f++) {
        first[f] = reads.size();
        if (!is_circ(results_[f]))
            continue;
        bool whole = circ_reads(programs_[f / per_program_], formulas_[f], formula_cells_[f], rows_,
                                cols_, slot_, results_, visited, budget, [&](uint32_t g) {
                                    reads.push_back(g);
                                    return true;
                                });
        if (!whole)
            return nullptr; // too many cells to read: each reason on its own
        std::sort(reads.begin() + static_cast<std::ptrdiff_t>(first[f]), reads.end());
        reads.erase(std::unique(reads.begin() + static_cast<std::ptrdiff_t>(first[f]), reads.end()),
                    reads.end());
    }
    first[n] = reads.size();
    cycles_->find_parts(first, reads, results_);
    cycles_->mark_rings(first, reads);
    cycles_->ring_reason.resize(cycles_->ring.size());
    return cycles_.get();
}

// "circular reference A1 -> B1 -> A1": the shortest way from the formula
// through the formula cells of the cycle it reads back to itself, looked for
// within a bound on the cells visited. A cycle of more than a few cells is
// told by its length and the cells at each end, from its first cell in the
// cells' order, so that every cell of it is told the same words. A formula on
// no cycle that reads one ("B1 holds #CIRC!") is named by the first such cell
// it reads.
Sheet::ErrorReason Sheet::cycle_through(uint32_t start) const
{
    constexpr std::size_t budget = std::size_t{1} << 24;
    std::size_t visited_cells = 0;
    const Cycles *cycles = this->cycles();
    uint32_t part = cycles ? cycles->part[start] : Cycles::none;
    if (cycles && part != Cycles::none && !cycles->on_cycle[part]) {
        std::optional<uint32_t> first_read;
        circ_reads(programs_[start / per_program_], formulas_[start], formula_cells_[start], rows_,
                   cols_, slot_, results_, visited_cells, budget, [&](uint32_t g) {
                       first_read = g;
                       return false;
                   });
        return {first_read ? cell_name(*first_read) + " holds #CIRC!"
                           : "part of a circular reference",
                {}};
    }
    if (cycles && part != Cycles::none && cycles->ring_reason[part].cycle)
        return cycles->ring_reason[part];
    // The searches of one sheet share a bound as well, so that telling every
    // cell of a large part of many cycles ends: past it (far past what the
    // first few reasons take), such a cell is told as part of a cycle.
    constexpr std::size_t all_searches = std::size_t{1} << 28;
    if (cycles && cycles->searched > all_searches)
        return {"part of a circular reference", {}};
    struct Counted {
        Cycles *cycles;
        const std::size_t &visited;
        ~Counted()
        {
            if (cycles)
                cycles->searched += visited;
        }
    } counted{cycles ? cycles_.get() : nullptr, visited_cells};
    std::unordered_map<uint32_t, uint32_t> came_from; // the formula that reads it
    std::vector<uint32_t> queue{start};
    std::optional<uint32_t> first_read; // the first #CIRC! formula that `start` reads
    for (std::size_t next = 0; next < queue.size(); next++) {
        uint32_t f = queue[next];
        std::optional<ErrorReason> told;
        std::size_t cycle_size = 0;
        bool whole = circ_reads(
            programs_[f / per_program_], formulas_[f], formula_cells_[f], rows_, cols_, slot_,
            results_, visited_cells, budget, [&](uint32_t found) {
                if (f == start && !first_read)
                    first_read = found;
                if (found == start) {
                    std::vector<uint32_t> cycle;
                    for (uint32_t k = f; k != start; k = came_from.at(k))
                        cycle.push_back(k);
                    cycle.push_back(start);
                    std::reverse(cycle.begin(), cycle.end());
                    cycle_size = cycle.size();
                    auto cells = std::make_shared<std::vector<uint32_t>>();
                    for (uint32_t k : cycle)
                        cells->push_back(formula_cells_[k]);
                    std::sort(cells->begin(), cells->end());
                    told = ErrorReason{cycle_text(std::move(cycle)), std::move(cells)};
                    return false;
                }
                // a way out of the formula's part never comes back to it
                if (found != start && (!cycles || cycles->part[found] == part) &&
                    came_from.emplace(found, f).second)
                    queue.push_back(found);
                return true;
            });
        if (!whole)
            return {"part of a circular reference", {}};
        if (told) {
            // A long ring is told from its first cell, the same for each of its cells.
            if (cycles && part != Cycles::none && cycles->ring[part] && cycle_size > shown_whole)
                cycles_->ring_reason[part] = *told;
            return *told;
        }
    }
    if (first_read)
        return {cell_name(*first_read) + " holds #CIRC!", {}};
    return {"part of a circular reference", {}};
}

std::string Sheet::cell_name(uint32_t formula) const
{
    uint32_t cell = formula_cells_[formula];
    return column_name(cell % cols_) + std::to_string(cell / cols_ + 1);
}

// The cycle's formulas in the order each reads the next, the last reading
// the first.
std::string Sheet::cycle_text(std::vector<uint32_t> cycle) const
{
    std::string text = "circular reference ";
    if (cycle.size() > shown_whole) {
        std::rotate(cycle.begin(), std::min_element(cycle.begin(), cycle.end()), cycle.end());
        text += "of " + std::to_string(cycle.size()) + " cells: ";
    }
    for (std::size_t k = 0; k < cycle.size(); k++) {
        if (cycle.size() > shown_whole && k == shown_at_each_end) {
            text += "... -> ";
            k = cycle.size() - shown_at_each_end;
        }
        text += cell_name(cycle[k]) + " -> ";
    }
    return text + cell_name(cycle.front());
}

Value Sheet::evaluate_formula(const std::string &text, AddIn &addin, bool no_sheet,
                             std::string *reason) const
{
    Program program;
    Formula formula;
    FunctionLookup lookup = lookup_in(addin);
    if (auto error = compile(text, lookup, program, formula))
        throw ComputeError("formula: " + error->message + " at character " +
                           std::to_string(error->character));
    if (no_sheet)
        if (auto ref =
                first_value_read(program, formula, [&addin](uint32_t f, uint32_t n, uint32_t a) {
                    return addin.takes_range(f, n, a);
                }))
            throw ComputeError("formula: " + column_name(ref->col0) +
                               std::to_string(ref->row0 + 1) +
                               " is a cell, and there is no sheet to read it from; give one "
                               "with --sheet FILE");
    EvalScratch scratch;
    Value value = evaluate(program, formula, addin, *this, scratch);
    if (reason && std::holds_alternative<Error>(value))
        if (auto origin = error_origin(program, formula, addin, *this)) {
            *reason = describe_origin(*origin, program, addin, {});
            if (origin->read && origin->read->single())
                *reason += unparsed_behind(addin, origin->read->row0, origin->read->col0);
        }
    if (reason)
        if (auto text = error_text_of(value, program, formula, addin))
            *reason = error_text_reason(*text);
    return value;
}

// Where a cell's #ERROR! comes from a formula that does not parse, in the
// cell or in the cells it reads one after another: what the reason that
// names the cell goes on to say (", from B1, whose formula does not parse:
// ..."); empty otherwise, or past a bound on the cells followed.
std::string Sheet::unparsed_behind(AddIn &addin, uint32_t row, uint32_t col) const
{
    const uint32_t first_row = row, first_col = col;
    for (int step = 0; step < 1000 && row < rows_ && col < cols_; step++) {
        int32_t slot = slot_[at(row, col)];
        if (slot < 0 || static_cast<std::size_t>(slot) >= results_.size())
            return "";
        auto f = static_cast<uint32_t>(slot);
        const Error *error = std::get_if<Error>(&results_[f]);
        if (!error || error->kind != ErrorKind::Syntax)
            return "";
        if (formulas_[f].end == formulas_[f].begin) {
            std::string why = "formula does not parse";
            for (const Diagnostic &d : diagnostics_)
                if (d.row == row && d.col == col)
                    why += ": " + d.message;
            if (row == first_row && col == first_col)
                return ": its " + why;
            return ", from " + column_name(col) + std::to_string(row + 1) + ", whose " + why;
        }
        auto origin =
            error_origin(programs_[f / per_program_], formulas_[f], addin, *this, {row, col});
        if (!origin || !origin->read)
            return "";
        auto cell = value_cell(*origin->read, row, col);
        if (!cell)
            return "";
        std::tie(row, col) = *cell;
    }
    return "";
}

} // namespace zanbok
