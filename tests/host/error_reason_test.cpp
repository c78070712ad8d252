// Why a formula cell holds its error value: one case a kind of mistake, each
// in a small sheet, the reason as the summary after calc prints it.
#include "eval_helper.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace zanbok;

// A column of `cells` formulas, each reading the one below, the last the first.
Rows column_cycle(int cells)
{
    Rows rows;
    for (int r = 1; r <= cells; r++)
        rows.push_back({"=A" + std::to_string(r % cells + 1)});
    return rows;
}

TEST(ErrorReason, SaysWhatWentWrongInTheCell)
{
    struct Case {
        Rows rows;
        uint32_t row, col;
        std::string reason;
    } cases[] = {
        {{{"=C2FF(1)"}}, 0, 0, "no function named C2FF (did you mean C2F?)"},
        {{{"=truncat(1, 2)"}}, 0, 0, "no function named truncat (did you mean TRUNCATE?)"},
        {{{"=SUM(1)"}}, 0, 0, "no function named SUM"},
        {{{"=C2F(1, 2)"}}, 0, 0, "C2F takes 1 argument, 2 given"},
        {{{"=TRUNCATE(1)"}}, 0, 0, "TRUNCATE takes 2 arguments, 1 given"},
        {{{"abc", "=C2F(A1)"}},
         0,
         1,
         "a text where C2F wants a number: argument 1 of C2F is the text \"abc\""},
        {{{"=RADIX(70000, 2)"}}, 0, 0, "argument 1 of RADIX, 70000, is outside -32768 to 32767"},
        {{{"=MEDIAN(5, 0)"}}, 0, 0, "argument 1 of MEDIAN is 5 where a range belongs"},
        {{{"=MEDIAN(A2:A3, 2)"}, {"1"}, {"2"}},
         0,
         0,
         "MEDIAN returned the host error value (its direction must be 0 or 1, and its range 1 "
         "to 32767 cells that way)"},
        // -32768 is a whole number of 16 bits, which the module takes and refuses.
        {{{"=MEDIAN(A2:A4, -32768)"}, {"1"}, {"2"}, {"3"}},
         0,
         0,
         "MEDIAN returned the host error value (its direction must be 0 or 1, and its range 1 "
         "to 32767 cells that way)"},
        {{{"=MEDIAN(A2:A4, -32769)"}, {"1"}, {"2"}, {"3"}},
         0,
         0,
         "argument 2 of MEDIAN, -32769, is outside -32768 to 32767"},
        {{{"=MEDIAN(A2:A4, 0)"}, {"1"}, {"=1/0"}, {"3"}}, 0, 0, "MEDIAN read A3, which holds #DIV/0!"},
        {{{"1"}, {"2"}, {"", "", "=SUM(A1:A2)"}}, 2, 2, "no function named SUM"}, // reads none
        {{{"", "=CENTER(\"x\", A1:A70000)"}},
         0,
         1,
         "argument 2 of CENTER, A1:A70000, has more than 65535 rows or columns, which the "
         "module's 16-bit counts cannot describe"},
        {{{"", "=MEDIAN(A1:A70000, 0)"}},
         0,
         1,
         "argument 1 of MEDIAN, A1:A70000, has more than 65535 rows or columns, which the "
         "module's 16-bit counts cannot describe"},
        {{{"=1/0"}}, 0, 0, "division by zero"},
        {{{"=0^-1"}}, 0, 0, "0 to a negative power"},
        {{{"=0^0"}}, 0, 0, "0^0 has no value"},
        {{{"=2^2000"}}, 0, 0, "the result of ^ is not a finite number"},
        {{{"=1+\"x\""}}, 0, 0, "a text where + wants a number: the text \"x\""},
        {{{"=1+\"aaaaaaaaaaaaaaaaaaa\u00e9tude\""}}, // cut before the character, not inside
         0,
         0,
         "a text where + wants a number: the text \"aaaaaaaaaaaaaaaaaaa...\""},
        {{{"=hello"}}, 0, 0, "no name hello (a text goes in quotes: \"hello\")"},
        {{{"=XFE1+1"}}, 0, 0, "XFE1 is past the last cell a sheet has, XFD1048576"},
        {{{"=A1:A1048577"}}, 0, 0, "A1:A1048577 is past the last cell a sheet has, XFD1048576"},
        {{{"=A0"}}, 0, 0, "A0 names row 0; a sheet's rows count from 1"},
        {{{"=B1:$B$00"}}, 0, 0, "B1:$B$00 names row 0; a sheet's rows count from 1"},
        {{{"=1e400*0"}}, 0, 0, "1e400 is larger than any number (about 1.8E+308)"},
        {{{"=" + std::string(400, '9')}}, 0, 0, std::string(40, '9') + "... is larger than any"},
        {{{"=" + std::string(500, 'Q') + "(1)"}},
         0,
         0,
         "no function named " + std::string(40, 'Q') + "..."},
        {{{"=1/0", "=A1*2"}}, 0, 1, "A1 holds #DIV/0!"},
        {{{"=1/0", "x"}, {"=0^0", "=A1:A2&\"\""}}, 1, 1, "A2 holds #NUM!"}, // its own row
        {{{"=1/0", "2"}, {"=C2F(A1:B1)"}}, 1, 0, "A1 holds #DIV/0!"},       // its own column
        {{{"1"}, {"2"}, {"x", "=A1:A2+1"}},
         2,
         1,
         "A1:A2 is a range where one value belongs, and neither the formula's row nor its "
         "column runs through it"},
        {{{"=B1", "=A1"}}, 0, 0, "circular reference A1 -> B1 -> A1"},
        {{{"=A1+1"}}, 0, 0, "circular reference A1 -> A1"},
        {{{"=C2F(B1)", "=B1"}}, 0, 0, "B1 holds #CIRC!"}, // on no cycle, it reads one
        {column_cycle(8), 2, 0,
         "circular reference A3 -> A4 -> A5 -> A6 -> A7 -> A8 -> A1 -> A2 -> A3"},
        // A longer cycle: its length and its ends, from its first cell whichever is asked.
        {column_cycle(9), 4, 0,
         "circular reference of 9 cells: A1 -> A2 -> A3 -> ... -> A7 -> A8 -> A9 -> A1"},
        {{{"=C2F(B1)", "=MEDIAN(A1:A3, 0)"}}, 0, 1, "circular reference B1 -> A1 -> B1"},
        {{{"=1+"}}, 0, 0, "formula ends where a value is expected (at character 4)"},
        {{{"=C2F(Sheet2!A1)"}},
         0,
         0,
         "'Sheet2!' names another sheet; zanbok reads one sheet, so refer to its cells without "
         "a sheet name (at character 6)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rows[c.row][c.col]);
        Sheet sheet(c.rows);
        sheet.compute(zanbok_addin());
        ASSERT_TRUE(std::holds_alternative<Error>(sheet.value_at(c.row, c.col)));
        std::string reason = sheet.error_reason(zanbok_addin(), c.row, c.col);
        EXPECT_EQ(reason.substr(0, c.reason.size()), c.reason) << reason;
        if (reason.starts_with("circular reference")) {
            EXPECT_EQ(reason, c.reason);
        }
    }
}

// Every cell of large sheets of cycles told, as --errors all tells them: each
// reason costs what the cell's own part of the sheet costs, not the whole
// cycle again (a ring of 2 * 10^5 cells once took minutes). Each sheet is
// told by a function of its row and column.
TEST(ErrorReason, EveryCellOfLargeCyclesIsToldWithoutFindingItsCycleAgain)
{
    constexpr uint32_t n = 200000;
    auto a = [](uint32_t r) { return "A" + std::to_string(r + 1); };
    auto b = [](uint32_t r) { return "B" + std::to_string(r + 1); };
    struct Case {
        const char *what;
        std::function<std::string(uint32_t row, uint32_t col)> formula, reason;
        uint32_t cols;
    } cases[] = {
        {"one ring",
         [&](uint32_t r, uint32_t) { return "=" + a((r + 1) % n); },
         [&](uint32_t, uint32_t) {
             return "circular reference of " + std::to_string(n) + " cells: A1 -> A2 -> A3 -> "
                    "... -> " + a(n - 3) + " -> " + a(n - 2) + " -> " + a(n - 1) + " -> A1";
         },
         1},
        {"rings of two",
         [&](uint32_t r, uint32_t c) { return "=" + (c ? a(r) : b(r)); },
         [&](uint32_t r, uint32_t c) {
             return c ? "circular reference " + b(r) + " -> " + a(r) + " -> " + b(r)
                      : "circular reference " + a(r) + " -> " + b(r) + " -> " + a(r);
         },
         2},
        {"a chain into a ring of two", // A1 reads A2 ... which reads the ring at the end
         [&](uint32_t r, uint32_t) { return "=" + a(r + 1 < n ? r + 1 : n - 2) + "+1"; },
         [&](uint32_t r, uint32_t) {
             return r + 2 < n ? a(r + 1) + " holds #CIRC!"
                              : "circular reference " + a(r) + " -> " + a(r == n - 1 ? n - 2 : n - 1) + " -> " + a(r);
         },
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rows rows(n, std::vector<std::string>(c.cols));
        for (uint32_t r = 0; r < n; r++)
            for (uint32_t col = 0; col < c.cols; col++)
                rows[r][col] = c.formula(r, col);
        Sheet sheet(std::move(rows));
        sheet.compute(zanbok_addin());
        ErrorCells errors = sheet.error_cells(SIZE_MAX, &zanbok_addin());
        ASSERT_EQ(errors.first.size(), std::size_t{n} * c.cols);
        std::size_t wrong = 0;
        for (auto [row, col] : errors.first)
            if (sheet.error_reason(zanbok_addin(), row, col) != c.reason(row, col) && wrong++ < 3)
                ADD_FAILURE() << a(row) << ": " << sheet.error_reason(zanbok_addin(), row, col);
        EXPECT_EQ(wrong, 0u);
    }
}

// A part of many cycles: each of 20000 formulas reads the next 100 round a
// ring, so that each cell's shortest cycle is its own, found by a search of
// much of the part. Telling them all ends (it took minutes): the
// first cells get their cycle, and once the searches have visited a bound of
// cells in all, the rest are told as part of a circular reference.
TEST(ErrorReason, TellingEveryCellOfAPartOfManyCyclesEnds)
{
    constexpr uint32_t n = 20000, w = 100;
    Rows rows(n, std::vector<std::string>(1));
    auto a = [](uint32_t r) { return "A" + std::to_string(r + 1); };
    for (uint32_t r = 0; r < n; r++) {
        uint32_t from = (r + 1) % n, to = (r + w) % n;
        rows[r][0] = from <= to ? "=MEDIAN(" + a(from) + ":" + a(to) + ",0)"
                                : "=MEDIAN(" + a(from) + ":" + a(n - 1) + ",0)+MEDIAN(A1:" + a(to) + ",0)";
    }
    Sheet sheet(std::move(rows));
    sheet.compute(zanbok_addin());
    ErrorCells errors = sheet.error_cells(SIZE_MAX, &zanbok_addin());
    ASSERT_EQ(errors.first.size(), n);
    std::vector<std::string> reasons;
    for (auto [row, col] : errors.first)
        reasons.push_back(sheet.error_reason(zanbok_addin(), row, col));
    EXPECT_EQ(reasons.front(), "circular reference of 200 cells: A1 -> A101 -> A201 -> ... -> "
                               "A19701 -> A19801 -> A19901 -> A1");
    EXPECT_EQ(reasons.back(), "part of a circular reference");
}

TEST(ErrorReason, NoneForACellWithoutAnError)
{
    // A number, a formula that succeeds with 1 + 1 = 2, and a text: three kinds of cell that have
    // to give an empty reason.
    Sheet sheet({{"1", "=A1+1", "text"}});
    sheet.compute(zanbok_addin());
    for (uint32_t c = 0; c < 3; c++)
        EXPECT_EQ(sheet.error_reason(zanbok_addin(), 0, c), "") << c;
}

} // namespace
