// A sheet of cells read from CSV, and the computation of its formulas in
// dependency order.
#pragma once

#include "addin/calls.h"
#include "addin/value.h"
#include "csv.h"
#include "dependency.h"
#include "error_texts.h"
#include "evaluate.h"
#include "formula.h"
#include "huge_pages.h"
#include "limits_table.h"

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zanbok {

// Messages kept for formulas that do not compile; the rest are counted.
constexpr std::size_t max_kept_diagnostics = 100;

// A problem with one cell's formula; the cell itself holds #ERROR!.
struct Diagnostic {
    uint32_t row, col;
    std::string message;
};

// The formula cells that hold an error value, or a fixed error text of a
// function they call, once a sheet is computed.
struct ErrorCells {
    std::array<std::size_t, error_kind_count> count{}; // by ErrorKind
    std::array<std::size_t, error_text_count> texts{}; // by index in error_texts
    std::size_t total = 0;
    std::vector<std::pair<uint32_t, uint32_t>> first; // row and column, in the cells' order
};

namespace detail {
// Whether formulas of the same relative form share one compiled code; tests
// turn it off to compare with every formula compiled on its own.
inline bool formula_groups = true;
} // namespace detail

class Sheet : public CellReader {
public:
    // Cells from a table's fields: "=..." is a formula, a number is a
    // number, "'..." is the text after the quote, anything else a text. The
    // table is within a sheet's bounds, as read_csv checks them. `admit` is
    // told how many fields and formulas there are once they are counted,
    // before the cells take their memory, and may refuse the sheet by
    // throwing.
    using Admit = std::function<void(std::size_t fields, std::size_t formulas)>;
    explicit Sheet(CsvTable table, const Admit &admit = {});
    // The same from rows of fields; CsvError when they are past the bounds.
    explicit Sheet(const std::vector<std::vector<std::string>> &rows);

    uint32_t rows() const { return rows_; }
    // How the sheet's CSV was written, for writing its result the same way.
    const CsvForm &form() const { return form_; }
    uint32_t cols() const { return cols_; }
    std::size_t formula_count() const { return formula_cells_.size(); }
    // The text a cell was given; a formula's only until the sheet is computed.
    std::string_view source(uint32_t row, uint32_t col) const;
    bool is_formula(uint32_t row, uint32_t col) const { return slot_[at(row, col)] >= 0; }
    const Value &value_at(uint32_t row, uint32_t col) const override;
    // Why formulas do not compile: the first max_kept_diagnostics of them, in
    // the order of their cells; unparsed_count() counts them all.
    const std::vector<Diagnostic> &diagnostics() const { return diagnostics_; }
    std::size_t unparsed_count() const { return unparsed_.size(); }
    // Bytes of text the sheet holds: its plain cells' and its formulas' values.
    std::size_t text_bytes() const { return chars_.size() + computed_text_bytes_; }

    using Progress = std::function<void(std::size_t done, std::size_t total)>;
    // Told, now and then while formulas are computed in the order of their
    // cells, that the first `rows` rows are final; never told otherwise.
    using RowsFinal = std::function<void(uint32_t rows)>;
    // Computes every formula once, each after the cells it reads; the cells of
    // a cycle get #CIRC!. Throws ComputeError for a sheet whose ranges
    // link more formula cells than max_dependency_work, or whose formulas
    // compute more than max_computed_text_bytes of text.
    void compute(AddIn &addin, const Progress &progress = {}, const RowsFinal &rows_final = {});
    // The same on one thread per copy of the module (each called by its
    // thread only), with the values, the limits' messages and the order of
    // the reports of bad result texts of one thread.
    void compute(std::span<AddIn *const> copies, const Progress &progress = {},
                 const RowsFinal &rows_final = {});

    // The computed formula cells that hold an error value, and with `addin`
    // those that hold an error text of a function they call: counted by
    // kind, the first `keep` of them named.
    ErrorCells error_cells(std::size_t keep, const AddIn *addin = nullptr) const;
    // Why the computed formula cell holds its error value: the words, and
    // for a cell of a cycle the cycle's cells (row * cols() + col, in
    // increasing order), by which a summary tells the cells of one cycle
    // together; every cell of a ring (a cycle whose cells each read only the
    // next) shares one list, so that telling them all costs no more than the
    // ring. Its formula is run again, so ask only for the few cells shown.
    struct ErrorReason {
        std::string text;
        std::shared_ptr<const std::vector<uint32_t>> cycle; // null for none
    };
    ErrorReason explain_error(AddIn &addin, uint32_t row, uint32_t col) const;
    // The words alone.
    std::string error_reason(AddIn &addin, uint32_t row, uint32_t col) const
    {
        return explain_error(addin, row, col).text;
    }

    // Evaluates one more formula against the sheet's values; throws
    // ComputeError when it does not compile, or, with `no_sheet`, when it
    // reads a cell's value (a range handed to a function is no read). When
    // the value is an error and `reason` is given, it says why, as
    // error_reason does for a cell.
    Value evaluate_formula(const std::string &text, AddIn &addin, bool no_sheet = false,
                           std::string *reason = nullptr) const;

private:
    std::size_t at(uint32_t row, uint32_t col) const { return std::size_t{row} * cols_ + col; }
    void fill_rows(const CsvTable &table, uint32_t first_row, uint32_t end_row,
                   std::size_t formula, std::size_t literal_index, std::size_t literal_count);
    std::string unparsed_behind(AddIn &addin, uint32_t row, uint32_t col) const;
    void compile_all(AddIn &addin);
    // Compiles the formulas and orders them, each after what it reads, with
    // those on a cycle marked; the values are set up for the computation.
    FormulaOrder prepare(AddIn &addin, std::vector<bool> &cyclic);
    // The part of the formulas' list that formula f's code is in.
    const Program &program_of(uint32_t f) const { return programs_[f / per_program_]; }
    ErrorReason cycle_through(uint32_t formula) const;
    struct Parallel; // one computation on several threads (sheet_threads.cpp)
    struct Cycles;
    const Cycles *cycles() const;
    std::string cycle_text(std::vector<uint32_t> cycle) const;
    std::string cell_name(uint32_t formula) const;
    void keep_literal_sources();

    // Every cell's text lies in one string; a cell has its offset and length.
    // After compiling, only the texts of plain cells are kept.
    struct Source {
        uint32_t offset = 0, length = 0;
    };
    static constexpr int32_t empty_cell = -1;
    // A plain cell's value is literals_[-2 - slot].
    static int32_t literal_slot(std::size_t index) { return -2 - static_cast<int32_t>(index); }

    uint32_t rows_ = 0, cols_ = 0;
    CsvForm form_;
    std::string chars_;
    HugeVector<Source> sources_;
    HugeVector<int32_t> slot_;            // per cell: its formula, a literal slot, or empty_cell
    HugeVector<Value> literals_;          // the values of plain cells that are not empty
    HugeVector<Value> results_;           // per formula: its value, once computed
    std::vector<uint32_t> unparsed_;      // the formulas that did not compile
    std::size_t computed_text_bytes_ = 0; // what the formulas computed of text, in all
    HugeVector<uint32_t> formula_cells_;  // per formula: its cell
    std::vector<Formula> formulas_;
    std::vector<Program> programs_; // formula f's code is in programs_[f / per_program_]
    std::size_t per_program_ = 1;
    std::vector<Diagnostic> diagnostics_;
    // The cycles among the #CIRC! formulas, found the first time a reason
    // asks, so that telling every cell of a sheet costs no more than its size.
    mutable std::shared_ptr<Cycles> cycles_;
};

} // namespace zanbok
