// Calls through a typed function pointer must give what libffi gives, bit for
// bit: every case of the functions' shared table, and a foreign module's
// prototypes of every argument kind, each called both ways.
#include "addin/calls.h"
#include "function_cases.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>
#include <vector>

namespace zanbok {
namespace {

// A range of the shared table's cells as the add-in layer reads it.
class TableRange : public CellRange {
public:
    explicit TableRange(const qpw::Range &range) : rows_(range.rows), cols_(range.cols)
    {
        for (uint32_t r = 0; r < rows_; r++)
            for (uint32_t c = 0; c < cols_; c++) {
                qpw::CellValue v = range.cell(r, c);
                switch (v.kind) {
                case qpw::CellValue::Kind::Number:
                    cells_.emplace_back(v.number);
                    break;
                case qpw::CellValue::Kind::Text:
                    cells_.emplace_back(std::string("x"));
                    break;
                case qpw::CellValue::Kind::Error:
                    cells_.emplace_back(Error{ErrorKind::Div0});
                    break;
                case qpw::CellValue::Kind::Empty:
                    cells_.emplace_back(Empty{});
                    break;
                }
            }
    }
    uint32_t rows() const override { return rows_; }
    uint32_t cols() const override { return cols_; }
    const Value &cell(uint32_t row, uint32_t col) const override
    {
        return cells_[std::size_t{row} * cols_ + col];
    }

private:
    uint32_t rows_, cols_;
    std::vector<Value> cells_;
};

// One call: a function's name and its arguments, values or ranges.
struct CallCase {
    std::string what, name;
    std::vector<qpw::OptArg> args;
};

std::vector<CallCase> module_cases()
{
    using qpw::OptArg;
    std::vector<CallCase> all{{"author", "AUTHOR", {}}, {"list", "LIST", {}}};
    for (const auto &c : cases::truncate)
        all.push_back({"truncate", "TRUNCATE", {OptArg::of(c.number), OptArg::of(double(c.prec))}});
    for (const auto &c : cases::conversions)
        all.push_back({"conversion", c.name, {OptArg::of(c.argument)}});
    for (const auto &c : cases::conversions_of_zero)
        all.push_back({"conversion of -0", c.name, {OptArg::of(-0.0)}});
    for (const auto &c : cases::radix)
        all.push_back({"radix", "RADIX", {OptArg::of(double(c.in_val)), OptArg::of(double(c.radix))}});
    for (const auto &c : cases::median())
        all.push_back({c.what, "MEDIAN", {OptArg::of(c.range), OptArg::of(double(c.order))}});
    for (const auto *list : {&cases::center_texts(), &cases::center_errors()})
        for (const auto &c : *list)
            all.push_back({c.what, "CENTER", c.args});
    return all;
}

std::vector<CallCase> shapes_cases()
{
    using qpw::OptArg;
    qpw::Range three_rows = qpw::grid(3, 2, std::vector<qpw::CellValue>(6));
    return {
        {"double, int, range", "MIX3", {OptArg::of(1.5), OptArg::of(-7), OptArg::of(three_rows)}},
        {"three ints", "INTS3", {OptArg::of(-32768), OptArg::of(32767), OptArg::of(-1)}},
        {"four of two kinds", "WEIGH4",
         {OptArg::of(0.25), OptArg::of(-3), OptArg::of(-0.0), OptArg::of(12)}},
        {"six doubles", "SUM6",
         {OptArg::of(1), OptArg::of(2), OptArg::of(3), OptArg::of(4), OptArg::of(5),
          OptArg::of(1e300)}},
        {"a text of three", "SHOW3", {OptArg::of(-2), OptArg::of(0.1), OptArg::of(300)}},
        {"a text of five", "SHOW5",
         {OptArg::of(9), OptArg::of(-1e-300), OptArg::of(-9), OptArg::of(2.5),
          OptArg::of(three_rows)}},
    };
}

std::vector<CallCase> other_cases()
{
    using qpw::OptArg;
    qpw::Range grid = qpw::grid(2, 3, std::vector<qpw::CellValue>(6));
    return {
        {"three doubles", "ADD3", {OptArg::of(0.1), OptArg::of(0.2), OptArg::of(-0.3)}},
        {"int, double to a text", "REPEAT", {OptArg::of(3), OptArg::of(7)}},
        {"two ranges", "AREA", {OptArg::of(grid), OptArg::of(grid)}},
        {"an optional list", "KINDS", {OptArg::of(1), OptArg::of("a"), OptArg::of(grid)}},
        {"one int", "HALF", {OptArg::of(-3)}},
        {"no argument, the host's error", "FAIL", {}},
    };
}

// The value, with a double's bits, as text: equal texts are equal bit for bit.
std::string bits_of(const Value &v)
{
    if (const double *n = std::get_if<double>(&v))
        return "number " + std::to_string(std::bit_cast<uint64_t>(*n));
    if (const std::string *s = std::get_if<std::string>(&v))
        return "text \"" + *s + "\"";
    if (const Error *e = std::get_if<Error>(&v))
        return "error " + std::string(error_name(e->kind));
    return "other";
}

// The results of every case through `addin`.
std::vector<std::string> results(AddIn &addin, const std::vector<CallCase> &calls)
{
    std::vector<std::string> out;
    for (const CallCase &c : calls) {
        auto index = addin.find(c.name);
        EXPECT_TRUE(index) << c.name;
        if (!index)
            continue;
        std::vector<std::unique_ptr<TableRange>> ranges;
        std::vector<Argument> args;
        for (const qpw::OptArg &a : c.args) {
            Argument arg;
            if (a.type == OptValueTypeRefHandle) {
                ranges.push_back(std::make_unique<TableRange>(a.range));
                arg.range = ranges.back().get();
            } else if (a.type == OptValueTypeString) {
                arg.value = a.text;
            } else {
                arg.value = a.number;
            }
            args.push_back(std::move(arg));
        }
        out.push_back(c.what + ": " + bits_of(addin.call(*index, args)));
    }
    return out;
}

TEST(TypedCalls, GiveWhatLibffiGivesBitForBit)
{
    struct Module {
        std::string path;
        std::vector<CallCase> calls;
    } modules[] = {
        {ZANBOK_MODULE, module_cases()},
        {std::string(FIXTURE_DIR) + "/fixture_shapes.so", shapes_cases()},
        {std::string(FIXTURE_DIR) + "/fixture_other.so", other_cases()},
    };
    for (const Module &m : modules) {
        SCOPED_TRACE(m.path);
        std::vector<std::string> typed, through_libffi;
        {
            AddIn addin(m.path);
            typed = results(addin, m.calls);
        }
        {
            AddIn addin(m.path, AddInOptions{.typed_calls = false});
            through_libffi = results(addin, m.calls);
        }
        ASSERT_EQ(typed.size(), m.calls.size());
        for (std::size_t i = 0; i < typed.size(); i++)
            EXPECT_EQ(typed[i], through_libffi[i]);
    }
}

// What the foreign module's functions compute from their arguments, so that
// both ways are right and not only alike.
TEST(TypedCalls, EveryArgumentArrivesAsDeclared)
{
    AddIn addin(std::string(FIXTURE_DIR) + "/fixture_shapes.so");
    std::vector<std::string> got = results(addin, shapes_cases());
    std::vector<std::string> expected = {
        "double, int, range: " + bits_of(1.5 - 70 + 300),
        "three ints: " + bits_of(-32768 + 1e5 * 32767 - 1e10),
        "four of two kinds: " + bits_of(0.25 - 30 + 12000),
        "six doubles: " + bits_of(1 + 4 + 12 + 32 + 80 + 32e300),
        "a text of three: text \"-2|0.10000000000000001|300\"",
        "a text of five: text \"9|-1e-300|-9|2.5|2\"",
    };
    EXPECT_EQ(got, expected);
}

} // namespace
} // namespace zanbok
