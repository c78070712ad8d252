// Formulas computed over sheets with the real ZANBOK module.
#include "eval_helper.h"
#include "parallel.h"
#include "random_sheet.h"

#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <random>

namespace {

using namespace zanbok;

TEST(Eval, FunctionsAndOperators)
{
    const Rows data = {{"1", "hello", "", "9"}, {"3", "7.5", "x", "1"}, {"5", "", "", "5"}};
    struct Case {
        const char *formula;
        const char *expected;
    } cases[] = {
        {"TRUNCATE(1.15,2)", "1.1400000000000001"},
        {"truncate(-0.5; 0)", "0"},      // -0, shown as 0
        {"TRUNCATE(1.5, 309)", "#NUM!"}, // NaN from the module
        {"RADIX(32767.9, 10)", "32767"}, // an int is cut toward zero
        {"RADIX(32768, 10)", "#NUM!"},   // and never wrapped
        {"RADIX(-32768.9, 10)", "-32768"},
        {"RADIX(-32769, 10)", "#NUM!"},
        {"RADIX(255, 16.9)", "ff"},
        {"TRUNCATE(\"2.25\", 1)", "2.2"}, // a numeric text is a number
        {"TRUNCATE(\"abc\", 1)", "#VALUE!"},
        {"TRUNCATE(1)", "#VALUE!"},
        {"TRUNCATE(1,2,3)", "#VALUE!"},
        {"TRUNCATE(A1:A3, 1)", "#VALUE!"},
        {"TRUNCATE(B2, 0)", "7"},
        {"TRUNCATE(C1, 0)", "0"}, // empty reads as 0
        {"C2F(37)", "98.6"},
        {"F2C(C2F(100))", "100"},
        {"AUTHOR()", "K. Dorvane"},
        {"AUTHOR(1)", "#VALUE!"},
        {"RADIX(255, 16) & \"/\" & RADIX(-1, 2)", "ff/1111111111111111"},
        {"RADIX(1, 40)", "Error!"},
        {"RADIX(70000, 16)", "#NUM!"},
        {"MEDIAN(A1:A3, 0)", "3"},
        {"MEDIAN(A1:D1, 1)", "0"},   // text and empty cells read as 0
        {"MEDIAN(D1:D3, 0)", "1"},   // nothing is sorted
        {"MEDIAN(A1:A3, 2)", "ERR"}, // the host error value
        {"MEDIAN(A1, 0)", "1"},
        {"MEDIAN(5, 0)", "#VALUE!"}, // not a reference
        {"MEDIAN(1/0, 0)", "#DIV/0!"}, // an error where a range is wanted keeps its kind
        {"MEDIAN(NOSUCH(), 0)", "#NAME?"},
        {"MEDIAN(A1:A70000, 0)", "#REF!"},
        {"MEDIAN(Z1:Z4, 0)", "0"}, // empty cells past the data
        {"CENTER(\"Hi\", A1:B1)", "             Hi"},
        {"CENTER(\"Hi\", A1, 6)", "  Hi"},
        {"CENTER(B1 & \"\", A1, 9)", "  hello"},
        {"CENTER(B1, A1)", "Wrong Args/Arg Order"}, // a reference stays a reference
        {"CENTER(\"Hi\")", "Too Many/Few Args"},
        {"CENTER(\"Hi\", A1, 1/0)", "#DIV/0!"},
        {"NOSUCH(1)", "#NAME?"},
        {"nosuch", "#NAME?"},
        {"1+2*3", "7"},
        {"-2^2", "4"},
        {"2^3^2", "64"},
        {"(1+2)*3", "9"},
        {"1/0", "#DIV/0!"},
        {"0^-1", "#DIV/0!"},
        {"(-8)^0.5", "#NUM!"},
        {"1e308*10", "#NUM!"},
        {"1e999", "#NUM!"},
        {"1e-400", "0"},      // too small rounds to 0, as in spreadsheets
        {"-1e-400+1e-320", "1e-320"},
        {"A1+B1", "#VALUE!"},
        {"A1&B1", "1hello"},
        {"1&2", "12"},
        {"0.1+0.2", "0.30000000000000004"},
        {"C1", "0"},
        {"A1:A3", "#VALUE!"},
        {"XFE1", "#REF!"},
        {"-B1", "#VALUE!"},
        {"+\"4\"", "4"},
        {"TRUNCATE(1/0, 2)", "#DIV/0!"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.formula, data), c.expected) << c.formula;
}

TEST(Eval, SyntaxErrorsThrowWithAColumn)
{
    try {
        eval("TRUNCATE(1,");
        ADD_FAILURE();
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "formula: formula ends where a value is expected at character 12");
    }
}

TEST(Sheet, ComputesInDependencyOrder)
{
    Rows out = computed({{"=B1*2", "=C1+1", "=TRUNCATE(1.15,2)"}, {"=A1&\"!\"", "", "=SUM(1)"}});
    EXPECT_EQ(out, (Rows{{"4.28", "2.14", "1.1400000000000001"}, {"4.28!", "", "#NAME?"}}));
}

TEST(Sheet, CyclesGiveCircInEveryCellOfTheCycle)
{
    Rows out =
        computed({{"=B1", "=C1", "=A1", "=A1+1", "=D2"}, {"=A2", "5", "=B2*2", "=E2", "=D2"}});
    EXPECT_EQ(out, (Rows{{"#CIRC!", "#CIRC!", "#CIRC!", "#CIRC!", "#CIRC!"},
                         {"#CIRC!", "5", "10", "#CIRC!", "#CIRC!"}}));
    // A range that contains its own cell is a cycle too.
    EXPECT_EQ(computed({{"1", "2"}, {"=MEDIAN(A1:A2,0)", "=MEDIAN(B1:B2,0)"}}),
              (Rows{{"1", "2"}, {"#CIRC!", "#CIRC!"}}));
}

// A formula reading later formula cells gets their computed values, however
// many formula columns its range spans; a range read as one value depends on
// that cell alone, so no cycle is seen through the rest of it.
TEST(Sheet, RangesOfLaterFormulasAreComputedFirst)
{
    for (int columns : {1, 4, 5, 6, 9}) {
        SCOPED_TRACE(std::to_string(columns) + " formula columns");
        Rows formulas(2), values(2);
        std::string last(1, static_cast<char>('A' + columns - 1));
        formulas[0] = values[0] = {"=MEDIAN(A2:" + last + "2,1)"};
        for (int c = 1; c <= columns; c++) {
            formulas[1].push_back("=" + std::to_string(c) + "*1");
            values[1].push_back(std::to_string(c));
        }
        EXPECT_EQ(computed(formulas)[0][0], computed(values)[0][0]);
    }
    EXPECT_EQ(computed({{"=A2", "=A1"}, {"=C2F(B1:B3)", "5"}, {"", "=A1"}}),
              (Rows{{"41", "41"}, {"41", "5"}, {"", "41"}}));
}

// Rows told final while the sheet is computed (for --out, which writes them
// at once) hold the values of all their formulas: in the cells' order with
// rows of three formulas, whose ends the steps of the telling cross, and
// never for a sheet whose early rows read later ones (computed last first).
TEST(Sheet, RowsToldFinalHoldEveryValue)
{
    auto n = [](uint32_t r) { return std::to_string(r); };
    struct Case {
        const char *what;
        std::function<std::vector<std::string>(uint32_t)> row; // row r, from 1
    } cases[] = {
        {"three formulas a row",
         [&](uint32_t r) {
             return std::vector<std::string>{n(r), "=A" + n(r) + "*2", "=B" + n(r) + "+1",
                                             "=C" + n(r) + "-A" + n(r)};
         }},
        {"each row reads the next",
         [&](uint32_t r) {
             return std::vector<std::string>{r < 30000 ? "=A" + n(r + 1) + "+1" : "=1",
                                             "=" + n(r) + "*3"};
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Rows rows;
        for (uint32_t r = 1; r <= 30000; r++)
            rows.push_back(c.row(r));
        Sheet sheet(rows);
        uint32_t told = 0;
        std::size_t missing = 0;
        sheet.compute(zanbok_addin(), {}, [&](uint32_t final_rows) {
            for (uint32_t r = told; r < final_rows; r++)
                for (uint32_t col = 0; col < sheet.cols(); col++)
                    missing += sheet.is_formula(r, col) &&
                               std::holds_alternative<Empty>(sheet.value_at(r, col));
            told = std::max(told, final_rows);
        });
        EXPECT_EQ(missing, 0u) << "formula cells told final before they were computed";
    }
}

TEST(Sheet, CellOrderAndGraphOrderGiveTheSameValues)
{
    // Small random sheets whose formulas mostly read cells above and to the
    // left, and now and then a later cell, their own or a range around them:
    // single cells, ranges taken whole and ranges read as one value.
    std::mt19937 random(20261222);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    const uint32_t rows = 6, cols = 4;
    auto cell = [](uint32_t r, uint32_t c) {
        return std::string(1, static_cast<char>('A' + c)) + std::to_string(r + 1);
    };
    std::size_t took_cell_order = 0;
    for (int round = 0; round < 600; round++) {
        Rows sheet(rows, std::vector<std::string>(cols));
        bool forward = false;
        for (uint32_t r = 0; r < rows; r++) {
            for (uint32_t c = 0; c < cols; c++) {
                if (pick(4) == 0) {
                    sheet[r][c] = std::to_string(pick(100));
                    continue;
                }
                // A cell before this one, or (one time in forty) anywhere.
                auto near = [&] {
                    uint32_t at = r * cols + c;
                    uint32_t other = pick(40) == 0 || at == 0 ? pick(rows * cols) : pick(at);
                    forward = forward || other >= at;
                    return std::pair{other / cols, other % cols};
                };
                auto [r0, c0] = near();
                auto [r1, c1] = near();
                std::string range = cell(std::min(r0, r1), std::min(c0, c1)) + ":" +
                                    cell(std::max(r0, r1), std::max(c0, c1));
                switch (pick(5)) {
                case 0:
                    sheet[r][c] = "=" + cell(r0, c0) + "+1";
                    break;
                case 1:
                    sheet[r][c] = "=MEDIAN(" + range + ",0)+" + cell(r1, c1);
                    break;
                case 2:
                    sheet[r][c] = "=" + range + "*2"; // one value, in this row or column
                    break;
                case 3:
                    sheet[r][c] = "=CENTER(" + cell(r0, c0) + "&\"\"," + range + ",9)";
                    break;
                default:
                    sheet[r][c] = "=TRUNCATE(" + cell(r0, c0) + "/3,2)&" + cell(r1, c1);
                    break;
                }
            }
        }
        SCOPED_TRACE(testing::PrintToString(sheet));
        took_cell_order += !forward;
        detail::order_by_cells = false;
        Rows by_graph = computed(sheet);
        detail::order_by_cells = true;
        EXPECT_EQ(computed(sheet), by_graph);
    }
    EXPECT_GT(took_cell_order, 60u); // enough sheets that read only earlier cells
}

TEST(Sheet, ALaterReadInAnyPartOfALargeSheetIsSeen)
{
    // The check for cell order runs in parts: a formula that reads a later
    // one at a part's first or last formula, or at the sheet's, must still
    // send the sheet to the graph, or it reads a value not yet computed.
    const uint32_t rows = 40000, n = 2 * rows; // two parts, where there are two cores
    const std::size_t parts = threads_for(n, 65536), per_part = (n + parts - 1) / parts;
    std::vector<uint32_t> at = {0, n - 2};
    for (std::size_t k = 1; k < parts; k++)
        at.insert(at.end(),
                  {static_cast<uint32_t>(k * per_part - 1), static_cast<uint32_t>(k * per_part)});
    for (uint32_t f : at) {
        SCOPED_TRACE(f);
        Rows sheet(rows);
        for (uint32_t r = 0; r < rows; r++)
            sheet[r] = {"=" + std::to_string(r + 1), "=A" + std::to_string(r + 1) + "*2"};
        sheet[rows - 1][1] = "=" + std::to_string(2 * rows); // the last formula, read by f
        sheet[f / 2][f % 2] = "=B" + std::to_string(rows) + "+1";
        Sheet computed(std::move(sheet));
        computed.compute(zanbok_addin());
        EXPECT_EQ(to_text(computed.value_at(f / 2, f % 2)), std::to_string(2 * rows + 1));
    }
}

TEST(Sheet, PlainCallsGiveWhatTheOperandStackGives)
{
    // Calls whose arguments are literals and references, in cells whose own
    // row and column meet the ranges or not, as direct calls and through the
    // operand stack.
    Rows sheet = {
        {"1.5", "abc", "", "TRUE", "=TRUNCATE(A1,0)", "=RADIX(A1:A4,16)", "=MEDIAN(A1:A4,0)"},
        {"-2", "7", "'3", "#N/A", "=C2F(A1:E1)", "=CENTER(\"x\",A1:C2,9)", "=RADIX(A2,B2)"},
        {"40", "=AUTHOR()", "=LIST()", "=NOSUCH(A1)", "=TRUNCATE(1)", "=CENTER(B1,A1:B1)",
         "=CENTER(\"ab\",A1,TRUE)"},
        {"255", "=TRUNCATE(C2,1)", "=RADIX(D1,2)", "=C2F(FALSE)", "=C2F(B1)", "=RADIX(A1:G1,8)",
         "=MEDIAN(A1:B4,1)"},
        {"=C2F(A1:A4)", "=F2C(A4)", "=CENTER(A1&\"\",A1:C1)", "=TRUNCATE(C1,2)", "=MEDIAN(A1,0)",
         "=RADIX(A4,16,1)", "=CENTER(1,A1:B1)"},
    };
    detail::plain_calls = false;
    Rows by_stack = computed(sheet);
    detail::plain_calls = true;
    EXPECT_EQ(computed(sheet), by_stack);
    EXPECT_EQ(by_stack[0][5], "1");       // A1:A4 read as one value: A1, in its own row
    EXPECT_EQ(by_stack[4][0], "#VALUE!"); // and outside its rows
}

// Formulas of numbers run over a stack of doubles where every step is a
// number; where one is not, or a step gives no finite number, the operand
// stack runs them. Either way each value is the one the operand stack gives,
// bit for bit.
TEST(Sheet, NumberFormulasGiveWhatTheOperandStackGives)
{
    std::string deep = "A1";
    for (int i = 0; i < 20; i++)
        deep = "1+(" + deep + ")";
    const std::vector<std::string> formulas = {
        "=A1*2+F1", "=-A1%", "=1+2*3-4/5^2", "=A1", "=C1", "=A1^0.5", "=" + deep,
        "=A1/F1", "=F1^-1", "=F1^F1", "=I1*I1", "=I1*I1/I1", "=A1+B1", "=A1+C1", "=A1+D1",
        "=A1+E1", "=A1&1", "=A1>1", "=TRUNCATE(A1*1.15,2)", "=TRUNCATE(-H1,1)",
        "=RADIX(A1,G1)", "=RADIX(H1,-2)", "=RADIX(G1,16)", "=C2F(A1:A3)", "=C2F(C2F(A1))",
        "=C2F(A1)+1", "=C2F()", "=C2F(A1,2)", "=NOSUCH(A1)", "=AUTHOR()", "=MEDIAN(A1,0)",
        "=TRUNCATE(I1*10,0)"};
    Rows sheet = {{"1.5", "abc", "", "TRUE", "#N/A", "0", "70000", "-3", "1E300"}};
    for (const std::string &f : formulas)
        sheet.push_back({f});
    // Every cell below the first row, or of the whole sheet.
    auto values = [](Sheet computed, bool short_ways, uint32_t first_row) {
        detail::plain_calls = short_ways;
        computed.compute(zanbok_addin());
        detail::plain_calls = true;
        std::vector<std::string> out;
        for (uint32_t r = first_row; r < computed.rows(); r++)
            for (uint32_t c = 0; c < computed.cols(); c++) {
                const Value &v = computed.value_at(r, c);
                const double *n = std::get_if<double>(&v);
                out.push_back(n ? std::to_string(std::bit_cast<uint64_t>(*n)) : to_text(v));
            }
        return out;
    };
    std::vector<std::string> by_stack = values(Sheet(sheet), false, 1),
                             short_ways = values(Sheet(sheet), true, 1);
    const std::size_t cols = sheet[0].size(); // each formula in column A of its row
    for (std::size_t i = 0; i < formulas.size(); i++)
        EXPECT_EQ(short_ways[i * cols], by_stack[i * cols]) << formulas[i];
    EXPECT_EQ(by_stack[7 * cols], "#DIV/0!"); // A1/F1
    EXPECT_EQ(by_stack[20 * cols], "#NUM!");  // RADIX(A1,G1): 70000 is no 16-bit int
    for (uint32_t start : {31u, 32u}) {
        SCOPED_TRACE(start);
        std::string csv = random_sheet::make(300, 8, start, start % 2 ? 0 : 10);
        EXPECT_EQ(values(Sheet(read_csv(csv)), true, 0), values(Sheet(read_csv(csv)), false, 0));
    }
}

TEST(Sheet, LongChainsDoNotOverflowTheStack)
{
    Rows rows(200000, std::vector<std::string>(1));
    rows[0][0] = "1";
    for (std::size_t r = 1; r < rows.size(); r++)
        rows[r][0] = "=A" + std::to_string(r) + "+1";
    Sheet sheet(std::move(rows));
    sheet.compute(zanbok_addin());
    EXPECT_EQ(to_text(sheet.value_at(199999, 0)), "200000");

    Rows cycle(100000, std::vector<std::string>(1));
    for (std::size_t r = 0; r < cycle.size(); r++)
        cycle[r][0] = "=A" + std::to_string((r + 1) % cycle.size() + 1);
    Sheet ring(std::move(cycle));
    ring.compute(zanbok_addin());
    EXPECT_EQ(to_text(ring.value_at(0, 0)), "#CIRC!");
    EXPECT_EQ(to_text(ring.value_at(99999, 0)), "#CIRC!");
}

TEST(Sheet, RangesOverDataCostNothingToLink)
{
    // 30000 formulas over one 30000-cell range of data: linking them cell by
    // cell would take 9 * 10^8 steps.
    Rows rows(30000, std::vector<std::string>(2));
    for (std::size_t r = 0; r < rows.size(); r++) {
        rows[r][0] = std::to_string(r);
        rows[r][1] = "=MEDIAN($A$1:$A$30000,0)+A" + std::to_string(r + 1);
    }
    Sheet sheet(std::move(rows));
    sheet.compute(zanbok_addin());
    EXPECT_EQ(to_text(sheet.value_at(29999, 1)), "44998.5");
}

TEST(Sheet, TooManyRangeLinksIsAClearError)
{
    // Ranges over formula cells that come after their own: 20000 * 20001 / 2
    // links to build before anything is computed.
    Rows rows(20000, std::vector<std::string>(2));
    for (std::size_t r = 0; r < rows.size(); r++) {
        rows[r][0] = "=" + std::to_string(r);
        rows[r][1] = "=MEDIAN(A" + std::to_string(r + 1) + ":A$20000,0)";
    }
    Sheet sheet(std::move(rows));
    try {
        sheet.compute(zanbok_addin());
        ADD_FAILURE() << "computed";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("split it into smaller sheets"), std::string::npos);
    }
}

TEST(Sheet, RangesOverEarlierFormulasNeedNoLinks)
{
    // The same number of links, but every range ends before its formula: the
    // cells' own order computes the sheet.
    Rows rows(20000, std::vector<std::string>(2));
    for (std::size_t r = 0; r < rows.size(); r++) {
        rows[r][0] = "=" + std::to_string(r);
        rows[r][1] = "=MEDIAN(A$1:A" + std::to_string(r + 1) + ",0)";
    }
    Sheet sheet(std::move(rows));
    sheet.compute(zanbok_addin());
    EXPECT_EQ(to_text(sheet.value_at(19999, 1)), "9999.5");
    EXPECT_EQ(to_text(sheet.value_at(2, 1)), "1");
}

TEST(Sheet, BadFormulasBecomeErrorValuesWithADiagnostic)
{
    Sheet sheet({{"=1+", "=(((1", "'=not a formula", "="}});
    sheet.compute(zanbok_addin());
    EXPECT_EQ(to_text(sheet.value_at(0, 0)), "#ERROR!");
    EXPECT_EQ(to_text(sheet.value_at(0, 1)), "#ERROR!");
    EXPECT_EQ(to_text(sheet.value_at(0, 2)), "=not a formula");
    EXPECT_EQ(to_text(sheet.value_at(0, 3)), "#ERROR!");
    ASSERT_EQ(sheet.diagnostics().size(), 3u);
    EXPECT_EQ(sheet.diagnostics()[1].message, "missing ')' (at character 6)");
}

TEST(Sheet, ManyBadFormulasKeepAFewMessagesAndCountTheRest)
{
    // Spread over the parts compiled on threads, with good ones between.
    Rows rows;
    for (int r = 0; r < 40000; r++)
        rows.push_back(
            {r % 3 == 0 ? "=1+" : "=" + std::to_string(r), "=A" + std::to_string(r + 1)});
    Sheet sheet(rows);
    sheet.compute(zanbok_addin());
    EXPECT_EQ(sheet.unparsed_count(), 13334u);
    ASSERT_EQ(sheet.diagnostics().size(), max_kept_diagnostics);
    EXPECT_EQ(sheet.diagnostics()[1].row, 3u); // in the order of the cells
    for (uint32_t r = 0; r < 40000; r++) {
        std::string expected = r % 3 == 0 ? "#ERROR!" : std::to_string(r);
        ASSERT_EQ(to_text(sheet.value_at(r, 0)), expected) << r;
        ASSERT_EQ(to_text(sheet.value_at(r, 1)), expected) << r;
    }
}

// A sheet large enough to be read in several parts keeps every cell where it
// stands: its text, its kind, its literal value and, once computed, the value
// of its formula.
TEST(Sheet, EveryCellOfALargeSheetKeepsItsPlace)
{
    Rows rows(60000);
    for (std::size_t r = 0; r < rows.size(); r++) {
        std::string n = std::to_string(r + 1);
        // Ragged rows of literals, texts, empty cells and formulas.
        rows[r] = {std::to_string(r), "=A" + n + "*2", "", "t" + n, "'" + n};
        rows[r].resize(1 + r % 5);
    }
    Sheet sheet(rows);
    std::size_t formulas = 0;
    for (uint32_t r = 0; r < rows.size(); r++) {
        for (uint32_t c = 0; c < 5; c++) {
            ASSERT_EQ(sheet.source(r, c), c < rows[r].size() ? rows[r][c] : "") << r << "," << c;
            ASSERT_EQ(sheet.is_formula(r, c), c == 1 && c < rows[r].size()) << r;
            formulas += sheet.is_formula(r, c);
        }
    }
    sheet.compute(zanbok_addin());
    for (uint32_t r = 0; r < rows.size(); r++) {
        for (uint32_t c = 0; c < 5; c++) {
            std::string text = c < rows[r].size() ? rows[r][c] : "";
            std::string value = c == 1 && !text.empty()   ? std::to_string(2 * r)
                                : c == 4 && !text.empty() ? text.substr(1)
                                                          : text;
            ASSERT_EQ(to_text(sheet.value_at(r, c)), value) << r << "," << c;
        }
    }
    EXPECT_EQ(sheet.formula_count(), formulas);
}

TEST(Sheet, SizeLimits)
{
    EXPECT_THROW(Sheet(Rows(max_rows + 1, std::vector<std::string>(1))), std::runtime_error);
    EXPECT_THROW(Sheet(Rows{std::vector<std::string>(max_columns + 1)}), std::runtime_error);
    // The cells of a sheet are bounded by memory, which the command checks as
    // it reads (Cli.SheetPastTheMemoryBoundIsRefusedEarly).
}

TEST(Eval, RangesOfUpTo65535RowsReachTheModule)
{
    // A count reaches the module in 16 bits: 65535 rows is the largest range
    // it can be told of, one row more is a reference it cannot take.
    const Rows data = {{"1"}, {"2"}, {"3"}};
    struct Case {
        const char *formula;
        const char *expected;
    } cases[] = {
        {"MEDIAN(A1:A65535, 0)", "ERR"}, // 65535 reads as -1 in MEDIAN's count
        {"MEDIAN(A1:A65536, 0)", "#REF!"},
        {"MEDIAN(A2:A65536, 0)", "ERR"},
        {"MEDIAN(A2:A65537, 0)", "#REF!"},
        {"MEDIAN(A1:A32767, 0)", "0"}, // the middle is an empty cell
        {"CENTER(\"Hi\", A1:A65535)", "      Hi"},
        {"CENTER(\"Hi\", A1:A65536)", "#REF!"},
        {"CENTER(\"Hi\", B2:C65536)", "             Hi"},
        {"CENTER(\"Hi\", B1:C65536)", "#REF!"},
        {"CENTER(\"Hi\", A1:A65536, 6)", "#REF!"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(eval(c.formula, data), c.expected) << c.formula;
}

} // namespace
