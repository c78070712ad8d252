// Formulas of the same relative form share one compiled code. A sheet so
// compiled must be the sheet compiled formula by formula: every value bit for
// bit, every error cell's reason and every message of a formula that does not
// compile (whose place in characters differs between copies).
#include "file_text.h"
#include "random_sheet.h"
#include "sheet.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

namespace {

using namespace zanbok;

// Everything the computed sheet shows, as text; without `reasons`, its
// values only.
std::string computed(const std::string &csv, bool groups, bool reasons = true)
{
    detail::formula_groups = groups;
    AddIn addin(ZANBOK_MODULE_PATH);
    Sheet sheet(read_csv(csv));
    sheet.compute(addin);
    detail::formula_groups = true;
    std::string seen;
    for (uint32_t r = 0; r < sheet.rows(); r++)
        for (uint32_t c = 0; c < sheet.cols(); c++) {
            const Value &v = sheet.value_at(r, c);
            const double *n = std::get_if<double>(&v);
            seen += (n ? std::to_string(std::bit_cast<uint64_t>(*n)) : to_text(v)) +
                    (c + 1 < sheet.cols() ? "," : "\n");
        }
    if (!reasons)
        return seen;
    ErrorCells errors = sheet.error_cells(SIZE_MAX);
    for (auto [row, col] : errors.first)
        seen += random_sheet::cell_name(row, col) + ": " + sheet.error_reason(addin, row, col) + "\n";
    for (const Diagnostic &d : sheet.diagnostics())
        seen += random_sheet::cell_name(d.row, d.col) + " does not compile: " + d.message + "\n";
    return seen;
}

// Rows 1 to `rows` of fields made by `row(r)` for row r (1-based).
template <class Row> std::string rows_of(int rows, Row row)
{
    std::string csv;
    for (int r = 1; r <= rows; r++)
        csv += row(std::to_string(r), r) + "\n";
    return csv;
}

TEST(FormulaGroups, ComputeWhatFormulasCompiledOnTheirOwnCompute)
{
    struct Case {
        std::string what, csv;
    };
    std::vector<Case> cases;
    for (const char *name : {"functions", "formulas", "ranges", "conventions"})
        cases.push_back({name, file_text(std::string(TEST_DATA_DIR) + "/" + name + ".csv")});
    cases.push_back({"random, in the cells' order", random_sheet::make(300, 8, 21, 0)});
    cases.push_back({"random, reading ahead", random_sheet::make(300, 8, 22, 10)});
    cases.push_back({"copied down and across", rows_of(40, [](const std::string &n, int r) {
                         return std::to_string(r * 3 % 17) + ",=C2F(A" + n + "),=B" + n +
                                "+A" + n + ",\"=TRUNCATE(c" + n + "*1.15, 2)\",=$A1*2,=A$1+B" + n;
                     })});
    // A range from a fixed corner to one that moves with the cell.
    cases.push_back({"a fixed corner and a moving one", rows_of(20, [](const std::string &n, int r) {
                         return std::to_string(r % 7) + ",\"=MEDIAN($A$10:A" + n +
                                ",0)\",\"=MEDIAN(A" + n + ":$A$10,1)\",\"=CENTER(\"\"x\"\",A" + n +
                                ":$C$10)\"";
                     })});
    // Copies that reach past the sheet part way down, whose #REF! quotes
    // each one's own text.
    cases.push_back({"past the sheet", rows_of(12, [](const std::string &n, int r) {
                         std::string far = std::to_string(1048570 + r);
                         return "1,=A" + far + "+1,\"=MEDIAN(A" + n + ":A" + far + ",0)\",=XFD" +
                                n + ",=XFE" + n;
                     })});
    // Copies that do not compile, each told at its own character: the
    // references before the fault grow from one digit to two.
    cases.push_back({"copies that do not compile", rows_of(12, [](const std::string &n, int) {
                         return "1,=C2F(A" + n + ")+,=A" + n + "B2,\"=C2F(A" + n +
                                ";)\",=SHEET!A" + n + ",\"=LOG10+A" + n + "\",=A" + n + "\x01";
                     })});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(computed(c.csv, true), computed(c.csv, false));
    }
}

// Where copies of one code are placed in their cells: each gives what the
// same formula with its references written as fixed cells gives.
TEST(FormulaGroups, CopiesReadTheirOwnCells)
{
    auto cell = [](char col, int row, bool fixed) {
        return (fixed ? "$" : "") + std::string(1, col) + (fixed ? "$" : "") + std::to_string(row);
    };
    struct Case {
        std::string what;
        std::function<std::string(int r, bool fixed)> row;
    } cases[] = {
        {"copied down",
         [&](int r, bool fixed) {
             return std::to_string(r * 3 % 17) + ",=C2F(" + cell('A', r, fixed) + "),=" +
                    cell('B', r, fixed) + "+" + cell('A', r, fixed) + ",\"=TRUNCATE(" +
                    cell('C', r, fixed) + "*1.15, 2)\",=$A" + (fixed ? "$" : "") +
                    std::to_string(r) + "*2";
         }},
        // The corner that comes first changes at row 10.
        {"a fixed corner and a moving one",
         [&](int r, bool fixed) {
             std::string range = fixed ? cell('A', std::min(r, 10), true) + ":" +
                                             cell('A', std::max(r, 10), true)
                                       : "$A$10:" + cell('A', r, false);
             std::string across = fixed ? cell('A', std::min(r, 10), true) + ":" +
                                              cell('C', std::max(r, 10), true)
                                        : cell('A', r, false) + ":$C$10";
             return std::to_string(r % 7) + ",\"=MEDIAN(" + range + ",0)\",\"=CENTER(\"\"x\"\"," +
                    across + ")\",=ROWS_" + std::to_string(r);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string moving, fixed;
        for (int r = 1; r <= 24; r++) {
            moving += c.row(r, false) + "\n";
            fixed += c.row(r, true) + "\n";
        }
        EXPECT_EQ(computed(moving, true, false), computed(fixed, true, false));
    }
}

// The key two formulas share exactly when they compile to the same code.
TEST(FormulaGroups, RelativeKeys)
{
    struct Case {
        std::string a;
        uint32_t a_row, a_col;
        std::string b;
        uint32_t b_row, b_col;
        bool same;
    } cases[] = {
        {"=C2F(A1)", 0, 1, "=C2F(A2)", 1, 1, true},
        {"=C2F(A1)", 0, 1, "=C2F(B1)", 0, 2, true},
        {"=C2F(A1)", 0, 1, "=C2F(A1)", 1, 1, false},
        {"=C2F($A$1)", 0, 1, "=C2F($A$1)", 5, 3, true},
        {"=C2F($A1)", 0, 1, "=C2F($A2)", 1, 7, true},
        {"=C2F(A$1)", 0, 1, "=C2F(A$2)", 1, 1, false},
        {"=a1+1", 0, 1, "=A2+1", 1, 1, true}, // the parser reads either case
        {"=A1+1", 0, 1, "=A2+2", 1, 1, false},
        {"=\"A1\"", 0, 1, "=\"A2\"", 1, 1, false},         // a text, not a reference
        {"=\"a\"\"A1\"", 0, 1, "=\"a\"\"A2\"", 1, 1, false}, // a quote inside a text
        {"=1E5", 0, 1, "=1E6", 1, 1, false},               // a number's exponent
        {"=LOG10(1)", 0, 1, "=LOG10(1)", 9, 1, true},       // a function's name
        {"=LOG10 (1)", 0, 1, "=LOG11 (1)", 1, 1, false},
        {"=LOG10+1", 0, 1, "=LOG11+1", 1, 1, true}, // a cell of column LOG
        {"=A1:B2", 0, 2, "=A2:B3", 1, 2, true},
        {"=A1 : B2", 0, 2, "=A2 : B3", 1, 2, true},
        {"=A1_2", 0, 1, "=A2_2", 1, 1, false}, // no cell: a name
        {"=$A1", 0, 0, "=A1", 0, 0, false},    // a fixed column 0, an offset 0
        // Offsets as far apart as the sheet allows, up and down.
        {"=A1", 1048575, 0, "=A1048576", 0, 0, false},
        {"=A1", 0, 16383, "=XFD1", 0, 0, false},
        {"=A1048576+XFD1048576", 1048575, 0, "=A1+XFD1", 0, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        std::string a, b;
        ASSERT_TRUE(relative_key(c.a, c.a_row, c.a_col, a));
        ASSERT_TRUE(relative_key(c.b, c.b_row, c.b_col, b));
        EXPECT_EQ(a == b, c.same);
    }
    // What is compiled on its own, for a key could not promise the same code.
    std::string key;
    for (const char *text : {"=A1048577+1", "=MEDIAN(A1:A2000000,0)", "='Other sheet'!A1",
                             "=A1\x01", "=XFE1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(relative_key(text, 0, 0, key));
    }
}

} // namespace
