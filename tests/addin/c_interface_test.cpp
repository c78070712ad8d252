// The C interface (zanbok/addin.h) against the zanbok command: every call of
// a module function in the sheets of tests/data, and a sheet of argument
// conventions of our own, is made through both, and the results must agree
// to the last bit. Then what only the C interface has: its refusals of bad
// records, its help records, a foreign module, and calls from two threads.
#include "file_text.h"
#include "zanbok/addin.h"

#include "addin/value.h"
#include "csv.h"
#include "function_cases.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zanbok {
namespace {

// Records of each kind, every field set.
zanbok_value number(double n) { return {ZANBOK_NUMBER, 0, n, nullptr, 0, 0, 0, nullptr}; }
zanbok_value logical(bool b)
{
    return {ZANBOK_LOGICAL, 0, b ? 1.0 : 0.0, nullptr, 0, 0, 0, nullptr};
}
zanbok_value error(int32_t e) { return {ZANBOK_ERROR, e, 0, nullptr, 0, 0, 0, nullptr}; }
zanbok_value empty() { return {ZANBOK_EMPTY, 0, 0, nullptr, 0, 0, 0, nullptr}; }
zanbok_value text(const char *t, size_t n) { return {ZANBOK_TEXT, 0, 0, t, n, 0, 0, nullptr}; }
zanbok_value text(const char *t) { return text(t, std::strlen(t)); }
zanbok_value range(uint32_t rows, uint32_t cols, const zanbok_value *cells)
{
    return {ZANBOK_RANGE, 0, 0, nullptr, 0, rows, cols, cells};
}
zanbok_value of_kind(int32_t kind) { return {kind, 0, 0, nullptr, 0, 0, 0, nullptr}; }
zanbok_value read_range(uint32_t rows, uint32_t cols)
{
    zanbok_value v = range(rows, cols, nullptr);
    v.kind = ZANBOK_READER;
    return v;
}

struct ModuleCloser {
    void operator()(zanbok_module *m) const { zanbok_close(m); }
};
using ModulePtr = std::unique_ptr<zanbok_module, ModuleCloser>;

ModulePtr open_module(const char *path)
{
    char error[512];
    ModulePtr m(zanbok_open(path, error, sizeof error));
    EXPECT_TRUE(m) << error;
    return m;
}

// `zanbok calc --format csv` over a sheet.
std::string run_calc(const std::string &sheet_path)
{
    std::string command = std::string(ZANBOK_COMMAND) + " calc --format csv '" + sheet_path + "'";
    FILE *p = popen(command.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

// A cell as the C interface takes it, owning its text.
struct Cell {
    zanbok_value value{};
    std::string text;
};

// What a value written by zanbok calc, or given in a sheet, stands for.
Cell cell_of(const std::string &field, bool computed)
{
    Cell c;
    c.value = empty();
    if (field.empty())
        return c;
    if (auto n = parse_number(field)) {
        c.value = number(*n);
        return c;
    }
    if (auto b = parse_logical(field)) {
        c.value = logical(*b);
        return c;
    }
    for (int e = ZANBOK_ERR_HOST; computed && e <= ZANBOK_ERR_SYNTAX; e++)
        if (field == zanbok_error_name(e)) {
            c.value = error(e);
            return c;
        }
    c.text = field[0] == '\'' ? field.substr(1) : field;
    c.value = text("");
    return c;
}

// How zanbok calc writes a result in csv, for comparison.
std::string as_written(const zanbok_result &r)
{
    if (r.kind == ZANBOK_NUMBER)
        return format_number(r.number);
    if (r.kind == ZANBOK_ERROR)
        return zanbok_error_name(r.error);
    std::string text(r.text, r.length);
    if (!text.empty() && std::strchr("=+-@\t\r'", text[0]) && !parse_number(text))
        return "'" + text; // the csv writer's text marker
    return text;
}

struct Ref {
    uint32_t row0, col0, row1, col1;
};

std::optional<Ref> parse_ref(const std::string &token)
{
    static const std::regex ref(R"(\$?([A-Z]+)\$?([0-9]+)(?::\$?([A-Z]+)\$?([0-9]+))?)");
    std::smatch m;
    if (!std::regex_match(token, m, ref))
        return std::nullopt;
    auto col = [](const std::string &letters) {
        uint32_t c = 0;
        for (char ch : letters)
            c = c * 26 + static_cast<uint32_t>(ch - 'A' + 1);
        return c - 1;
    };
    Ref r{static_cast<uint32_t>(std::stoul(m[2])) - 1, col(m[1]), 0, 0};
    r.row1 = m[3].matched ? static_cast<uint32_t>(std::stoul(m[4])) - 1 : r.row0;
    r.col1 = m[3].matched ? col(m[3]) : r.col0;
    return r;
}

// The arguments of `=NAME(a, b, ...)` split at top-level commas or
// semicolons, or nothing when the formula is not one such call.
std::optional<std::pair<std::string, std::vector<std::string>>> plain_call(const std::string &f)
{
    static const std::regex call(R"(=([A-Za-z][A-Za-z0-9]*)\((.*)\))");
    std::smatch m;
    if (!std::regex_match(f, m, call))
        return std::nullopt;
    std::vector<std::string> args;
    std::string inner = m[2], current;
    bool quoted = false;
    for (char c : inner) {
        if (c == '"')
            quoted = !quoted;
        if (!quoted && (c == ',' || c == ';')) {
            args.push_back(current);
            current.clear();
        } else if (!quoted && (c == '(' || c == ')')) {
            return std::nullopt; // nested: not a plain call
        } else {
            current += c;
        }
    }
    if (!inner.empty())
        args.push_back(current);
    return std::pair{std::string(m[1]), args};
}

// Every plain call of a module function in the sheet at `path`, through the
// C interface, against what zanbok calc wrote for its cell. Returns how many
// were compared.
int cross_check(zanbok_module *module, const std::string &path)
{
    CsvRows input = parse_csv(file_text(path));
    CsvRows output = parse_csv(run_calc(path));
    auto field = [](const CsvRows &rows, uint32_t r, uint32_t c) {
        return r < rows.size() && c < rows[r].size() ? rows[r][c] : std::string();
    };
    // A cell's value: a formula's as calc computed it, any other as given.
    auto value_at = [&](uint32_t r, uint32_t c) {
        std::string in = field(input, r, c);
        return !in.empty() && in[0] == '=' ? cell_of(field(output, r, c), true)
                                           : cell_of(in, false);
    };
    int compared = 0;
    for (uint32_t r = 0; r < input.size(); r++)
        for (uint32_t c = 0; c < input[r].size(); c++) {
            auto call = plain_call(input[r][c]);
            if (!call)
                continue;
            std::string name = call->first;
            for (char &ch : name)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            int32_t index = zanbok_find(module, name.c_str());
            if (index < 0)
                continue;
            const zanbok_function *f = zanbok_function_at(module, index);
            std::vector<std::vector<Cell>> ranges;
            std::vector<Cell> args;
            bool plain = true;
            for (size_t a = 0; a < call->second.size(); a++) {
                std::string token = call->second[a];
                while (!token.empty() && token.front() == ' ')
                    token.erase(0, 1);
                bool as_range = f->any_count || (static_cast<int32_t>(a) < f->argc &&
                                                 call->second.size() == size_t(f->argc) &&
                                                 f->args[a] == ZANBOK_TYPE_REFHANDLE);
                if (auto ref = parse_ref(token)) {
                    if (as_range) {
                        std::vector<Cell> cells;
                        for (uint32_t y = ref->row0; y <= ref->row1; y++)
                            for (uint32_t x = ref->col0; x <= ref->col1; x++)
                                cells.push_back(value_at(y, x));
                        ranges.push_back(std::move(cells));
                        Cell range;
                        range.value = zanbok::range(ref->row1 - ref->row0 + 1,
                                                    ref->col1 - ref->col0 + 1, nullptr);
                        args.push_back(range);
                    } else if (ref->row0 == ref->row1 && ref->col0 == ref->col1) {
                        args.push_back(value_at(ref->row0, ref->col0));
                    } else { // a range for one value: its cell in the formula's row or column
                        uint32_t y = ref->row0 == ref->row1 ? ref->row0 : r;
                        uint32_t x = ref->col0 == ref->col1 ? ref->col0 : c;
                        if (y < ref->row0 || y > ref->row1 || x < ref->col0 || x > ref->col1)
                            args.push_back({error(ZANBOK_ERR_VALUE), {}});
                        else
                            args.push_back(value_at(y, x));
                    }
                } else if (token.size() >= 2 && token.front() == '"' && token.back() == '"') {
                    Cell quoted;
                    quoted.value = text("");
                    quoted.text = std::regex_replace(token.substr(1, token.size() - 2),
                                                     std::regex("\"\""), "\"");
                    args.push_back(quoted);
                } else if (auto n = parse_number(token)) {
                    args.push_back({number(*n), {}});
                } else if (auto b = parse_logical(token)) {
                    args.push_back({logical(*b), {}});
                } else {
                    plain = false; // an expression: not for this check
                }
            }
            if (!plain)
                continue;
            // Pointers are set once every vector has its final place.
            std::vector<zanbok_value> values;
            std::vector<std::vector<zanbok_value>> range_values;
            for (auto &cells : ranges) {
                range_values.emplace_back();
                for (Cell &cell : cells) {
                    cell.value.text = cell.text.data();
                    cell.value.length = cell.value.kind == ZANBOK_TEXT ? cell.text.size() : 0;
                    range_values.back().push_back(cell.value);
                }
            }
            size_t next_range = 0;
            for (Cell &arg : args) {
                zanbok_value v = arg.value;
                if (v.kind == ZANBOK_TEXT) {
                    v.text = arg.text.data();
                    v.length = arg.text.size();
                }
                if (v.kind == ZANBOK_RANGE)
                    v.cells = range_values[next_range++].data();
                values.push_back(v);
            }
            zanbok_result result{};
            zanbok_call(module, index, values.data(), values.size(), &result);
            SCOPED_TRACE(path + " " + input[r][c]);
            EXPECT_EQ(as_written(result), field(output, r, c)) << result.message;
            compared++;
        }
    return compared;
}

TEST(CInterface, GivesWhatZanbokCalcGivesForTheSheetsOfTestData)
{
    ModulePtr m = open_module(ZANBOK_MODULE);
    for (const char *sheet : {"functions.csv", "conventions.csv", "ranges.csv", "formulas.csv"}) {
        SCOPED_TRACE(sheet);
        EXPECT_GT(cross_check(m.get(), std::string(TEST_DATA_DIR) + "/" + sheet), 0);
    }
}

// How the command hands over logicals, empty cells, texts that hold numbers,
// error cells, ranges with such cells, and numbers out of an int's range.
constexpr const char *conventions_sheet = R"SHEET(1.15,TRUE,,'abc,' 1500 ,'1.5e3,=1/0,=NOSUCH(),2,-0
=TRUNCATE(A1;2),=TRUNCATE(B1;0),=TRUNCATE(C1;1),=TRUNCATE(D1;1),=TRUNCATE(E1;0),=TRUNCATE(F1;0),=TRUNCATE(G1;0),=TRUNCATE(H1;0),=TRUNCATE(A1;I1),=TRUNCATE(J1;2)
=C2F(B1),=C2F(C1),=C2F(D1),=C2F(E1),=C2F(G1),=C2F(H1),=C2F(J1),=F2C(1e308),=K2M(-1e-300),=C2F(FALSE)
=RADIX(-1;16),=RADIX(B1;2),=RADIX(E1;10),=RADIX(70000;10),=RADIX(-32769;10),=RADIX(32767.9;2),=RADIX(2;I1),=RADIX(D1;2),=RADIX(1;37),=RADIX(-1;10)
=MEDIAN(A1:J1;1),=MEDIAN(A1:C1;1),=MEDIAN(C1:D1;1),=MEDIAN(A1;0),=MEDIAN(A1:A4;0),=MEDIAN(A1:J1;0),=MEDIAN(A1:J1;TRUE),=MEDIAN(A1:J1;3),=MEDIAN(G1:H1;1),=MEDIAN(A1:B1;-1)
"=CENTER(""Hi"",A1:C1)","=CENTER(D1,A1:C1)","=CENTER(""Hi"",A1:C1,20)","=CENTER(""Hi"",A1,I1)","=CENTER(""Hi"",A1,B1)","=CENTER(""Hi"",A1,D1)","=CENTER(""Hi"",A1:J1,1e9)","=CENTER(""Hi"")","=CENTER(""Hi"",A1,2,3)","=CENTER(""é"",A1:B1)"
=AUTHOR(),=LIST(),=TRUNCATE(1;40000),=TRUNCATE(1e300;-5),=TRUNCATE(-1e-300;300),=I2C(-0),=M2F(1e-5),=L2G(3.785),=G2L(1),=P2K(2.5)
)SHEET";

TEST(CInterface, GivesWhatZanbokCalcGivesForArgumentConventions)
{
    std::string path = ::testing::TempDir() + "c_interface_conventions.csv";
    std::ofstream(path, std::ios::binary) << conventions_sheet;
    ModulePtr m = open_module(ZANBOK_MODULE);
    EXPECT_EQ(cross_check(m.get(), path), 60);
}

// One case of the functions' shared table as a call: its arguments as
// values or cells of a range, and its result where the table gives one.
struct TableCase {
    std::string what, name;
    std::vector<qpw::OptArg> args; // numbers, texts, ranges of cells
    std::optional<double> number;
    std::optional<std::string> text;
};

std::vector<TableCase> table_cases()
{
    using qpw::OptArg;
    std::vector<TableCase> all;
    for (const auto &c : cases::truncate)
        all.push_back({"truncate",
                       "TRUNCATE",
                       {OptArg::of(c.number), OptArg::of(double(c.prec))},
                       c.expected,
                       std::nullopt});
    for (const auto &c : cases::conversions)
        all.push_back({"conversion",
                       c.name,
                       {OptArg::of(c.argument)},
                       cut_decimal(c.expected),
                       std::nullopt});
    for (const auto &c : cases::conversions_of_zero)
        all.push_back({"conversion of -0", c.name, {OptArg::of(-0.0)}, c.expected, std::nullopt});
    for (const auto &c : cases::radix)
        all.push_back({"radix",
                       "RADIX",
                       {OptArg::of(double(c.in_val)), OptArg::of(double(c.radix))},
                       std::nullopt,
                       c.expected});
    for (const auto &c : cases::median())
        all.push_back({c.what,
                       "MEDIAN",
                       {OptArg::of(c.range), OptArg::of(double(c.order))},
                       qpw::is_error_value(c.expected) ? std::nullopt : std::optional(c.expected),
                       std::nullopt});
    for (const auto *list : {&cases::center_texts(), &cases::center_errors()})
        for (const auto &c : *list)
            all.push_back({c.what, "CENTER", c.args, std::nullopt, c.expected});
    return all;
}

// A case a sheet can hold: finite numbers, ranges of at most 1000 cells a side.
bool fits_a_sheet(const TableCase &c)
{
    for (const qpw::OptArg &a : c.args)
        if ((a.type == OptValueTypeNumber && !std::isfinite(a.number)) ||
            (a.type == OptValueTypeRefHandle &&
             (a.range.rows == 0 || a.range.rows > 1000 || a.range.cols > 1000)))
            return false;
    return !c.number || std::isfinite(*c.number);
}

zanbok_value cell_record(const qpw::CellValue &v)
{
    switch (v.kind) {
    case qpw::CellValue::Kind::Number:
        return number(v.number);
    case qpw::CellValue::Kind::Text:
        return text("x");
    case qpw::CellValue::Kind::Error:
        return error(ZANBOK_ERR_DIV0);
    default:
        return empty();
    }
}

std::string cell_field(const qpw::CellValue &v)
{
    switch (v.kind) {
    case qpw::CellValue::Kind::Number:
        return format_number(v.number);
    case qpw::CellValue::Kind::Text:
        return "'x";
    case qpw::CellValue::Kind::Error:
        return "=1/0";
    default:
        return "";
    }
}

std::string quoted(const std::string &field)
{
    return "\"" + std::regex_replace(field, std::regex("\""), "\"\"") + "\"";
}

// The table's cases through the C interface, each against the table's own
// result, and those a sheet can hold against zanbok calc as well.
TEST(CInterface, GivesTheFunctionCasesAsTheTableAndZanbokCalcDo)
{
    ModulePtr m = open_module(ZANBOK_MODULE);
    std::vector<TableCase> all = table_cases();
    std::vector<zanbok_result> results;
    std::vector<std::string> texts;
    std::ostringstream sheet;
    std::vector<std::string> blocks; // the ranges' rows, below the formulas
    std::vector<size_t> on_sheet;
    for (size_t i = 0; i < all.size(); i++) {
        const TableCase &c = all[i];
        SCOPED_TRACE(c.name + ": " + c.what);
        std::vector<std::vector<zanbok_value>> cells;
        std::vector<zanbok_value> args;
        std::vector<std::string> formula_args;
        bool sheet_fits = fits_a_sheet(c);
        for (const qpw::OptArg &a : c.args) {
            if (a.type == OptValueTypeRefHandle) {
                cells.emplace_back();
                std::vector<std::string> rows;
                for (uint32_t r = 0; r < a.range.rows; r++) {
                    std::string row = "";
                    for (uint32_t col = 0; col < a.range.cols; col++) {
                        cells.back().push_back(cell_record(a.range.cell(r, col)));
                        if (sheet_fits)
                            row += "," + cell_field(a.range.cell(r, col));
                    }
                    rows.push_back(row);
                }
                args.push_back(range(a.range.rows, a.range.cols, cells.back().data()));
                if (sheet_fits) {
                    size_t top = all.size() + 2 + blocks.size();
                    blocks.insert(blocks.end(), rows.begin(), rows.end());
                    std::string last_col(1, static_cast<char>('A' + a.range.cols));
                    formula_args.push_back("B" + std::to_string(top) + ":" + last_col +
                                           std::to_string(top + a.range.rows - 1));
                }
            } else if (a.type == OptValueTypeString) {
                args.push_back(text(a.text.c_str()));
                formula_args.push_back(quoted(a.text));
            } else {
                args.push_back(number(a.number));
                // A literal with its sign, so that -0 stays -0.
                formula_args.push_back(std::signbit(a.number)
                                           ? "(-" + format_number(-a.number) + ")"
                                           : "(" + format_number(a.number) + ")");
            }
        }
        zanbok_result r{};
        zanbok_call(m.get(), zanbok_find(m.get(), c.name.c_str()), args.data(), args.size(), &r);
        texts.push_back(as_written(r));
        if (c.number && std::isfinite(*c.number)) {
            EXPECT_EQ(r.kind, ZANBOK_NUMBER) << r.message;
            EXPECT_EQ(std::bit_cast<uint64_t>(r.number), std::bit_cast<uint64_t>(*c.number));
        }
        if (c.text) {
            ASSERT_EQ(r.kind, ZANBOK_TEXT);
            EXPECT_EQ(std::string(r.text, r.length), *c.text);
        }
        std::string formula = "=" + c.name + "(";
        for (size_t a = 0; a < formula_args.size(); a++)
            formula += (a ? ";" : "") + formula_args[a];
        sheet << (sheet_fits ? quoted(formula + ")") : "") << "\n";
        if (sheet_fits)
            on_sheet.push_back(i);
    }
    sheet << "\n";
    for (const std::string &row : blocks)
        sheet << row << "\n";

    std::string path = ::testing::TempDir() + "c_interface_table.csv";
    std::ofstream(path, std::ios::binary) << sheet.str();
    CsvRows calc = parse_csv(run_calc(path));
    EXPECT_GT(on_sheet.size(), 100u);
    for (size_t i : on_sheet) {
        SCOPED_TRACE(all[i].name + ": " + all[i].what);
        ASSERT_LT(i, calc.size());
        EXPECT_EQ(texts[i], calc[i].empty() ? "" : calc[i][0]);
    }
}

TEST(CInterface, RefusesBadRecordsWithAMessage)
{
    ModulePtr m = open_module(ZANBOK_MODULE);
    int32_t truncate = zanbok_find(m.get(), "truncate"), median = zanbok_find(m.get(), "MEDIAN");
    ASSERT_GE(truncate, 0);
    zanbok_value cells[2] = {number(1), range(1, 1, nullptr)};
    zanbok_value two[2] = {number(1), number(2)};
    zanbok_value row[3] = {number(1), number(2), number(3)};
    zanbok_reader readers[2] = {{nullptr, nullptr}, {nullptr, nullptr}};
    int32_t c2f = zanbok_find(m.get(), "C2F"), center = zanbok_find(m.get(), "CENTER");
    struct Case {
        const char *what;
        int32_t index;
        std::vector<zanbok_value> args;
        int32_t error;
        const char *message;
    } cases[] = {
        {"one argument too few", truncate, {number(1)}, ZANBOK_ERR_VALUE, "takes 2 arguments"},
        {"an unknown kind", truncate, {number(1), of_kind(9)}, ZANBOK_ERR_VALUE, "unknown kind 9"},
        {"a text with no bytes",
         truncate,
         {text(nullptr, 3), number(1)},
         ZANBOK_ERR_VALUE,
         "without its bytes"},
        {"an unknown error code",
         truncate,
         {error(99), number(1)},
         ZANBOK_ERR_VALUE,
         "unknown error code 99"},
        {"a range without cells",
         median,
         {range(2, 1, nullptr), number(0)},
         ZANBOK_ERR_VALUE,
         "without its cells"},
        {"a range of no cells",
         median,
         {range(0, 1, cells), number(0)},
         ZANBOK_ERR_VALUE,
         "of no cells"},
        {"a range of rows without columns",
         median,
         {range(2, 0, cells), number(0)},
         ZANBOK_ERR_VALUE,
         "argument 1 is a range of no cells"},
        {"a reader of no cells",
         median,
         {read_range(2, 0), number(0)},
         ZANBOK_ERR_VALUE,
         "argument 1 is a range of no cells"},
        {"a reader without its function",
         median,
         {read_range(2, 1), number(0)},
         ZANBOK_ERR_VALUE,
         "argument 1 is a range without its reader"},
        {"a row of three cells for one number",
         c2f,
         {range(1, 3, row)},
         ZANBOK_ERR_VALUE,
         "argument 1 of C2F, a range of 1 x 3 cells, is a range where one value belongs"},
        {"a text holding NUL",
         center,
         {text("a\0b", 3), range(1, 3, row)},
         ZANBOK_ERR_VALUE,
         "argument 1 is a text holding a NUL byte (byte 2)"},
        {"a text that is not UTF-8",
         c2f,
         {text("1\xC0\xAF")},
         ZANBOK_ERR_VALUE,
         "argument 1 is a text that is not UTF-8 (byte 2)"},
        {"a range in a range",
         median,
         {range(2, 1, cells), number(0)},
         ZANBOK_ERR_VALUE,
         "cell 2,1 of the range: a range inside a range"},
        {"a value for a range",
         median,
         {number(1), number(0)},
         ZANBOK_ERR_VALUE,
         "argument 1 of MEDIAN is 1 where a range belongs"},
        {"an int out of range",
         truncate,
         {number(1), number(1e6)},
         ZANBOK_ERR_NUM,
         "argument 2 of TRUNCATE, 1000000, is outside -32768 to 32767"},
        {"an error argument",
         truncate,
         {error(ZANBOK_ERR_DIV0), number(1)},
         ZANBOK_ERR_DIV0,
         "argument 1 of TRUNCATE is the error value #DIV/0!"},
        {"a text that is no number",
         truncate,
         {text("x"), number(1)},
         ZANBOK_ERR_VALUE,
         "a text where TRUNCATE wants a number: argument 1 of TRUNCATE is the text \"x\""},
        {"a range where one value belongs",
         truncate,
         {range(2, 1, two), number(1)},
         ZANBOK_ERR_VALUE,
         "argument 1 of TRUNCATE, a range of 2 x 1 cells, is a range where one value belongs"},
        {"no such function", 1000, {}, ZANBOK_ERR_NAME, "no function number 1000"},
        {"a negative index", -1, {}, ZANBOK_ERR_NAME, "no function number -1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zanbok_result r{};
        EXPECT_EQ(zanbok_call_read(m.get(), c.index, c.args.data(), c.args.size(), readers, &r),
                  ZANBOK_ERROR);
        EXPECT_EQ(r.error, c.error);
        EXPECT_NE(std::string(r.message).find(c.message), std::string::npos) << r.message;
    }
    zanbok_result r{};
    EXPECT_EQ(zanbok_call(m.get(), truncate, nullptr, 2, &r), ZANBOK_ERROR);
    EXPECT_EQ(zanbok_call(nullptr, truncate, nullptr, 0, &r), ZANBOK_ERROR);
    EXPECT_EQ(zanbok_call(m.get(), truncate, nullptr, 0, nullptr), ZANBOK_ERROR);
    std::vector<zanbok_value> many(256, number(1));
    EXPECT_EQ(zanbok_call(m.get(), zanbok_find(m.get(), "CENTER"), many.data(), many.size(), &r),
              ZANBOK_ERROR);
    EXPECT_NE(std::string(r.message).find("more than 255 arguments"), std::string::npos);
    EXPECT_EQ(zanbok_find(m.get(), "NOSUCH"), -1);
    EXPECT_EQ(zanbok_find(nullptr, "C2F"), -1);
    EXPECT_EQ(zanbok_function_at(m.get(), 18), nullptr);
}

// Records just within the limits are taken and called: the longest text, the
// most arguments, a NUL byte or any bytes in a cell's text (never handed to
// the module).
TEST(CInterface, TakesRecordsAtItsLimits)
{
    ModulePtr m = open_module(ZANBOK_MODULE);
    std::string longest = "1" + std::string(32766, ' '); // a number, with spaces after it
    std::string too_long = longest + " ";
    std::vector<zanbok_value> most(255, number(1));
    most[0] = text("Hi");
    zanbok_value cells[] = {text("a\0b", 3), text("\xFF", 1), number(4)};
    zanbok_value plain_cells[] = {text("x"), text("y"), number(4)};
    auto shown_by = [&](const char *function, std::vector<zanbok_value> args) {
        zanbok_result r{};
        zanbok_call(m.get(), zanbok_find(m.get(), function), args.data(), args.size(), &r);
        return as_written(r);
    };
    struct Case {
        const char *what, *function;
        std::vector<zanbok_value> args;
        int32_t kind;
        std::string shown; // as_written, or a part of the message
    } cases[] = {
        {"a text of 32767 bytes",
         "C2F",
         {text(longest.c_str())},
         ZANBOK_NUMBER,
         shown_by("C2F", {number(1)})},
        {"a text of 32768 bytes",
         "C2F",
         {text(too_long.c_str())},
         ZANBOK_ERROR,
         "argument 1 is a text longer than 32767 bytes"},
        {"255 arguments", "CENTER", most, ZANBOK_TEXT, "Too Many/Few Args"},
        {"texts with any bytes in a range",
         "MEDIAN",
         {range(3, 1, cells), number(1)},
         ZANBOK_NUMBER,
         shown_by("MEDIAN", {range(3, 1, plain_cells), number(1)})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zanbok_result r{};
        EXPECT_EQ(zanbok_call(m.get(), zanbok_find(m.get(), c.function), c.args.data(),
                              c.args.size(), &r),
                  c.kind)
            << r.message;
        if (c.kind == ZANBOK_ERROR)
            EXPECT_NE(std::string(r.message).find(c.shown), std::string::npos) << r.message;
        else
            EXPECT_EQ(as_written(r), c.shown);
    }
}

// A result text that a host cannot take is #VALUE!, told as what it is.
TEST(CInterface, TellsAResultTextItCannotTake)
{
    ModulePtr m = open_module(FIXTURE_DIR "/bad_results.so");
    struct Case {
        const char *function;
        std::vector<zanbok_value> args;
        const char *message;
    } cases[] = {
        {"NULLTEXT", {}, "NULLTEXT returned a null text"},
        {"UNMAPPED", {}, "UNMAPPED returned a text that cannot be read"},
        {"LONGTEXT", {}, "longer than 32767 bytes"},
        {"NOTUTF8", {number(0)}, "NOTUTF8 returned a text that is not UTF-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        zanbok_result r{};
        for (int again = 0; again < 2; again++) { // told every time, not only the first
            ASSERT_EQ(zanbok_call(m.get(), zanbok_find(m.get(), c.function), c.args.data(),
                                  c.args.size(), &r),
                      ZANBOK_ERROR);
            EXPECT_EQ(r.error, ZANBOK_ERR_VALUE);
            EXPECT_NE(std::string(r.message).find(c.message), std::string::npos) << r.message;
        }
    }
    zanbok_result r{};
    EXPECT_EQ(zanbok_call(m.get(), zanbok_find(m.get(), "GOOD"), nullptr, 0, &r), ZANBOK_TEXT);
    EXPECT_STREQ(r.message, "");
}

// A range read through the caller's reader: the cells the module reads, and
// no others; a refusal by size before any; a reader that stops the call.
struct CountingReader {
    std::vector<double> numbers; // a column
    int reads = 0;
    int stop_at = -1; // the read that gives nonzero
    bool give_range = false;
    zanbok_module *nested = nullptr; // called from inside the read
    std::string nested_message = {};
    zanbok_reader reader{&CountingReader::read, this};

    static int32_t read(void *context, uint32_t row, uint32_t col, zanbok_value *cell)
    {
        auto *self = static_cast<CountingReader *>(context);
        if (self->reads++ == self->stop_at)
            return 1;
        if (self->nested) {
            zanbok_value arg = number(1);
            zanbok_result r{};
            zanbok_call(self->nested, zanbok_find(self->nested, "C2F"), &arg, 1, &r);
            self->nested_message = r.message;
        }
        if (self->give_range) {
            *cell = range(1, 1, nullptr);
            return 0;
        }
        *cell = number(row < self->numbers.size() && col == 0 ? self->numbers[row] : 0);
        return 0;
    }
};

TEST(CInterface, ReadsAReadersCellsAsTheModuleReadsThem)
{
    ModulePtr m = open_module(ZANBOK_MODULE);
    struct Case {
        const char *what, *function;
        uint32_t rows;
        CountingReader reader;
        std::string shown; // as_written, or a part of the message
        int most_reads;
    } cases[] = {
        {"a median", "MEDIAN", 5, {{1, 2, 3, 4, 5}}, "3", 50},
        {"too many rows for a 16-bit count", "MEDIAN", 70000, {}, "#REF!", 0},
        {"one cell where one number is wanted", "C2F", 1, {{100}}, "212", 1},
        {"a reader that stops",
         "MEDIAN",
         5,
         {{1, 2, 3, 4, 5}, 0, 0},
         "reader stopped at cell 3,1",
         50},
        {"a range for a cell",
         "MEDIAN",
         3,
         {{1, 2, 3}, 0, -1, true},
         "cell 2,1 of the range: a range inside a range",
         1},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.what);
        zanbok_value args[] = {read_range(c.rows, 1), number(0)};
        zanbok_reader readers[] = {c.reader.reader, {}};
        int32_t f = zanbok_find(m.get(), c.function);
        zanbok_result r{};
        int32_t kind =
            zanbok_call_read(m.get(), f, args, zanbok_function_at(m.get(), f)->argc, readers, &r);
        if (c.shown.size() > 8)
            EXPECT_NE(std::string(r.message).find(c.shown), std::string::npos) << r.message;
        else
            EXPECT_EQ(as_written(r), c.shown) << r.message;
        EXPECT_LE(c.reader.reads, c.most_reads);
        if (kind == ZANBOK_ERROR && c.shown.size() > 8) { // stopped: no read after the stop
            EXPECT_EQ(c.reader.reads, 1);
        }
    }
    CountingReader nested{{1, 2, 3}};
    nested.nested = m.get();
    zanbok_value args[] = {read_range(3, 1), number(0)};
    zanbok_reader readers[] = {nested.reader, {}};
    zanbok_result r{};
    EXPECT_EQ(zanbok_call_read(m.get(), zanbok_find(m.get(), "MEDIAN"), args, 2, readers, &r),
              ZANBOK_NUMBER);
    EXPECT_STREQ(r.message, "") << "the refused call's words are not the outer call's";
    // A reader's range in a call that has no readers is refused.
    zanbok_result refused{};
    EXPECT_EQ(zanbok_call(m.get(), zanbok_find(m.get(), "MEDIAN"), args, 2, &refused),
              ZANBOK_ERROR);
    EXPECT_NE(std::string(refused.message).find("without its reader"), std::string::npos);
    EXPECT_EQ(r.number, 2);
    EXPECT_NE(nested.nested_message.find("from inside a range reader"), std::string::npos);
}

TEST(CInterface, OpenNamesTheCauseOfAFailure)
{
    char error[256] = "unchanged";
    EXPECT_EQ(zanbok_open("/nonexistent/ZANBOK.so", error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("/nonexistent/ZANBOK.so"), std::string::npos) << error;
    char tiny[8];
    EXPECT_EQ(zanbok_open("/nonexistent/ZANBOK.so", tiny, sizeof tiny), nullptr);
    EXPECT_EQ(std::strlen(tiny), 7u);
    EXPECT_EQ(zanbok_open("/nonexistent/ZANBOK.so", nullptr, 0), nullptr);
    zanbok_close(nullptr);
}

TEST(CInterface, DescribesTheFunctionsWithTheirHelp)
{
    ModulePtr m = open_module(nullptr); // the module beside the library
    ASSERT_EQ(zanbok_function_count(m.get()), 18);
    const zanbok_function *t = zanbok_function_at(m.get(), zanbok_find(m.get(), "TRUNCATE"));
    EXPECT_STREQ(t->prototype, "PURE double TRUNCATE(double,int)");
    EXPECT_EQ(t->result, ZANBOK_TYPE_DOUBLE);
    ASSERT_EQ(t->argc, 2);
    EXPECT_EQ(t->args[1], ZANBOK_TYPE_INT);
    ASSERT_NE(t->description, nullptr);
    EXPECT_GT(std::strlen(t->description), 0u);
    ASSERT_EQ(t->help_argc, 2);
    EXPECT_STREQ(t->arg_names[0], "number");
    const zanbok_function *median = zanbok_function_at(m.get(), zanbok_find(m.get(), "MEDIAN"));
    EXPECT_STREQ(median->spreadsheet_name, "ORDEREDMEDIAN");
    EXPECT_EQ(median->arg_passed[0], ZANBOK_PASSED_RANGE);
    const zanbok_function *center = zanbok_function_at(m.get(), zanbok_find(m.get(), "CENTER"));
    EXPECT_EQ(center->any_count, 1);
    EXPECT_EQ(center->arg_passed[center->help_argc - 1], ZANBOK_PASSED_REST);
}

TEST(CInterface, CallsAForeignModuleWithoutHelp)
{
    ModulePtr m = open_module(FIXTURE_DIR "/fixture_other.so");
    int32_t add3 = zanbok_find(m.get(), "ADD3");
    ASSERT_GE(add3, 0);
    EXPECT_EQ(zanbok_function_at(m.get(), add3)->description, nullptr);
    EXPECT_EQ(zanbok_function_at(m.get(), add3)->help_argc, 0);
    zanbok_value args[] = {number(1), number(2), number(0.5)};
    zanbok_result r{};
    ASSERT_EQ(zanbok_call(m.get(), add3, args, 3, &r), ZANBOK_NUMBER);
    EXPECT_EQ(r.number, 3.5);
    // A function of ZANBOK's name in another directory is not ZANBOK's.
    ModulePtr namesake = open_module(FIXTURE_DIR "/fixture_namesake.so");
    const zanbok_function *c2f = zanbok_function_at(namesake.get(), 0);
    ASSERT_NE(c2f, nullptr);
    EXPECT_STREQ(c2f->name, "C2F");
    EXPECT_EQ(c2f->description, nullptr);
    EXPECT_EQ(c2f->spreadsheet_name, nullptr);
    EXPECT_EQ(c2f->help_argc, 0);
}

TEST(CInterface, CallsNumbersOverColumns)
{
    ModulePtr m = open_module(ZANBOK_MODULE);
    // A column of a row-major table, every second double, beside a constant.
    double table[] = {1.15, 0, -0.5, 0, 1e300, 0, std::nan(""), 0};
    zanbok_value places = number(2);
    zanbok_column columns[] = {{table, 2 * sizeof(double), nullptr}, {nullptr, 0, &places}};
    double out[4];
    int32_t errors[4];
    int32_t truncate = zanbok_find(m.get(), "TRUNCATE");
    EXPECT_EQ(zanbok_call_numbers(m.get(), truncate, columns, 2, 4, out, errors), 1);
    for (int i = 0; i < 3; i++) {
        zanbok_value args[] = {number(table[2 * i]), places};
        zanbok_result r{};
        zanbok_call(m.get(), truncate, args, 2, &r);
        EXPECT_EQ(std::bit_cast<uint64_t>(out[i]), std::bit_cast<uint64_t>(r.number));
        EXPECT_EQ(errors[i], 0);
    }
    EXPECT_EQ(errors[3], ZANBOK_ERR_NUM); // a NaN in gives #NUM!, as the layer says
    EXPECT_EQ(zanbok_call_numbers(m.get(), truncate, columns, 1, 4, out, nullptr), 4);
    EXPECT_EQ(zanbok_call_numbers(m.get(), truncate, nullptr, 2, 4, out, nullptr), -1);
    EXPECT_EQ(zanbok_call_numbers(m.get(), 99, columns, 2, 4, out, nullptr), -1);
}

// Over columns, each element gives what a call of its values alone gives, bit
// for bit and error for error: every function of three modules (doubles, ints
// and ranges in every place, a text result, more arguments than a typed call
// takes), with each argument in turn a column of the edges of doubles and of
// the 16-bit range or a constant of each kind.
TEST(CInterface, ColumnsGiveWhatSingleCallsGive)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const std::vector<double> numbers = {
        0.0, -0.0, 1.15, -0.5, 0.29, 8.2, 37, 100, 212, -40, 4, 308, 309, -3,
        1e300, -1e300, DBL_MAX, -DBL_MAX, DBL_TRUE_MIN, -DBL_TRUE_MIN, inf, -inf, nan, -nan,
        32767, 32767.9, 32768, -32768, -32768.9, -32769, 4503599627370495.5, -4503599627370497.0};
    const zanbok_value cells[4] = {number(2), number(3), number(4), number(5)};
    const std::vector<zanbok_value> constants = {
        number(2),    number(-0.0),          number(1e6),     number(nan),
        logical(true), empty(),             text("3"),       text("x"),
        error(ZANBOK_ERR_DIV0), range(1, 1, cells), range(2, 2, cells)};
    const std::vector<zanbok_value> few = {number(2), text("x")}; // beside three or more columns
    const size_t n = numbers.size();
    for (const char *path :
         {ZANBOK_MODULE, FIXTURE_DIR "/fixture_shapes.so", FIXTURE_DIR "/fixture_other.so"}) {
        ModulePtr m = open_module(path);
        for (int32_t f = 0; f < zanbok_function_count(m.get()); f++) {
            const zanbok_function *fn = zanbok_function_at(m.get(), f);
            const size_t argc = static_cast<size_t>(fn->argc);
            const std::vector<zanbok_value> &given = argc > 2 ? few : constants;
            // Argument a is a column where choice[a] is 0, else constant choice[a] - 1.
            std::vector<size_t> choice(argc, 0);
            for (;;) {
                size_t count = argc == 0 ? 1 : argc == 1 || choice[1] != 0 ? n : n * n;
                std::vector<std::vector<double>> data(argc, std::vector<double>(count));
                std::vector<zanbok_column> columns(argc);
                for (size_t a = 0; a < argc; a++) {
                    for (size_t i = 0; i < count; i++)
                        data[a][i] = numbers[(i / (a == 1 ? n : 1) + a) % n];
                    columns[a] = choice[a] == 0
                                     ? zanbok_column{data[a].data(), sizeof(double), nullptr}
                                     : zanbok_column{nullptr, 0, &given[choice[a] - 1]};
                }
                std::vector<double> out(count);
                std::vector<int32_t> errors(count, -1);
                int64_t failed = zanbok_call_numbers(m.get(), f, columns.data(), argc, count,
                                                     out.data(), errors.data());
                int64_t failures = 0;
                for (size_t i = 0; i < count; i++) {
                    std::vector<zanbok_value> args(argc);
                    for (size_t a = 0; a < argc; a++)
                        args[a] = choice[a] == 0 ? number(data[a][i]) : given[choice[a] - 1];
                    zanbok_result r{};
                    int32_t kind = zanbok_call(m.get(), f, args.data(), argc, &r);
                    SCOPED_TRACE(std::string(fn->name) + " element " + std::to_string(i) +
                                 ", constants " + ::testing::PrintToString(choice));
                    if (kind == ZANBOK_NUMBER) {
                        EXPECT_EQ(std::bit_cast<uint64_t>(out[i]),
                                  std::bit_cast<uint64_t>(r.number));
                        EXPECT_EQ(errors[i], 0);
                        continue;
                    }
                    failures++;
                    EXPECT_TRUE(std::isnan(out[i]));
                    EXPECT_EQ(errors[i], kind == ZANBOK_TEXT ? ZANBOK_ERR_VALUE : r.error);
                }
                EXPECT_EQ(failed, failures) << fn->name;
                size_t a = 0; // the next choice, as a number of argc digits
                while (a < argc && ++choice[a] > given.size())
                    choice[a++] = 0;
                if (a == argc)
                    break;
            }
        }
    }
}

// Two threads call MEDIAN and CENTER, which read their ranges through the
// host operations' one state, and RADIX, whose result text the module keeps
// once: each call must still see only its own arguments.
TEST(CInterface, CallsFromTwoThreadsDoNotMix)
{
    ModulePtr m = open_module(ZANBOK_MODULE);
    auto work = [&](double base, std::string label, int *wrong) {
        int32_t median = zanbok_find(m.get(), "MEDIAN"), radix = zanbok_find(m.get(), "RADIX");
        int32_t center = zanbok_find(m.get(), "CENTER");
        zanbok_value cells[3] = {number(base), number(base + 1), number(base + 2)};
        zanbok_value margs[] = {range(3, 1, cells), number(0)};
        zanbok_value rargs[] = {number(base), number(10)};
        zanbok_value row[2] = {empty(), empty()};
        zanbok_value cargs[] = {text(label.c_str()), range(1, 2, row)};
        std::string digits = std::to_string(static_cast<int>(base));
        for (int i = 0; i < 20000; i++) {
            zanbok_result r{};
            zanbok_call(m.get(), median, margs, 2, &r);
            *wrong += r.kind != ZANBOK_NUMBER || r.number != base + 1;
            zanbok_call(m.get(), radix, rargs, 2, &r);
            *wrong += r.kind != ZANBOK_TEXT || std::string(r.text) != digits;
            zanbok_call(m.get(), center, cargs, 2, &r);
            *wrong += r.kind != ZANBOK_TEXT || std::string(r.text) != std::string(12, ' ') + label;
        }
    };
    int wrong_a = 0, wrong_b = 0;
    std::thread a(work, 100.0, "left", &wrong_a), b(work, 200.0, "gone", &wrong_b);
    a.join();
    b.join();
    EXPECT_EQ(wrong_a, 0);
    EXPECT_EQ(wrong_b, 0);
}

// The child of a fork can call, whether or not another thread of the parent
// was inside a call at that moment (here, held inside a range reader's read
// until the child has ended).
TEST(CInterface, TheChildOfAForkCanCall)
{
    ModulePtr m = open_module(ZANBOK_MODULE);
    struct Held {
        std::mutex lock;
        std::condition_variable changed;
        bool inside = false, released = false;
        zanbok_reader reader{&Held::read, this};
        static int32_t read(void *context, uint32_t, uint32_t, zanbok_value *cell)
        {
            auto *self = static_cast<Held *>(context);
            std::unique_lock lock(self->lock);
            self->inside = true;
            self->changed.notify_all();
            self->changed.wait(lock, [self] { return self->released; });
            *cell = number(1);
            return 0;
        }
    };
    for (bool busy : {true, false}) {
        SCOPED_TRACE(busy ? "a call in progress" : "no call in progress");
        Held held;
        std::thread caller;
        if (busy) {
            caller = std::thread([&] {
                zanbok_value args[] = {read_range(1, 1), number(0)};
                zanbok_reader readers[] = {held.reader, {}};
                zanbok_result r{};
                zanbok_call_read(m.get(), zanbok_find(m.get(), "MEDIAN"), args, 2, readers, &r);
            });
            std::unique_lock lock(held.lock);
            held.changed.wait(lock, [&] { return held.inside; });
        }
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30); // a child that waits for ever ends, and the case fails
            zanbok_value arg = number(37);
            zanbok_result r{};
            int32_t kind = zanbok_call(m.get(), zanbok_find(m.get(), "C2F"), &arg, 1, &r);
            _exit(kind == ZANBOK_NUMBER && r.number == 98.6 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        {
            std::lock_guard lock(held.lock);
            held.released = true;
            held.changed.notify_all();
        }
        if (caller.joinable())
            caller.join();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
}

} // namespace
} // namespace zanbok
